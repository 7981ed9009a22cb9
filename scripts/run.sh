#!/usr/bin/env bash
# Installs what is missing, builds, and runs Calyte.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
bash scripts/build.sh
build_dir="${CALYTE_BUILD_DIR:-build}"
demo="$build_dir/view/calyte_viewdemo"
# Until the shell exists, the best that stands is a bare wave view.
if [ -n "${DISPLAY:-}" ]; then
  exec "$demo"
fi
# No display: run it on a private X server for a few seconds and keep a picture.
shot="$build_dir/calyte_viewdemo.png"
display_file="$(mktemp)"
# -displayfd lets the server pick a free display number and write it out.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$display_file"' EXIT
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  sleep 0.1
done
display=":$(tr -dc 0-9 <"$display_file")"
[ "$display" != ":" ] || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
echo "run.sh: no DISPLAY; showing the view on Xvfb $display for a few seconds."
DISPLAY="$display" QT_QPA_PLATFORM=xcb "$demo" --screenshot "$shot" --after 3000
