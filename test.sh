#!/usr/bin/env bash
# Sets everything up and runs the whole suite: once in a normal build, then
# again in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD

tools/deps.sh
mkdir -p build build-asan
tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
tools/build.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLEN_SANITIZE=ON -DVORLEN_BENCH=OFF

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
