#!/usr/bin/env bash
# Runs a command against a throw-away wine prefix and removes the prefix
# afterwards, as xserver.sh does for X servers.
#
#   scripts/wine.sh [--null-display] -- command [args...]
#
# The command gets WINEPREFIX (a new prefix, booted), WINEDEBUG=-all, no Mono
# or Gecko installers and no crash dialog, and a wineserver that stays up
# until the command ends, so the Windows programs it starts one after another
# share one session. With --null-display windows need no X server (wine's
# null graphics driver); otherwise wine draws on $DISPLAY.
# The command's status is returned.
set -euo pipefail

null_display=0
while [ $# -gt 0 ]; do
  case "$1" in
    --null-display) null_display=1; shift ;;
    --) shift; break ;;
    *) echo "wine.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: wine.sh [--null-display] -- command..." >&2; exit 2; }
for tool in wine wineboot wineserver; do
  command -v "$tool" >/dev/null 2>&1 || { echo "wine.sh: $tool is not installed" >&2; exit 2; }
done

tmp=$(mktemp -d)
export WINEPREFIX="$tmp/prefix" HOME="$tmp/home" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$HOME"
[ "$null_display" = 0 ] || unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  timeout 20 wineserver -k >/dev/null 2>&1 || true
  timeout 20 wineserver -w >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

fail_boot() {
  echo "wine.sh: cannot create the wine prefix" >&2
  exit 1
}
timeout 180 wineboot -i >/dev/null 2>&1 || fail_boot
timeout 60 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
  >/dev/null 2>&1 || fail_boot
if [ "$null_display" = 1 ]; then
  timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || fail_boot
fi
# A fresh server, so that the settings above hold for every program the
# command starts, and one that outlives each of them.
timeout 20 wineserver -k >/dev/null 2>&1 || true
timeout 30 wineserver -w >/dev/null 2>&1 || true
timeout 20 wineserver -p >/dev/null 2>&1 || { echo "wine.sh: cannot start wineserver" >&2; exit 1; }
# The first program of a session starts wine's services, which keep its
# output open until the session ends: start them here, on nothing, so that
# no caller's pipe is held.
timeout 60 wine cmd /c exit </dev/null >/dev/null 2>&1 || true

status=0
"$@" || status=$?
exit "$status"
