#!/usr/bin/env bash
# Accepts the images that failing image comparisons wrote: copies every PNG under
# <build>/tests/output/ over its expected twin under tests/data/ (same relative path).
# Look at them first. Usage: scripts/accept-images.sh [build-dir] [name-filter]
#   scripts/accept-images.sh build              # all of them
#   scripts/accept-images.sh build triangle     # only paths containing "triangle"
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
filter="${2:-}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
out="$build/tests/output"
if [ ! -d "$out" ]; then
    echo "accept-images.sh: no actual images in $out (run the tests first)" >&2
    exit 1
fi
count=0
while IFS= read -r -d '' actual; do
    rel="${actual#"$out"/}"
    if [ -n "$filter" ] && [[ "$rel" != *"$filter"* ]]; then continue; fi
    mkdir -p "$(dirname "$root/tests/data/$rel")"
    cp -- "$actual" "$root/tests/data/$rel"
    echo "accepted tests/data/$rel"
    count=$((count + 1))
done < <(find "$out" -type f -name '*.png' -print0)
echo "$count image(s) accepted"
