#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them all (or those whose name matches $1).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DVRN_BUILD_TESTS=OFF
for b in build-bench/bench/*Bench; do
    [ -x "$b" ] || continue
    if [ $# -gt 0 ] && [[ "$(basename "$b")" != *"$1"* ]]; then continue; fi
    echo "== $(basename "$b")"
    "$b" --benchmark_counters_tabular=true
done
