#!/usr/bin/env bash
# Runs a command on an X server of its own and stops the server afterwards.
#
#   scripts/xserver.sh [--screens N] [--size WxH] -- command [args...]
#
# One screen: Xvfb. Two or more: Xephyr with Xinerama nested in an Xvfb, which
# gives Qt screens of WxH side by side (RandR off, or Qt would see one screen).
# The servers pick free display numbers themselves (-displayfd), so parallel
# runs never meet. The command gets DISPLAY and CALYTE_XSERVER_SCREENS (the
# screen geometries, "WxH+X+Y" separated by spaces); its status is returned.
set -euo pipefail

screens=1
size=320x240
while [ $# -gt 0 ]; do
  case "$1" in
    --screens) screens=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "xserver.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: xserver.sh [--screens N] [--size WxH] -- command..." >&2; exit 2; }
width=${size%x*}
height=${size#*x}

tmp=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

# Starts one server (arguments after the name) in the background and sets
# "display" to its number once it accepts connections. Not run in a command
# substitution: the server's pid must reach "pids" in this shell.
start_server() {
  local name=$1 display_file="$tmp/$1.display"
  shift
  : >"$display_file"
  "$@" -displayfd 9 9>"$display_file" >"$tmp/$name.log" 2>&1 &
  local pid=$! n
  pids+=("$pid")
  for ((n = 0; n < 200; n++)); do
    if grep -q '^[0-9][0-9]*$' "$display_file"; then
      display=$(head -n1 "$display_file")
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "xserver.sh: $name did not start:" >&2
  cat "$tmp/$name.log" >&2
  return 1
}

common=(-nolisten tcp -noreset)
if [ "$screens" -le 1 ]; then
  start_server xvfb Xvfb "${common[@]}" -screen 0 "${width}x${height}x24"
  geometries="${width}x${height}+0+0"
else
  start_server xvfb Xvfb "${common[@]}" -screen 0 "$((width * screens))x${height}x24"
  host=$display
  ephyr=(Xephyr "${common[@]}" +xinerama -extension RANDR)
  geometries=""
  for ((s = 0; s < screens; s++)); do
    ephyr+=(-screen "${width}x${height}")
    geometries+="${geometries:+ }${width}x${height}+$((s * width))+0"
  done
  DISPLAY=":$host" start_server xephyr "${ephyr[@]}"
fi

status=0
DISPLAY=":$display" CALYTE_XSERVER_SCREENS="$geometries" "$@" || status=$?
exit "$status"
