#!/usr/bin/env bash
# Sets everything up and runs the whole suite: once in a normal build, then
# again in a build with AddressSanitizer and UndefinedBehaviorSanitizer,
# and the units of the threaded cores under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD

tools/deps.sh
mkdir -p build build-asan build-tsan
tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
tools/build.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLEN_SANITIZE=ON -DVORLEN_BENCH=OFF
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLEN_TSAN=ON -DVORLEN_BENCH=OFF >build-tsan.configure.log
cmake --build build-tsan -j "$(nproc)" --target vorlen_unit

# Each test file gets an Xvfb of its own (tests/with_display.sh): windows of
# tests running in parallel on one display overlap, and a test that reads
# pixels or the pointer back then sees another test's window.
unset DISPLAY

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
echo "== normal build"
(cd "$top/build" && ctest -j "$jobs" --output-on-failure)
echo "== sanitizer build"
(cd "$top/build-asan" && ctest -j "$jobs" --output-on-failure)
echo "== thread sanitizer: threaded cores"
# The whole-matrix case is left to the other two builds: under
# ThreadSanitizer it takes minutes and shows nothing the small scenes miss.
TSAN_OPTIONS=halt_on_error=1 "$top/build-tsan/tests/vorlen_unit" \
    --gtest_filter='Thread*:Worker*:Reduced*:-ThreadedWholeMatrix.*' --gtest_brief=1
