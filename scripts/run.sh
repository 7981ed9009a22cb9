#!/usr/bin/env bash
# Installs what is missing, builds, and runs Calyte.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
bash scripts/build.sh
build_dir="${CALYTE_BUILD_DIR:-build}"
# The saver itself is not built yet: the best that stands is the engine's
# benchmark, which renders frames without a window.
echo "run.sh: the saver is not built yet; running the engine benchmark instead."
exec "$build_dir/bench/bench_engine"
