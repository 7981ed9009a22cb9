#!/usr/bin/env bash
# Builds and runs the engine benchmark: the frame step (fill black, ten
# sources) with our kernel, the reference kernel and the palette-free floor
# pass, with every core and confined to two; then the table build. Prints the
# medians, the ratios and the targets as a short table.
#
#   CALYTE_BENCH_REPETITIONS  repetitions per benchmark (default 9)
#   CALYTE_BENCH_CORES        the two cores for the confined run (default 0,1)
#   CALYTE_BENCH_KEEP         a directory to keep the full outputs in
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${CALYTE_BUILD_DIR:-build}"
repetitions="${CALYTE_BENCH_REPETITIONS:-9}"
cores="${CALYTE_BENCH_CORES:-0,1}"

bash scripts/build.sh >/dev/null
bench="$build_dir/bench/bench_engine"
if [ ! -x "$bench" ]; then
  echo "run.sh: $bench was not built (is libbenchmark-dev installed?)" >&2
  exit 1
fi

out="${CALYTE_BENCH_KEEP:-$(mktemp -d)}"
mkdir -p "$out"
common=(--benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true
        --benchmark_report_aggregates_only=true --benchmark_min_time=0.1 --benchmark_color=false)

echo "run.sh: every core ($(nproc)) ..." >&2
"$bench" "${common[@]}" --benchmark_filter='BM_Frame|BM_Init|BM_ReferenceBuild' >"$out/all-cores.txt"
if command -v taskset >/dev/null; then
  echo "run.sh: confined to cores $cores ..." >&2
  taskset -c "$cores" "$bench" "${common[@]}" --benchmark_filter='BM_Frame' >"$out/two-cores.txt"
else
  echo "run.sh: taskset not found, no confined run" >&2
  : >"$out/two-cores.txt"
fi

# SUMMARY frame <size> ours <ms> reference <ms> floor <ms> ...
# SUMMARY init  <size> ours <ms> fresh <ms> reference <ms> ...
awk -v cores="$cores" -v reps="$repetitions" '
  FNR == 1 { run = (FILENAME ~ /two-cores/) ? "cores " cores : "all cores" }
  $1 == "SUMMARY" && $2 == "ideal" { threads[run] = $4 }
  $1 == "SUMMARY" && $2 == "frame" {
    size = $3; sub("/", "x", size)
    ours = $5; ref = $7; floor = $9
    target = (size == "1920x1080") ? 1.8 : 2.0
    ok = (ours / floor <= 1.5 && ref / ours >= target) ? "met" : "NOT met"
    if (size == "1920x1080" && run == "all cores" && ours >= 40) ok = "NOT met"
    frames[++nf] = sprintf("%-10s %-12s %9.2f %9.2f %9.2f %10.3f %10.2f %10.2f   <=1.5 floor, >=%.1fx ref%s: %s",
                           size, run, ours, ref, floor, ours / ref, ref / ours, ours / floor, target,
                           (size == "1920x1080" && run == "all cores") ? ", <40 ms" : "", ok)
  }
  $1 == "SUMMARY" && $2 == "init" {
    size = $3; sub("/", "x", size)
    ours = $5; fresh = $7; grow = $9; ref = $11
    worst = ours > fresh ? ours : fresh
    worst = worst > grow ? worst : grow
    ok = (size != "1920x1080") ? "" : (ref / worst >= 5 ? "   >=5x: met" : "   >=5x: NOT met")
    inits[++ni] = sprintf("%-10s %9.2f %9.2f %9.2f %9.2f %9.1fx %9.1fx %9.1fx%s", size, ours, fresh, grow, ref,
                          ref / ours, ref / fresh, ref / grow, ok)
  }
  END {
    printf "\nFrame step, ten sources, medians of %d repetitions, real time in ms\n", reps
    for (r in threads) printf "  %s: %d bands (QThread::idealThreadCount)\n", r, threads[r]
    printf "%-10s %-12s %9s %9s %9s %10s %10s %10s   %s\n", "size", "run", "ours", "reference", "floor",
           "ours/ref", "ref/ours", "ours/floor", "targets"
    for (i = 1; i <= nf; ++i) print frames[i]
    printf "\nTable build of one source, medians in ms: CWave::init in place; a new CWave; init growing\n"
    printf "from 640x480 (start-up, resize); the reference build; and how many times faster ours is\n"
    printf "%-10s %9s %9s %9s %9s %10s %10s %10s\n", "size", "init", "fresh", "grow", "reference",
           "ref/init", "ref/fresh", "ref/grow"
    for (i = 1; i <= ni; ++i) print inits[i]
  }
' "$out/all-cores.txt" "$out/two-cores.txt"
echo "full outputs: $out"
