#!/usr/bin/env bash
# valgrind's memcheck on a short "/s" run on a virtual display: no memory
# error and no definite leak may come from our code. Reports from inside Qt
# and the system libraries are excluded by tests/sanitizers/valgrind.supp.
#
#   scripts/memcheck.sh [SECONDS]   (default 20; CALYTE_BUILD_DIR, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${CALYTE_BUILD_DIR:-build}
seconds=${1:-20}

if [ "${CALYTE_MEMCHECK_ON_DISPLAY:-}" != 1 ]; then
  CALYTE_MEMCHECK_ON_DISPLAY=1 exec bash scripts/xserver.sh --size 320x240 -- \
    bash "$root/scripts/memcheck.sh" "$seconds"
fi

program="$root/$build_dir/shell/Calyte.scr"
[ -x "$program" ] || { echo "memcheck.sh: $program not built" >&2; exit 2; }
dir=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
cp "$program" "$dir/Calyte.scr"
printf '[General]\r\nWave=3\r\n' >"$dir/Calyte.ini"

QT_QPA_PLATFORM=xcb valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=definite --error-exitcode=99 --num-callers=40 --child-silent-after-fork=yes \
  --suppressions="$root/tests/sanitizers/valgrind.supp" --log-file="$dir/memcheck.log" \
  "$dir/Calyte.scr" /s >"$dir/out.log" 2>&1 &
pid=$!
sleep "$seconds"
kill -0 "$pid" 2>/dev/null || { echo "memcheck.sh: the saver ended early" >&2; cat "$dir/memcheck.log" >&2; exit 1; }
# A normal end, so that every destructor runs before the leak check.
xdotool key a
status=0
wait "$pid" || status=$?
pid=""
grep -E 'definitely lost|ERROR SUMMARY' "$dir/memcheck.log" | sed 's/^==[0-9]*== /memcheck: /'
if [ "$status" -ne 0 ]; then
  echo "memcheck.sh: status $status" >&2
  cat "$dir/memcheck.log" >&2
  exit 1
fi
