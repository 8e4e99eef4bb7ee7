#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need and
# that this machine lacks (with sudo when not root).
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    libgtest-dev libbenchmark-dev
    tcl8.6-dev tk8.6-dev blt-dev tcllib tklib
    libxy-dev libpugixml-dev libeigen3-dev
    xvfb xauth x11-utils
    ghostscript poppler-utils
    time
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "deps: need root or sudo to install ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
