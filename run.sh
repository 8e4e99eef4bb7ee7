#!/usr/bin/env bash
# Sets everything up and starts Vorlen on the bundled sample spectra.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh
mkdir -p build
tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ -z "${DISPLAY:-}" ]; then
    cat >&2 <<'MSG'
run.sh: no X display (DISPLAY is not set).
  Vorlen is an X11 program. Run it from a desktop session, log in with
  "ssh -X", or start it on a virtual display:  xvfb-run -a ./run.sh
MSG
    exit 1
fi
export VorlenHome="$PWD/ui"
exec build/vorlen "$@"
