#!/usr/bin/env bash
# The main job: set up, build, and render the showcase scene.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -x build/apps/showcase/vrnshowcase ]; then
    mkdir -p out
    build/apps/showcase/vrnshowcase --out out/showcase.png "$@"
    echo "demo: the picture is at $root/out/showcase.png"
else
    build/apps/vrnbound/vrnbound "$@"
fi
