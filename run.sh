#!/usr/bin/env bash
# Sets everything up and starts Vorlen on the bundled sample spectra.
#   ./run.sh                     the window (needs an X display)
#   ./run.sh --snapshot FILE.png headless: on an Xvfb of its own, loads the
#                                samples, gates, fits, writes a PNG of the
#                                whole window and exits
set -euo pipefail
start=$PWD
cd "$(dirname "$0")"
snapshot=""
if [ "${1:-}" = "--snapshot" ]; then
    [ $# -eq 2 ] || { echo "usage: ./run.sh --snapshot FILE.png" >&2; exit 2; }
    case $2 in
        /*) snapshot=$2 ;;
        *) snapshot="$start/$2" ;;
    esac
fi
tools/deps.sh
mkdir -p build
tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
export VorlenHome="$PWD/ui"
if [ -n "$snapshot" ]; then
    rm -f "$snapshot"
    # DISPLAY unset: with_display.sh starts its own Xvfb, whatever the desktop.
    env -u DISPLAY tests/with_display.sh build/vorlen --snapshot "$snapshot" >/dev/null
    [ -s "$snapshot" ] || { echo "run.sh: no picture written to $snapshot" >&2; exit 1; }
    echo "run.sh: wrote $snapshot"
    exit 0
fi
if [ -z "${DISPLAY:-}" ]; then
    cat >&2 <<'MSG'
run.sh: no X display (DISPLAY is not set).
  Vorlen is an X11 program. Run it from a desktop session, log in with
  "ssh -X", or start it on a virtual display:  xvfb-run -a ./run.sh
  (./run.sh --snapshot FILE.png draws the window headless into a PNG.)
MSG
    exit 1
fi
exec build/vorlen "$@"
