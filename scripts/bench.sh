#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them all (or those whose name matches $1).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
# The terrain benchmark measures the queries beside Embree 3, which only it needs.
if [ "${1:-}" = terrain ] && ! dpkg-query -W -f='${Status}' libembree-dev 2>/dev/null | grep -q "ok installed"; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get install -y -qq --no-install-recommends libembree-dev
fi
bash scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DVRN_BUILD_TESTS=OFF
if [ "${1:-}" = terrain ]; then
    # The table after the benchmarks: each query's rate, Embree's, the ratio and the crossings.
    exec build-bench/bench/TerrainBench
fi
for b in build-bench/bench/*Bench; do
    [ -x "$b" ] || continue
    if [ $# -gt 0 ] && [[ "$(basename "$b")" != *"$1"* ]]; then continue; fi
    echo "== $(basename "$b")"
    "$b" --benchmark_counters_tabular=true
done
