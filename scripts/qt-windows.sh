#!/usr/bin/env bash
# Qt 5.15 for Windows (x86_64-w64-mingw32, posix threads), kept in a cache
# folder outside the checkout. Prints that folder (the CMAKE_PREFIX_PATH of
# the Windows build) on stdout; progress goes to stderr.
#   bash scripts/qt-windows.sh [ARCHIVE]
# ARCHIVE (or CALYTE_QT_WINDOWS_ARCHIVE): a packed, installed Qt for Windows
# (a tar file, any compression tar reads), unpacked instead of building.
# Without one, Qt is built from Debian's qtbase source package, the same
# version as the machine's qtbase5-dev (about 25 minutes on 8 cores, an
# hour or more on 2).
# CALYTE_CACHE: the cache root (default ~/.cache/calyte).
# CALYTE_QT_WINDOWS_MODULES: "calyte" (default: Core, Gui, Widgets, Test and
# their plugins) or "all" (every module of qtbase, as the prebuilt archive).
# CALYTE_JOBS: parallel jobs of the build from source (default: every core).
# A cache folder is complete once its stamp file is written (last); a
# complete one is reused, an incomplete one is made again.
set -euo pipefail
# Read whole before it runs: a build from source outlasts edits to this file.
{
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${CALYTE_CACHE:-$HOME/.cache/calyte}
archive=${1:-${CALYTE_QT_WINDOWS_ARCHIVE:-}}
stamp=.calyte-complete
say() { echo "qt-windows: $*" >&2; }

# Configure flags of the build from source; the cache folder's name carries
# their hash, so other flags give another folder.
flags=(-xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
  -opensource -confirm-license -release -shared
  -nomake examples -nomake tests -no-dbus -no-icu -opengl desktop
  -no-feature-tabletevent -no-direct2d
  -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-pcre -qt-harfbuzz
  -no-sql-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql -no-openssl)
case ${CALYTE_QT_WINDOWS_MODULES:-calyte} in
  calyte) flags+=(-no-feature-network -no-feature-sql -no-feature-xml
                  -no-feature-concurrent -no-feature-printer) ;;
  all) ;;
  *) say "CALYTE_QT_WINDOWS_MODULES must be calyte or all"; exit 2 ;;
esac

has_parts() {
  [ -f "$1/lib/cmake/Qt5/Qt5Config.cmake" ] &&
    [ -x "$1/bin/moc" ] && [ -f "$1/bin/Qt5Widgets.dll" ] && [ -f "$1/bin/Qt5Test.dll" ] &&
    [ -f "$1/plugins/platforms/qwindows.dll" ] && [ -f "$1/plugins/platforms/qoffscreen.dll" ] &&
    [ -f "$1/plugins/styles/qwindowsvistastyle.dll" ] && [ -f "$1/lib/libqtmain.a" ]
}
complete() { [ -f "$1/$stamp" ] && has_parts "$1"; }

mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
# One maker per cache at a time; a second caller waits and then reuses.
exec 9>"$cache/.qt-windows.lock"
flock 9

if [ -n "$archive" ]; then
  [ -f "$archive" ] || { say "no such archive: $archive"; exit 2; }
  archive=$(cd "$(dirname "$archive")" && pwd)/$(basename "$archive")
  key=$(sha256sum "$archive" | cut -c1-16)
  prefix=$cache/qt-windows-prebuilt-$key
  if complete "$prefix"; then echo "$prefix"; exit 0; fi
  bash "$root/scripts/install.sh" windows
  say "unpacking $archive into $prefix"
  rm -rf "$prefix" "$prefix.unpack"
  mkdir -p "$prefix.unpack"
  tar -xf "$archive" -C "$prefix.unpack"
  # The archive holds the installed folder itself, or its contents.
  top=$prefix.unpack
  entries=("$top"/*)
  if [ ${#entries[@]} -eq 1 ] && [ -d "${entries[0]}" ]; then top=${entries[0]}; fi
  mv "$top" "$prefix"
  rm -rf "$prefix.unpack"
  printf 'archive %s\nsha256 %s\n' "$archive" "$(sha256sum "$archive" | cut -d' ' -f1)" > "$prefix/$stamp.tmp"
else
  bash "$root/scripts/install.sh" windows
  version=$(dpkg-query -W -f='${source:Version}' qtbase5-dev)
  key=$(printf '%s\n' "${flags[@]}" | sha256sum | cut -c1-12)
  prefix=$cache/qt-windows-${version//:/_}-$key
  if complete "$prefix"; then echo "$prefix"; exit 0; fi

  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # The source package comes from the archive the machine's own packages
  # come from: add deb-src lines for the same suites when there are none.
  if ! apt-cache showsrc --only-source qtbase-opensource-src 2>/dev/null | grep -qx "Version: $version"; then
    if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
      say "adding deb-src entries for the configured suites"
      if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
          $sudo tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
      else
        grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
          $sudo tee /etc/apt/sources.list.d/debian-src.list >/dev/null
      fi
    fi
    $sudo apt-get update -qq
  fi

  work=$prefix.work
  rm -rf "$prefix" "$work"
  mkdir -p "$work/bin" "$work/build"
  start=$(date +%s)
  say "fetching qtbase-opensource-src $version"
  # apt-get source unpacks it with Debian's patches (its security fixes).
  (cd "$work" && apt-get source -qq "qtbase-opensource-src=$version" >&2)
  src=$(ls -d "$work"/qtbase-opensource-src-*/)
  # Qt's win32-g++ spec calls the plain names: make them the posix ones.
  for t in g++ gcc c++ cpp; do
    ln -sf "/usr/bin/x86_64-w64-mingw32-$t-posix" "$work/bin/x86_64-w64-mingw32-$t"
  done
  export PATH=$work/bin:$PATH
  say "configuring (${flags[*]})"
  (cd "$work/build" && "$src/configure" -prefix "$prefix" "${flags[@]}" -silent >&2)
  say "building with ${CALYTE_JOBS:-$(nproc)} jobs"
  make -C "$work/build" -j"${CALYTE_JOBS:-$(nproc)}" >&2
  make -C "$work/build" install >&2
  rm -rf "$work"
  say "built in $(( ($(date +%s) - start) / 60 )) minutes"
  { echo "source qtbase-opensource-src $version"; echo "flags ${flags[*]}"; } > "$prefix/$stamp.tmp"
fi

has_parts "$prefix" || { say "$prefix lacks parts Calyte needs"; exit 1; }
mv "$prefix/$stamp.tmp" "$prefix/$stamp"
echo "$prefix"
exit 0
}
