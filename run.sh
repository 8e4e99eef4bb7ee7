#!/usr/bin/env bash
# Sets everything up and starts Vorlen on the bundled sample spectra.
#   ./run.sh ?FILE ...?          the window, then the spectra named: 2D in
#                                the map, 1D in the fit panel (the last
#                                one of each shown)
#   ./run.sh --session FILE ?FILE ...?
#                                the window on a saved session
#   ./run.sh --snapshot FILE.png headless: on an Xvfb of its own, loads the
#                                samples, gates, fits, writes a PNG of the
#                                whole window (beside it the main views
#                                and the README walk-through's steps)
#                                and exits
#   ./run.sh --batch SCRIPT.tcl ?ARG ...?
#                                runs the script with the analysis layer
#                                loaded and no window (on an Xvfb of its own
#                                when there is no display); exits with its
#                                status
#   ./run.sh --help              this text
# The window needs an X display; without one, start it on a virtual
# display: xvfb-run -a ./run.sh ...
set -euo pipefail
start=$PWD
cd "$(dirname "$0")"

usage() {
    sed -n '2,/^set -euo/s/^# \{0,1\}//p' run.sh
}

# The shell runs its first argument as a Tcl script, so data files go
# after the start-up script, as absolute names (this script changed
# directory) behind "--" (Tk would take a name like -display as its own).
absolute() {
    case $1 in
        /*) printf '%s\n' "$1" ;;
        *) printf '%s\n' "$start/$1" ;;
    esac
}

snapshot=""
batch=""
session=()
files=()
case ${1:-} in
    --help) usage; exit 0 ;;
    --snapshot)
        [ $# -eq 2 ] || { echo "usage: ./run.sh --snapshot FILE.png" >&2; exit 2; }
        snapshot=$(absolute "$2") ;;
    --batch)
        [ $# -ge 2 ] || { echo "usage: ./run.sh --batch SCRIPT.tcl ?ARG ...?" >&2; exit 2; }
        batch=$(absolute "$2")
        shift 2
        files=("$@") ;;
    --session)
        [ $# -ge 2 ] || { echo "usage: ./run.sh --session FILE ?FILE ...?" >&2; exit 2; }
        session=(--session "$(absolute "$2")")
        shift 2
        for f in "$@"; do
            files+=("$(absolute "$f")")
        done ;;
    -*) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *)
        for f in "$@"; do
            files+=("$(absolute "$f")")
        done ;;
esac
tools/deps.sh
mkdir -p build
tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
export VorlenHome="$PWD/ui"
if [ -n "$batch" ]; then
    # The script's own relative paths are the caller's; its arguments go
    # behind "--", where Tk takes none of them for its own.
    home=$PWD
    cd "$start"
    exec "$home/tests/with_display.sh" "$home/build/vorlen" "$VorlenHome/Main.tcl" \
        -- --batch "$batch" "${files[@]}"
fi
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
exec build/vorlen "$VorlenHome/Main.tcl" -- "${session[@]}" "${files[@]}"
