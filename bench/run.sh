#!/usr/bin/env bash
# Builds and runs the engine benchmark: the frame step (fill black, ten
# sources) with our kernel, the reference loop (the per-pixel step written out
# plainly) on tables like ours and on std::vector tables, and the
# palette-free floor pass, with every core, confined to two, and on a model of
# a two-core machine (see below); one source's rows on one thread with each
# of them; then the table build in place, on fresh memory and at start-up.
# Prints the medians of real time, the ratios, each target and whether it is
# met, and the load average around the run. The repetitions of all
# benchmarks run in random order, so that the kernels compared meet the same
# load from whatever else runs on the machine.
#
#   CALYTE_BENCH_REPETITIONS  repetitions per benchmark (default 25)
#   CALYTE_BENCH_CORES        the two cores for the confined run (default 0,1)
#   CALYTE_BENCH_KEEP         a directory to keep the full outputs in
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${CALYTE_BUILD_DIR:-build}"
repetitions="${CALYTE_BENCH_REPETITIONS:-25}"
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
        --benchmark_report_aggregates_only=true --benchmark_min_time=0.05 --benchmark_color=false)

load_before="$(cut -d" " -f1-3 /proc/loadavg)"
echo "run.sh: every core ($(nproc)), load average $load_before ..." >&2
"$bench" "${common[@]}" --benchmark_filter='BM_Frame|BM_Rows|BM_Init|BM_StartUp|BM_FreshWrite|BM_ReferenceBuild' >"$out/all-cores.txt"
: >"$out/two-cores.txt"
: >"$out/two-core-machine.txt"
if command -v taskset >/dev/null; then
  echo "run.sh: confined to cores $cores ..." >&2
  taskset -c "$cores" "$bench" "${common[@]}" --benchmark_filter='BM_Frame|BM_Rows' >"$out/two-cores.txt"
  # Confined alone, Qt still counts every processor online, so each pool keeps
  # one band per core of the whole machine. A two-core machine gives two: the
  # list of online processors is replaced by the two cores, for this run only,
  # in a private mount namespace (root only).
  online=/sys/devices/system/cpu/online
  echo "$cores" >"$out/online"
  if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null \
     && unshare -m sh -c "mount --bind '$out/online' $online" 2>/dev/null; then
    echo "run.sh: as a two-core machine (cores $cores) ..." >&2
    unshare -m sh -c 'mount --bind "$1" "$2" && shift 2 && exec taskset -c "$@"' sh "$out/online" "$online" \
      "$cores" "$bench" "${common[@]}" --benchmark_filter='BM_Frame|BM_Rows' >"$out/two-core-machine.txt"
  else
    echo "run.sh: no private mount namespace (needs root and unshare), no two-core machine run" >&2
  fi
else
  echo "run.sh: taskset not found, no confined runs" >&2
fi

