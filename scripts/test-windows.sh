#!/usr/bin/env bash
# The Windows stage of the test suite: Qt for Windows, the Windows build and
# its deployable folder (scripts/build-windows.sh), the cross-built Qt Test
# programs under wine in one throw-away prefix without a display, and then the
# scenarios that drive the deployable folder under wine, when they exist.
#   bash scripts/test-windows.sh [LINUX_BUILD_DIR]
# LINUX_BUILD_DIR (default build) is the normal Linux build, for the scenarios.
# A Qt built from source takes about 25 minutes on 8 cores the first time;
# CALYTE_QT_WINDOWS_ARCHIVE names a prebuilt one to unpack instead.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
linux_build=${1:-${CALYTE_BUILD_DIR:-build}}
dir=${CALYTE_WINDOWS_BUILD_DIR:-build-windows}
start=$(date +%s)

echo "== Windows: Qt for Windows, the build and its deployable folder"
deploy=$(CALYTE_WINDOWS_BUILD_DIR="$dir" bash scripts/build-windows.sh)
echo "deployable folder: $deploy"

# Both parts run whatever the other gives; either failing fails the stage.
failed=()
echo "== Windows: the Qt Test programs under wine"
(cd "$dir" && bash "$root/scripts/wine.sh" --null-display -- \
  ctest --output-on-failure --parallel "$(nproc)" --timeout 600) || failed+=("the Qt Test programs")

if [ -f tests/windows/run-wine-scenarios.sh ]; then
  echo "== Windows: the program under wine, as the screen-saver host starts it"
  status=0
  bash tests/windows/run-wine-scenarios.sh "$dir" "$dir/deploy" "$linux_build" || status=$?
  if [ "$status" = 77 ]; then
    echo "the scenarios under wine were skipped: tools are missing"
  elif [ "$status" != 0 ]; then
    failed+=("the scenarios")
  fi
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "== Windows stage FAILED ($(IFS=,; echo "${failed[*]}" | sed 's/,/, /g')) after $(( $(date +%s) - start )) s"
  exit 1
fi
echo "== Windows stage passed in $(( $(date +%s) - start )) s"
