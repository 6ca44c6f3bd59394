#!/usr/bin/env bash
# fuzz.sh NAME SECONDS [libFuzzer flags...]: builds the fuzz target NAME with clang in build-fuzz
# and runs it for SECONDS over its seeds, with its dictionary and input limits (fuzz/CMakeLists.txt).
# New inputs collect in build-fuzz/fuzz/corpus/NAME; crashes land in build-fuzz/fuzz/crashes/NAME.
# At the end it prints the executions, the coverage and the functions reached.
#   scripts/fuzz.sh NativeReaderFuzz 300
#   scripts/fuzz.sh PngReaderFuzz 60 -jobs=2
set -euo pipefail
if [ $# -lt 2 ] || [[ "$1" == -* ]]; then
    sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
name="$1"; seconds="$2"; shift 2
case "$seconds" in ''|*[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number" >&2; exit 2 ;; esac
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
VRN_TARGETS="$name" bash scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DVRN_BUILD_FUZZ=ON -DVRN_BUILD_TESTS=OFF -DVRN_BUILD_BENCH=OFF -DVRN_BUILD_APPS=OFF
bin="build-fuzz/fuzz/$name"
[ -f "$bin.seeds" ] || { echo "fuzz.sh: no fuzz target $name (see fuzz/CMakeLists.txt)" >&2; exit 2; }
mapfile -t options < "$bin.options"
seeds="$(cat "$bin.seeds")"
work="build-fuzz/fuzz/corpus/$name"
crashes="build-fuzz/fuzz/crashes/$name"
log="build-fuzz/fuzz/$name.log"
mkdir -p "$work" "$crashes"
echo "fuzz.sh: $name for ${seconds}s over $seeds (log: $log)"
status=0
"$bin" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 -print_coverage=1 \
    -artifact_prefix="$crashes/" "$@" "$work" "$seeds" > "$log" 2>&1 || status=$?

runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
last=$(grep -E '#[0-9]+.*cov: ' "$log" | tail -1)
covered=$(grep -c '^COVERED_FUNC' "$log" || true)
uncovered=$(grep -c '^UNCOVERED_FUNC' "$log" || true)
echo "fuzz.sh: $name: ${runs:-?} executions; last status line: ${last:-none}"
echo "fuzz.sh: $name: functions reached $covered of $((covered + uncovered)) instrumented"
if [ "$status" -ne 0 ]; then
    echo "fuzz.sh: $name stopped with status $status; inputs in $crashes, see $log" >&2
    grep -E 'ERROR|SUMMARY|deadly signal|Test unit written' "$log" >&2 || true
fi
exit "$status"
