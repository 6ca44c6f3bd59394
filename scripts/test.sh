#!/usr/bin/env bash
# Every test: set up, build, run the suite through ctest; then the suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer; then the tests that start threads under
# ThreadSanitizer. Sanitizer builds leave the benchmarks out.
#
# CI=true turns a missing headless GL context into a failure instead of skipped pixel tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
jobs="${VRN_JOBS:-$(nproc)}"

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build && ctest --output-on-failure -j "$jobs")

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVRN_SANITIZE=ON -DVRN_BUILD_BENCH=OFF
(cd build-asan && ctest --output-on-failure -j "$jobs" -E package_install)

# The test programs whose tests start threads: tile cache and paged reads, shared state and
# reference counts, the thread pool, fonts, intersections, views drawing on several threads.
threaded=(Loomwork_ExecutorTest Loomwork_ThreadingTest vrn_GraphicsContextGLTest vrn_ObjectTest
          vrnSim_DatabaseCacheReadCallbackTest vrnSim_LightPointNodeTest vrnSim_OverlayNodeTest
          vrnSim_PagedDatabaseGLTest vrnSim_TerrainBatchTest vrnSim_ViewshedTest
          vrnText_FontTest vrnUtil_DatabasePagerTest vrnUtil_LineSegmentIntersectorTest vrnUtil_SceneViewGLTest)
tsan=(-fsanitize=thread -fno-omit-frame-pointer)
VRN_TARGETS="${threaded[*]}" bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVRN_BUILD_BENCH=OFF -DVRN_BUILD_APPS=OFF \
    "-DCMAKE_CXX_FLAGS=${tsan[*]}" "-DCMAKE_C_FLAGS=${tsan[*]}" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1"
failed=()
for t in "${threaded[@]}"; do
    echo "== ThreadSanitizer: $t"
    build-tsan/tests/"$t" --gtest_brief=1 || failed+=("$t")
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "test.sh: failed under ThreadSanitizer: ${failed[*]}" >&2
    exit 1
fi
