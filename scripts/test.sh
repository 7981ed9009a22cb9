#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the normal
# build first, then the same tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer. CALYTE_SANITIZERS=0 runs the normal build only.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
bash scripts/install.sh windows

run_ctest() {
  (cd "$1" && shift && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@")
}

build_dir="${CALYTE_BUILD_DIR:-build}"
bash scripts/build.sh
run_ctest "$build_dir"

[ "${CALYTE_SANITIZERS:-1}" = 0 ] && exit 0

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
CALYTE_BUILD_DIR=build-asan CMAKE_BUILD_TYPE=RelWithDebInfo \
  bash scripts/build.sh -DCALYTE_SANITIZE=address -DCALYTE_BUILD_BENCH=OFF
# The Windows check cross-compiles with its own tools: nothing to sanitize.
ASAN_OPTIONS=fast_unwind_on_malloc=0:detect_leaks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp" \
  run_ctest build-asan -E tst_windows_wine