# SUMMARY pools 8/8 <ms>
# SUMMARY rows  <size> ours <ms> reference <ms> ref_std_vector <ms> floor <ms>
# SUMMARY frame <size> ours <ms> reference <ms> ref_std_vector <ms> floor <ms>
# SUMMARY init  <size> ours <ms> fresh <ms> grow <ms> start <ms> reference <ms> write <ms> write10 <ms>
awk -v cores="$cores" -v reps="$repetitions" -v all="$(nproc)" '
  function verdict(ok) { return ok ? "met" : "NOT met" }
  function ratio(a, b) { return b > 0 ? sprintf("%10.2f", a / b) : sprintf("%10s", "-") }
  FNR == 1 {
    run = (FILENAME ~ /two-core-machine/) ? "2-core model" : (FILENAME ~ /two-cores/) ? "cores " cores : "all cores"
    runs[++nruns] = run
  }
  $1 == "SUMMARY" && $2 == "ideal" { threads[run] = $4 }
  $1 == "SUMMARY" && $2 == "pools" { pools[run] = $4 }
  $1 == "SUMMARY" && ($2 == "rows" || $2 == "frame" || $2 == "init") {
    size = $3; sub("/", "x", size)
    delete f
    for (k = 4; k < NF; k += 2) f[$k] = $(k + 1)
  }
  $1 == "SUMMARY" && $2 == "rows" {
    lookup[size, run] = f["ours"] - f["floor"]
    rows[++nr] = sprintf("%-10s %-13s %9.2f %9.2f %9.2f %9.2f %10.2f %10.2f", size, run, f["ours"], f["reference"],
                         f["ref_std_vector"], f["floor"], f["reference"] / f["ours"],
                         f["ref_std_vector"] / f["reference"])
  }
  $1 == "SUMMARY" && $2 == "frame" {
    ours = f["ours"]; ref = f["reference"]; vec = f["ref_std_vector"]; floor = f["floor"]
    n = (run == "all cores") ? all : split(cores, ignored, ",")
    estimate = ((size, run) in lookup) ? sprintf("%9.2f", floor + 10 * lookup[size, run] / n) : sprintf("%9s", "-")
    net = (run in pools) ? ratio(ours - pools[run], floor - pools[run]) : sprintf("%10s", "-")
    frames[++nf] = sprintf("%-10s %-13s %9.2f %9.2f %9.2f %9.2f %s %10.2f %10.2f %10.2f %s", size, run, ours, ref,
                           vec, floor, estimate, ref / ours, vec / ref, ours / floor, net)
    t = size " " run ":"
    targets[++nt] = sprintf("%-26s ours/floor %5.2f <= 1.5: %-7s (net o/f, not a target: %s)", t, ours / floor,
                            verdict(ours / floor <= 1.5), net + 0 > 0 ? sprintf("%.2f", net) : "-")
    if (size == "1920x1080" && run == "all cores") {
      targets[++nt] = sprintf("%-26s ours %6.2f ms <= 22 ms: %s", t, ours, verdict(ours <= 22))
      targets[++nt] = sprintf("%-26s ref/ours %5.2f >= 2.5: %s", t, ref / ours, verdict(ref / ours >= 2.5))
      # A target set for 8 cores only.
      if (all == 8)
        targets[++nt] = sprintf("%-26s ref/ours %5.2f >= 3.5 (8 cores): %s", t, ref / ours, verdict(ref / ours >= 3.5))
      else
        targets[++nt] = sprintf("%-26s ref/ours >= 3.5 on 8 cores: not measured, %d cores here", t, all)
    } else if (size == "1920x1080") {
      targets[++nt] = sprintf("%-26s ours %6.2f ms <= 25 ms: %s", t, ours, verdict(ours <= 25))
      targets[++nt] = sprintf("%-26s ref/ours %5.2f >= 1.8: %s", t, ref / ours, verdict(ref / ours >= 1.8))
    } else {
      targets[++nt] = sprintf("%-26s ref/ours %5.2f >= 2.0: %s", t, ref / ours, verdict(ref / ours >= 2.0))
    }
  }
  $1 == "SUMMARY" && $2 == "init" {
    ours = f["ours"]; fresh = f["fresh"]; grow = f["grow"]; start = f["start"]; ref = f["reference"]
    floor = f["write"]; floorTen = f["write10"]
    inits[++ni] = sprintf("%-10s %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.1fx %9.1fx %9.1fx %9.2f %9.2f %9.2f",
                          size, ours, fresh, grow, start, ref, floor, floorTen, ref / fresh, ref / grow, ref / start,
                          fresh / floor, grow / floor, start / floorTen)
    most = (size == "1920x1080") ? 6 : 25
    split("fresh grow start", names, " ")
    value["fresh"] = fresh; value["grow"] = grow; value["start"] = start
    for (k = 1; k <= 3; ++k) {
      n = names[k]; v = value[n]
      targets[++nt] = sprintf("%-26s %-5s %6.2f ms <= %d ms: %s", size " set-up:", n, v, most, verdict(v <= most))
      targets[++nt] = sprintf("%-26s ref/%-5s %5.1f >= 5: %s", size " set-up:", n, ref / v, verdict(ref / v >= 5))
    }
  }
  END {
    printf "\nFrame step, ten sources, medians of %d repetitions, real time in ms\n", reps
    for (i = 1; i <= nruns; ++i) {
      r = runs[i]
      if (r in threads)
        printf "  %s: %d bands (QThread::idealThreadCount); the ten pools alone (an 8x8 frame): %.2f ms\n",
               r, threads[r], pools[r]
    }
    printf "%-10s %-13s %9s %9s %9s %9s %9s %10s %10s %10s %10s\n", "size", "run", "ours", "reference", "ref:vector",
           "floor", "estimate", "ref/ours", "vector/ref", "ours/floor", "net o/f"
    for (i = 1; i <= nf; ++i) print frames[i]
    print "reference:  the plain loop (32-bit sum wrapping at 2^32, unsigned 32-bit remainder by the"
    print "            palette size, OR) on the tables of our sources (huge pages where large)"
    print "ref:vector: the same loop on std::vector tables of the same values (small pages);"
    print "            vector/ref is what the tables'"'"' memory gains the plain loop"
    print "floor:      the same pools and bands with no lookup (distances read, pixels ORed)"
    print "estimate:   not a limit: the floor plus ten times what the lookup adds to one source'"'"'s"
    print "            rows on one thread (ours less floor, below), shared over the run'"'"'s cores"
    print "net o/f:    (ours - pools) / (floor - pools), ours/floor with the ten pools taken out"
    print "            (\"-\" where the pools alone took as long as the floor)"
    printf "\nOne source'"'"'s rows on one thread, no pools, medians of real time in ms\n"
    printf "%-10s %-13s %9s %9s %9s %9s %10s %10s\n", "size", "run", "ours", "reference", "ref:vector", "floor",
           "ref/ours", "vector/ref"
    for (i = 1; i <= nr; ++i) print rows[i]
    printf "\nTable build of one source, medians of real time in ms: CWave::init in place; a new CWave;\n"
    printf "a new CWave at 640x480 grown (every start, every resize); the same for ten sources on one\n"
    printf "new picture, per source (a full-screen start); the reference: the plain build into\n"
    printf "std::vector tables (zeroed by resize, small pages); the floor on fresh memory: both tables\n"
    printf "written once there and nothing else (page faults, the system zeroing the pages), for one\n"
    printf "source (floor) and per source for ten side by side (floor10, which start/fl10 compares with)\n"
    printf "%-10s %9s %9s %9s %9s %9s %9s %9s %10s %10s %10s %9s %9s %9s\n", "size", "init", "fresh", "grow",
           "start", "reference", "floor", "floor10", "ref/fresh", "ref/grow", "ref/start", "fresh/fl", "grow/fl",
           "start/fl10"
    for (i = 1; i <= ni; ++i) print inits[i]
    printf "\nTargets\n"
    for (i = 1; i <= nt; ++i) print "  " targets[i]
  }
' "$out/all-cores.txt" "$out/two-cores.txt" "$out/two-core-machine.txt"
echo "load average before and after: $load_before / $(cut -d" " -f1-3 /proc/loadavg)"
echo "full outputs: $out"
