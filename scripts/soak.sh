#!/usr/bin/env bash
# Long run: "/s" with 10 wave sources on a virtual display for a set time,
# sampling the process's memory, thread count and CPU time and the picture on
# screen. Fails when memory or threads grow, when the picture stops changing,
# or when the run does not end normally on a key press.
#
#   scripts/soak.sh [SECONDS]      (default CALYTE_SOAK_SECONDS, else 90)
#
# CALYTE_BUILD_DIR picks the build (default build/); CALYTE_SOAK_SIZE the
# screen (default 1024x768); CALYTE_SOAK_LOG the samples file (default
# BUILD/soak-samples.csv). Needs Xvfb and xdotool.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${CALYTE_BUILD_DIR:-build}
seconds=${1:-${CALYTE_SOAK_SECONDS:-90}}
size=${CALYTE_SOAK_SIZE:-1024x768}
log=${CALYTE_SOAK_LOG:-$root/$build_dir/soak-samples.csv}

if [ "${CALYTE_SOAK_ON_DISPLAY:-}" != 1 ]; then
  CALYTE_SOAK_ON_DISPLAY=1 CALYTE_SOAK_LOG="$log" exec bash scripts/xserver.sh --size "$size" -- \
    bash "$root/scripts/soak.sh" "$seconds"
fi

program="$root/$build_dir/shell/Calyte.scr"
grab="$root/$build_dir/tests/shell/calyte_xgrab"
for tool in "$program" "$grab"; do
  [ -x "$tool" ] || { echo "soak.sh: $tool not built" >&2; exit 2; }
done
dir=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
cp "$program" "$dir/Calyte.scr"
printf '[General]\r\nWave=10\r\n' >"$dir/Calyte.ini"

QT_QPA_PLATFORM=xcb "$dir/Calyte.scr" /s >"$dir/out.log" 2>&1 &
pid=$!

# Ten seconds to settle: the tables are built and the first frames drawn.
warmup=10
interval=$(( seconds >= 600 ? 10 : 2 ))
hz=$(getconf CLK_TCK)
echo "seconds,rss_kb,threads,cpu_ticks,picture" >"$log"
start=$(date +%s)
stopped=0
last_picture=""
while :; do
  now=$(date +%s)
  elapsed=$((now - start))
  [ "$elapsed" -ge "$((seconds + warmup))" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "soak.sh: the saver ended by itself after ${elapsed} s" >&2; cat "$dir/out.log" >&2; exit 1; }
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")
  # Fields 14 and 15 of stat, counted after the command name's closing bracket.
  cpu=$(sed 's/.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}')
  QT_QPA_PLATFORM=xcb "$grab" "$dir/shot.png" 2>/dev/null
  picture=$(md5sum <"$dir/shot.png" | cut -c1-12)
  if [ "$elapsed" -ge "$warmup" ] && [ "$picture" = "$last_picture" ]; then
    stopped=$((stopped + 1))
  fi
  last_picture=$picture
  echo "$elapsed,$rss,$threads,$cpu,$picture" >>"$log"
  sleep "$interval"
done

# A normal end after the long run: a key press, status 0, "1F" cleared.
xdotool key a
status=0
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "soak.sh: the saver did not end on a key press" >&2
  exit 1
fi
wait "$pid" || status=$?
pid=""
flag=$(tr -d '\r' <"$dir/Calyte.ini" | awk -F= '$1 == "1F" {print $2}')

# Growth is measured after the warm-up: the first quarter of the samples
# against the last quarter, the largest memory of each and the fewest threads
# (between frames only the threads that stay are counted).
awk -F, -v cap="$(( $(nproc) + 8 ))" -v warmup="$warmup" -v hz="$hz" -v stopped="$stopped" -v status="$status" -v flag="$flag" '
  NR > 1 && $1 >= warmup { n++; t[n] = $1; rss[n] = $2; thr[n] = $3; cpu[n] = $4; pic[$5] = 1 }
  END {
    if (n < 4) { print "soak.sh: too few samples"; exit 1 }
    q = int(n / 4)
    for (i = 1; i <= n; i++) {
      if (i <= q) { if (rss[i] > rss1) rss1 = rss[i]; if (thr1 == "" || thr[i] < thr1) thr1 = thr[i] }
      if (i > n - q) { if (rss[i] > rss4) rss4 = rss[i]; if (thr4 == "" || thr[i] < thr4) thr4 = thr[i] }
      if (min == "" || rss[i] < min) min = rss[i]
      if (rss[i] > max) max = rss[i]
      if (tmin == "" || thr[i] < tmin) tmin = thr[i]
      if (thr[i] > tmax) tmax = thr[i]
    }
    pictures = 0; for (p in pic) pictures++
    busy = (cpu[n] - cpu[1]) / hz / (t[n] - t[1])
    printf "soak: %d s sampled, %d samples; RSS %d..%d kB (first quarter max %d, last quarter max %d, growth %d kB)\n", \
      t[n] - t[1], n, min, max, rss1, rss4, rss4 - rss1
    printf "soak: threads %d..%d (first quarter min %d, last quarter min %d); CPU %.2f cores; %d distinct pictures, %d unchanged intervals\n", \
      tmin, tmax, thr1, thr4, busy, pictures, stopped
    printf "soak: ended with status %d, 1F=%s\n", status, flag
    bad = 0
    # Per-frame pools and runnables that were kept would add up steadily;
    # allocator noise stays within a few megabytes.
    if (rss4 - rss1 > 4096 + rss1 / 50) { print "soak.sh: memory grew"; bad = 1 }
    # The count depends on whether a frame was being drawn at the sample, so
    # the largest counts are noise; a thread that stays raises the fewest,
    # and no sample may exceed the band workers of one frame and the rest.
    if (thr4 > thr1 + 2 || tmax > cap) { print "soak.sh: threads grew"; bad = 1 }
    if (stopped > 0 || pictures < n) { print "soak.sh: frames stopped"; bad = 1 }
    if (busy < 0.05) { print "soak.sh: no rendering work was done"; bad = 1 }
    if (status != 0 || flag != "false") { print "soak.sh: the run did not end normally"; bad = 1 }
    exit bad
  }' "$log"
