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

# One virtual display for every test that needs one.
xpid=""
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$fifo" >/dev/null 2>&1 &
    xpid=$!
    read -r num <"$fifo"
    rm -f "$fifo"
    export DISPLAY=":$num"
fi
trap '[ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true' EXIT

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
echo "== normal build"
(cd "$top/build" && ctest -j "$jobs" --output-on-failure)
echo "== sanitizer build"
(cd "$top/build-asan" && ctest -j "$jobs" --output-on-failure)
