#!/usr/bin/env bash
# Builds the Windows program, cross-compiled with mingw-w64, and the folder a
# Windows user copies (Calyte.scr with the DLLs it needs); prints that folder.
#   bash scripts/build-windows.sh [QT_ARCHIVE]
# Qt for Windows comes from scripts/qt-windows.sh: built from Debian's source
# package once (about 25 minutes on 8 cores, kept in ~/.cache/calyte), or
# unpacked from QT_ARCHIVE (or CALYTE_QT_WINDOWS_ARCHIVE), a prebuilt one.
# CALYTE_WINDOWS_BUILD_DIR sets the build directory (default build-windows).
# Progress goes to stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh windows
qt=$(bash scripts/qt-windows.sh "$@")
dir=${CALYTE_WINDOWS_BUILD_DIR:-build-windows}
echo "build-windows: building in $dir against $qt" >&2
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_PREFIX_PATH="$qt" \
  -DCMAKE_BUILD_TYPE=Release -DCALYTE_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --parallel "$(nproc)" >&2
rm -rf "$dir/deploy"
cmake --install "$dir" --prefix "$dir/deploy" >/dev/null
(cd "$dir/deploy" && pwd)
