#!/bin/sh
# Runs a command on an X display: the one in DISPLAY when it answers,
# otherwise an Xvfb of its own that ends with the command.
if [ -n "$DISPLAY" ] && command -v xdpyinfo >/dev/null 2>&1 && xdpyinfo >/dev/null 2>&1; then
    exec "$@"
fi
if [ -n "$DISPLAY" ] && ! command -v xdpyinfo >/dev/null 2>&1; then
    exec "$@"
fi
command -v Xvfb >/dev/null 2>&1 || { echo "with_display: no DISPLAY and no Xvfb (install xvfb)" >&2; exit 2; }
fifo=$(mktemp -u)
mkfifo "$fifo" || exit 2
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$fifo" >/dev/null 2>&1 &
xpid=$!
read -r num <"$fifo"
rm -f "$fifo"
if [ -z "$num" ]; then
    echo "with_display: Xvfb did not start" >&2
    kill "$xpid" 2>/dev/null
    exit 2
fi
DISPLAY=":$num"
export DISPLAY
"$@"
rc=$?
kill "$xpid" 2>/dev/null
wait "$xpid" 2>/dev/null
exit $rc
