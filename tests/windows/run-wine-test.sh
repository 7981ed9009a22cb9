#!/usr/bin/env bash
# The Windows check, as far as this machine allows: cross-compiles the Windows
# platform layer and its test program with our warning flags, compiles the
# resource script and links it in, reads the version block and the icon back
# from the executable, and runs the test program under wine in a throw-away
# prefix with no display.
#
# Usage: run-wine-test.sh SOURCE_DIR WORK_DIR
# Exit status: 0 passed, 77 skipped (the cross tools are not installed),
# anything else failed.
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 SOURCE_DIR WORK_DIR" >&2
  exit 2
fi
src=$(cd "$1" && pwd) || exit 2
work=$2

cxx=x86_64-w64-mingw32-g++-posix
windres=x86_64-w64-mingw32-windres
missing=()
for tool in "$cxx" "$windres" wine wineserver wrestool; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIP: the Windows cross tools are not installed (missing: ${missing[*]});"
  echo "      'bash scripts/install.sh windows' installs them."
  exit 77
fi

fail() {
  echo "FAIL: $*"
  exit 1
}

rm -rf "$work"
mkdir -p "$work" || exit 1
cd "$work" || exit 1

# --- Cross-compile the layer and the test program, link the resources -------
flags=(-std=c++17 -O2 -Wall -Wextra -Werror -ffp-contract=off -I"$src/shell")
echo "== cross-compiling the Windows platform layer"
"$cxx" "${flags[@]}" -c "$src/shell/CPlatform_win.cpp" -o CPlatform_win.o \
  || fail "the Windows platform layer does not compile"
"$cxx" "${flags[@]}" -c "$src/tests/windows/tst_cplatform_win.cpp" -o tst_cplatform_win.o \
  || fail "the Windows test program does not compile"
echo "== compiling the resource script"
"$windres" -O coff "$src/shell/Calyte.rc" -o Calyte_rc.o \
  || fail "the resource script does not compile"
# Static, so that wine needs no runtime DLLs of the cross compiler.
"$cxx" -static CPlatform_win.o tst_cplatform_win.o Calyte_rc.o -o tst_cplatform_win.exe \
  || fail "the test program does not link"
exe=tst_cplatform_win.exe

# --- The version block ------------------------------------------------------
echo "== reading the version block back"
"$windres" -J coff -O rc -i "$exe" -o resources.rc || fail "cannot read the resources back"
grep -o 'VALUE "[A-Za-z]*", "[^"]*"' resources.rc \
  | sed 's/^VALUE "\([A-Za-z]*\)", "\(.*\)"$/\1=\2/' | LC_ALL=C sort > strings.txt
cat > strings.expected <<'EOF'
CompanyName=
FileDescription=
FileVersion=0.0.0.0
InternalName=
LegalCopyright=
OriginalFilename=Calyte.scr
ProductName=Calyte
ProductVersion=0.0.0.0
EOF
diff -u strings.expected strings.txt || fail "the version strings differ (expected -, found +)"
grep -q 'VALUE "Translation", 0x409, 1200' resources.rc \
  || fail "the version block has no US English Unicode translation"

# The fixed part: after the signature come the structure version, the file and
# product versions (two words each), the flag mask, flags, OS and file type.
wrestool -x --raw --type=16 "$exe" > version.bin || fail "no version resource"
read -r -a fixed < <(od -An -v -tx4 version.bin | tr -s ' \n' ' ' \
  | sed -n 's/.*feef04bd \(\([0-9a-f]\{8\} \)\{9\}\).*/\1/p')
[ ${#fixed[@]} -eq 9 ] || fail "the version block has no fixed file information"
[ "${fixed[*]:1:4}" = "00000000 00000000 00000000 00000000" ] \
  || fail "file and product version are not 0.0.0.0: ${fixed[*]:1:4}"
[ "${fixed[7]}" = "00040004" ] || fail "the file OS is not 32-bit Windows NT: ${fixed[7]}"
[ "${fixed[8]}" = "00000001" ] || fail "the file type is not an application: ${fixed[8]}"

# --- The icon ---------------------------------------------------------------
echo "== reading the icon back"
wrestool -x --type=14 --name=1 "$exe" > icon.ico && [ -s icon.ico ] || fail "no icon group 1"
# The rebuilt icon file carries every image of ours; icoutils may pad its end.
ico_size=$(stat -c %s "$src/shell/Calyte.ico")
cmp -n "$ico_size" icon.ico "$src/shell/Calyte.ico" \
  || fail "the linked icon differs from shell/Calyte.ico"

# --- Under wine -------------------------------------------------------------
echo "== running the test program under wine"
tmp=$(mktemp -d) || exit 1
export WINEPREFIX="$tmp/prefix" HOME="$tmp/home" WINEDEBUG=-all
# No Mono or Gecko installers, no menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
cleanup() {
  timeout 20 wineserver -k >/dev/null 2>&1
  timeout 20 wineserver -w >/dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT

# Building the prefix starts a wineserver of its own; windows need the null
# graphics driver, and a crash must not wait on a dialog.
{
  timeout 120 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
    && timeout 60 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
} >/dev/null 2>&1 || fail "cannot create the wine prefix"
# Restart the server so that the desktop comes up with the null driver.
timeout 20 wineserver -k >/dev/null 2>&1
timeout 30 wineserver -w >/dev/null 2>&1
timeout 20 wineserver -p >/dev/null 2>&1 || fail "cannot start wineserver"

timeout 60 wine "$exe"
status=$?
[ $status -eq 124 ] && fail "the test program did not finish within 60 s"
[ $status -eq 0 ] || fail "the test program failed under wine (exit status $status)"
echo "PASS: the Windows platform layer, the resource script and the wine run"
exit 0
