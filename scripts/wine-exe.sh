#!/usr/bin/env bash
# Runs one cross-built Windows program under wine, as CTest's emulator for
# the Windows build:
#   scripts/wine-exe.sh DLL_DIRS PLUGIN_DIR PROGRAM.exe [args...]
# DLL_DIRS (':'-separated) are searched for the DLLs (WINEPATH); PLUGIN_DIR
# is Qt's plugin folder (QT_PLUGIN_PATH), so the offscreen platform needs no
# copy beside the program. Under wine a program's standard output does not
# reach us: a Qt Test program writes its log to a file (-o FILE,txt), which is
# printed afterwards. Runs inside the current wine prefix (scripts/wine.sh);
# without one, makes one for this run.
set -uo pipefail

if [ -z "${WINEPREFIX:-}" ]; then
  exec bash "$(dirname "$0")/wine.sh" --null-display -- bash "$0" "$@"
fi
[ $# -ge 3 ] || { echo "usage: wine-exe.sh DLL_DIRS PLUGIN_DIR PROGRAM.exe [args...]" >&2; exit 2; }
dll_dirs=$1 plugin_dir=$2 exe=$3
shift 3

# A Unix path as wine's Z: drive names it.
dos() { local p; p=$(realpath -m "$1"); printf 'Z:%s' "${p//\//\\}"; }

winepath=""
IFS=: read -r -a dirs <<< "$dll_dirs"
for d in "${dirs[@]}"; do [ -n "$d" ] && winepath+="${winepath:+;}$(dos "$d")"; done
export WINEPATH="$winepath"
QT_PLUGIN_PATH=$(dos "$plugin_dir")
export QT_PLUGIN_PATH

# Wine's own services, when a program starts them, keep the descriptors it
# was given open until the prefix ends: give the program none of CTest's.
out=$(mktemp) log=$(mktemp --suffix=.txt)
trap 'rm -f "$out" "$log"' EXIT
if x86_64-w64-mingw32-objdump -p "$exe" 2>/dev/null | grep 'DLL Name: Qt5Test.dll' >/dev/null; then
  wine "$exe" "$@" -o "$(dos "$log"),txt" </dev/null >"$out" 2>&1
  status=$?
  cat "$log" "$out"
  # A crash leaves a log without its closing totals.
  grep -q '^Totals: ' "$log" || echo "wine-exe.sh: $(basename "$exe") ended without its totals (status $status)"
else
  wine "$exe" "$@" </dev/null >"$out" 2>&1
  status=$?
  cat "$out"
fi
exit "$status"
