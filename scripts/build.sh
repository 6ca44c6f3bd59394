#!/usr/bin/env bash
# build.sh <build-dir> [cmake options...]: configures with the given options, then builds
# incrementally. Configuring runs every time, so a changed -D option on an existing build folder
# takes effect (CMake regenerates only when something changed). VRN_TARGETS="a b" builds only
# those targets; VRN_JOBS=N limits the parallelism.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; shift
jobs="${VRN_JOBS:-$(nproc)}"
generator=(-G Ninja)
# An existing folder keeps the generator it was made with.
if [ -f "$dir/CMakeCache.txt" ]; then generator=(); fi
cmake -S "$root" -B "$dir" "${generator[@]}" "$@"
targets=()
for t in ${VRN_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" -j "$jobs" "${targets[@]}"
