#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Calyte need,
# and only those that are missing. Run as root (or with sudo available).
set -euo pipefail

packages=(
  build-essential cmake
  qtbase5-dev qtbase5-dev-tools libqt5x11extras5-dev libxcb1-dev libxcb-xtest0-dev
  libgtest-dev libbenchmark-dev
  xvfb xserver-xephyr xdotool x11-utils
)
# Optional groups, selected by the caller: "windows" (cross compiler and wine),
# "tools" (sanitizer and soak helpers).
for group in "$@"; do
  case "$group" in
    windows) packages+=(mingw-w64 wine wine64 icoutils dpkg-dev xz-utils) ;;
    tools)   packages+=(valgrind util-linux procps) ;;
    *) echo "install.sh: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
