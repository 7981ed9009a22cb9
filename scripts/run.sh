#!/usr/bin/env bash
# Installs what is missing, builds, and starts the screen saver.
#
#   scripts/run.sh [switch...]     default: /s (full screen); /p HANDLE, /c, ...
#
# With a DISPLAY the saver runs there until a key, a click or mouse movement
# ends it. Without one it runs for a few seconds on a virtual display, and a
# picture of that display is saved.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
bash scripts/build.sh
build_dir="${CALYTE_BUILD_DIR:-build}"
saver="$build_dir/shell/Calyte.scr"
[ $# -gt 0 ] || set -- /s

if [ -n "${DISPLAY:-}" ]; then
  exec "$saver" "$@"
fi

shot="$(pwd)/$build_dir/calyte.png"
echo "run.sh: no DISPLAY; running '$saver $*' on a virtual display for a few seconds."
export CALYTE_SAVER="$saver" CALYTE_SHOT="$shot" CALYTE_GRAB="$build_dir/tests/shell/calyte_xgrab"
bash scripts/xserver.sh --size 1024x768 -- bash -c '
  set -u
  QT_QPA_PLATFORM=xcb "$CALYTE_SAVER" "$@" &
  saver_pid=$!
  sleep 3
  status=0
  QT_QPA_PLATFORM=xcb "$CALYTE_GRAB" "$CALYTE_SHOT" || status=1
  # A key ends the saver and the dialog alike.
  xdotool key Escape 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$saver_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$saver_pid" 2>/dev/null || true
  wait "$saver_pid" 2>/dev/null || true
  exit "$status"
' run "$@"
echo "run.sh: screenshot saved to $shot"
