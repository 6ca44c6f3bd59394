#!/usr/bin/env bash
# Every test: set up, build, run the suite through ctest, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
jobs="${VRN_JOBS:-$(nproc)}"

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build && ctest --output-on-failure -j "$jobs")

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVRN_SANITIZE=ON -DVRN_BUILD_BENCH=OFF
(cd build-asan && ctest --output-on-failure -j "$jobs" -E package_install)
