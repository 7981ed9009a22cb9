#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the Windows
# stage (scripts/test-windows.sh: the Windows build and its tests under wine),
# the tests built with AddressSanitizer and UndefinedBehaviorSanitizer, the
# engine's tests with ThreadSanitizer, a short soak of "/s" and a memcheck run,
# and last the normal build's suite, whose summary closes the output.
# CALYTE_SANITIZERS=0 runs the Windows stage and the normal build's suite only;
# CALYTE_WINDOWS=0 skips the Windows stage (whose first run builds Qt for
# Windows from source, about 25 minutes on 8 cores, unless
# CALYTE_QT_WINDOWS_ARCHIVE names a prebuilt one); CALYTE_SOAK_SECONDS sets
# the soak's length (default 90).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
bash scripts/install.sh windows tools

run_ctest() {
  (cd "$1" && shift && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@")
}

build_dir="${CALYTE_BUILD_DIR:-build}"
bash scripts/build.sh

if [ "${CALYTE_WINDOWS:-1}" != 0 ]; then
  bash scripts/test-windows.sh "$build_dir"
fi

if [ "${CALYTE_SANITIZERS:-1}" = 0 ]; then
  run_ctest "$build_dir"
  exit 0
fi

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
CALYTE_BUILD_DIR=build-asan CMAKE_BUILD_TYPE=RelWithDebInfo \
  bash scripts/build.sh -DCALYTE_SANITIZE=address -DCALYTE_BUILD_BENCH=OFF
# The Windows check cross-compiles with its own tools: nothing to sanitize.
ASAN_OPTIONS=fast_unwind_on_malloc=0:detect_leaks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp" \
  run_ctest build-asan -E tst_windows_wine

echo "== the engine's tests under ThreadSanitizer"
# The band workers write one shared picture; only the engine's tests run here.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALYTE_SANITIZE=thread \
  -DCALYTE_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan --parallel "$(nproc)" --target tst_ccostable tst_cwave tst_cwavefaults tst_cwavethreads
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp" \
  run_ctest build-tsan -R '^tst_c(costable|wave|wavefaults|wavethreads)$'

echo "== long run: /s with 10 sources, and memcheck on a short /s run"
CALYTE_BUILD_DIR="$build_dir" bash scripts/soak.sh "${CALYTE_SOAK_SECONDS:-90}"
CALYTE_BUILD_DIR="$build_dir" bash scripts/memcheck.sh 20

echo "== the whole suite, normal build"
run_ctest "$build_dir"
