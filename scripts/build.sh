#!/usr/bin/env bash
# Configures and builds Calyte into one build directory (default: build/).
# Extra arguments go to CMake's configure step, e.g. -DCALYTE_SANITIZE=address.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${CALYTE_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-Release}" "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
