#!/usr/bin/env bash
# Drives the Windows program under wine the way the screen-saver host does:
# every run is a Windows process of its own, started from a copy of the
# deployable folder, on a private Xvfb (scripts/xserver.sh) with wine's X11
# driver, in one throw-away prefix (scripts/wine.sh). Input comes from
# xdotool; screenshots and settings files are read by the Linux build's
# calyte_xgrab and calyte_wine_check, the host window, the running-saver
# probe and a reader that holds the settings file open are the Win32 helpers
# of tests/windows.
#
# Usage: run-wine-scenarios.sh WINDOWS_BUILD_DIR DEPLOY_DIR LINUX_BUILD_DIR
# Prints one PASS/FAIL (or SKIP, where a scenario cannot be set up) line per
# scenario and "N passed, N failed".
# Exit status: 0 all passed, 77 skipped (tools missing), anything else failed.
# Screenshots and logs stay in WINDOWS_BUILD_DIR/wine-scenarios/.
#
# Every wait is bounded and polls for its condition; every process started is
# killed at the end. The scenarios run on one screen, then those that need two
# on two; CALYTE_SCENARIO_TIMEOUT bounds each of the two runs (seconds).
set -uo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 WINDOWS_BUILD_DIR DEPLOY_DIR LINUX_BUILD_DIR" >&2
  exit 2
fi
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
src=$(cd "$(dirname "$0")/../.." && pwd)
win=$(cd "$1" && pwd) || exit 2
deploy=$2
linux=$(cd "$3" && pwd) || exit 2

# The screen of the private X server.
screen_w=640
screen_h=480

# --- Outside the X server and the prefix ------------------------------------

# The deployable folder, as the build's install rules will make it
# ("cmake --install WINDOWS_BUILD_DIR --prefix DEPLOY_DIR"); until they do,
# put together here from the Windows build, its Qt and the compiler's runtime.
make_deploy() {
  local build=$1 dest=$2 qt cxx dll
  qt=$(sed -n 's/^Qt5_DIR:PATH=//p' "$build/CMakeCache.txt")
  qt=${qt%/lib/cmake/Qt5}
  [ -d "$qt/bin" ] || { echo "no Qt for Windows found through $build/CMakeCache.txt"; return 1; }
  # The compiler that built it knows where its runtime DLLs are.
  cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n1)
  [ -n "$cxx" ] || { echo "no compiler found in $build/CMakeFiles"; return 1; }
  mkdir -p "$dest/platforms" "$dest/styles" || return 1
  cp "$build/shell/Calyte.scr" "$qt/bin/Qt5Core.dll" "$qt/bin/Qt5Gui.dll" "$qt/bin/Qt5Widgets.dll" "$dest/" || return 1
  cp "$qt/plugins/platforms/qwindows.dll" "$dest/platforms/" || return 1
  cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$dest/styles/" || return 1
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    cp "$("$cxx" -print-file-name="$dll")" "$dest/" || return 1
  done
}

if [ "${CALYTE_SCENARIO_STAGE:-}" != inner ]; then
  missing=()
  for tool in wine wineboot wineserver Xvfb xdotool xwininfo timeout; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "SKIP: the wine scenarios need: ${missing[*]} ('bash scripts/install.sh windows')"
    exit 77
  fi
  if [ ! -f "$deploy/Calyte.scr" ]; then
    make_deploy "$win" "$deploy" || { echo "FAIL: cannot make the deployable folder $deploy"; exit 1; }
  fi
  deploy=$(cd "$deploy" && pwd)
  for file in "$deploy/Calyte.scr" "$win/tests/windows/calyte_wine_host.exe" \
      "$win/tests/windows/calyte_spi_probe.exe" "$win/tests/windows/calyte_wine_reader.exe" "$linux/shell/Calyte.scr" \
      "$linux/tests/shell/calyte_xgrab" "$linux/tests/windows/calyte_wine_check"; do
    [ -f "$file" ] || { echo "FAIL: $file is missing (build it first)"; exit 1; }
  done
  out="$win/wine-scenarios"
  # A run that was stopped may have left a folder that refuses new files.
  if [ -d "$out" ]; then
    chattr -R -i "$out" 2>/dev/null
    chmod -R u+w "$out" 2>/dev/null
  fi
  rm -rf "$out"
  mkdir -p "$out" || exit 1
  started=$SECONDS
  status=0
  # One screen for most scenarios; two, side by side, for those of a
  # full-screen run on every screen.
  for screens in 1 2; do
    [ "$screens" = 1 ] || echo "== the scenarios on two screens"
    CALYTE_SCENARIO_STAGE=inner CALYTE_SCENARIO_OUT="$out" CALYTE_SCENARIO_SCREENS=$screens \
      timeout -k 30 "${CALYTE_SCENARIO_TIMEOUT:-1500}" \
      bash "$src/scripts/xserver.sh" --screens "$screens" --size "${screen_w}x${screen_h}" -- \
      bash "$src/scripts/wine.sh" -- bash "$self" "$win" "$deploy" "$linux"
    stage=$?
    [ $stage -eq 124 ] && echo "FAIL: the scenarios did not finish within ${CALYTE_SCENARIO_TIMEOUT:-1500} s"
    [ $stage -eq 0 ] || status=$stage
  done
  echo "(wine scenarios: $((SECONDS - started)) s; screenshots and logs in $out)"
  exit $status
fi

# --- Inside: DISPLAY is the private X server, WINEPREFIX the prefix ---------

out=$CALYTE_SCENARIO_OUT
screens=${CALYTE_SCENARIO_SCREENS:-1}
log="$out/programs.log"
[ "$screens" = 1 ] || log="$out/programs-$screens-screens.log"
host_exe="$win/tests/windows/calyte_wine_host.exe"
probe_exe="$win/tests/windows/calyte_spi_probe.exe"
reader_exe="$win/tests/windows/calyte_wine_reader.exe"
linux_scr="$linux/shell/Calyte.scr"
xgrab="$linux/tests/shell/calyte_xgrab"
check="$linux/tests/windows/calyte_wine_check"
# The Windows program uses its own platform plugin; the Linux one is told.
unset QT_QPA_PLATFORM QT_FONT_DPI

passed=0
failed=0
skipped=0
reason=""
procs=()
declare -A what

# Windows paths for the helpers' file arguments (drive Z: is the Unix root).
winpath() { printf 'Z:%s' "$1"; }

# Starts a program in the background, bounded by timeout; the pid is stored
# in the variable named first.
start() {
  local var=$1 dir=$2
  shift 2
  echo "== $(date +%T) [$dir] $*" >>"$log"
  (cd "$dir" && exec timeout -k 5 180 "$@") >>"$log" 2>&1 &
  procs+=($!)
  what[$!]="$*"
  printf -v "$var" '%s' $!
}
start_windows() { local var=$1 dir=$2; shift 2; start "$var" "$dir" wine "$@"; }
start_linux() { local var=$1 dir=$2; shift 2; start "$var" "$dir" env QT_QPA_PLATFORM=xcb "$@"; }

running() { kill -0 "$1" 2>/dev/null; }

# Polls a command until it succeeds, for at most SECONDS.
wait_until() {
  local limit=$1 deadline
  shift
  deadline=$((SECONDS + limit))
  while ! "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# Waits at most SECONDS for a program to end; "ended" holds its status
# (255 while it still runs).
wait_end() {
  local pid=$1 limit=$2
  ended=255
  wait_until "$limit" eval "! running $pid" || return 1
  wait "$pid"
  ended=$?
  echo "-- ended with $ended: ${what[$pid]}" >>"$log"
  return 0
}

# Ends what a scenario left running.
stop_all() {
  local pid
  for pid in "${procs[@]}"; do
    if running "$pid"; then
      echo "-- still running, stopped: ${what[$pid]}" >>"$log"
      kill "$pid" 2>/dev/null
    fi
  done
  for pid in "${procs[@]}"; do
    wait "$pid" 2>/dev/null
  done
  procs=()
  accept_new_files
}
trap stop_all EXIT

# need WHY COMMAND...: the scenario fails with WHY unless the command succeeds.
need() {
  local why=$1
  shift
  "$@" && return 0
  reason=$why
  return 1
}

scenario() {
  local name=$1 t0=$SECONDS
  shift
  reason=""
  echo "==== $(date +%T) scenario: $name" >>"$log"
  local status=0
  "$@" || status=$?
  if [ $status -eq 0 ]; then
    echo "PASS: $name ($((SECONDS - t0)) s)"
    passed=$((passed + 1))
  elif [ $status -eq 77 ]; then
    echo "SKIP: $name: ${reason:-cannot be set up here}"
    skipped=$((skipped + 1))
  else
    echo "FAIL: $name: ${reason:-failed}"
    failed=$((failed + 1))
  fi
  stop_all
}

# A fresh copy of the deployable folder in FOLDER, "app" its path; its
# Calyte.ini starts as given (nothing: no file).
new_app() {
  local dir="$out/$1/app"
  rm -rf "${out:?}/$1"
  mkdir -p "$dir" && cp -r "$deploy/." "$dir/"
  [ -z "${2:-}" ] || printf '%s' "$2" >"$dir/Calyte.ini"
  app=$dir
}
# The folder's copy when an earlier scenario made it, else a fresh one.
use_app() {
  if [ -d "$out/$1/app" ]; then
    app="$out/$1/app"
  else
    new_app "$@"
  fi
}

# Whether KEY has the text VALUE in DIR's Calyte.ini (line ends aside).
flag_is() { [ -f "$1/Calyte.ini" ] && tr -d '\r' <"$1/Calyte.ini" | grep -qx "$2=$3"; }
stored() { tr -d '\r' <"$1/Calyte.ini" 2>/dev/null | sed -n "s/^$2=//p"; }

# What a fresh process reads from SPI_GETSCREENSAVERRUNNING.
probe() {
  local file="$out/probe.txt"
  rm -f "$file"
  timeout -k 5 60 wine "$probe_exe" "$(winpath "$file")" "$@" >>"$log" 2>&1
  tr -d '\r\n' <"$file" 2>/dev/null
}
probe_is() { [ "$(probe)" = "$1" ]; }

# Top-level X windows of the Windows program that are viewable, as
# "ID WxH+X+Y" lines. Wine names the class after the executable.
program_windows() {
  local id geometry
  xwininfo -root -children 2>/dev/null | grep '("calyte.scr" "calyte.scr")' | grep -v '"Default IME"' \
    | while read -r id _; do
      xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
      geometry=$(xwininfo -id "$id" | sed -n 's/^ *-geometry \([0-9x+-]*\).*/\1/p')
      echo "$id $geometry"
    done
}
covers_screen() { program_windows | grep -q " ${screen_w}x${screen_h}+0+0\$"; }
# The first viewable window that is not full screen (the dialog): sets
# win_x, win_y, win_w, win_h.
find_dialog() {
  local line id
  line=$(program_windows | grep -v " ${screen_w}x${screen_h}+0+0\$" | head -n1)
  [ -n "$line" ] || return 1
  id=${line%% *}
  read -r win_x win_y win_w win_h < <(xwininfo -id "$id" | awk '
    /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}')
  [ "${win_w:-0}" -gt 100 ] && [ "${win_h:-0}" -gt 100 ]
}

grab() { timeout -k 5 60 "$xgrab" "$1" >>"$log" 2>&1; }

# Whether a picture (or a rectangle of it) shows rings: many colours and
# hardly any black in each quarter.
shows_rings() {
  local file=$1 stats colours nonblack q0 q1 q2 q3
  shift
  stats=$("$check" picture "$file" "$@") || return 1
  echo "picture $file $*: $stats" >>"$log"
  read -r _ colours _ nonblack _ q0 q1 q2 q3 <<<"$stats"
  [ "$colours" -ge 100 ] && [ "$q0" -ge 50 ] && [ "$q1" -ge 50 ] && [ "$q2" -ge 50 ] && [ "$q3" -ge 50 ]
}

# Two screenshots a moment apart that differ: the picture moves.
moving() {
  local a="$out/$1-a.png" b="$out/$1-b.png" differ
  shift
  grab "$a" && sleep 0.5 && grab "$b" || return 1
  differ=$("$check" differ "$a" "$b") || return 1
  echo "differ $a $b: $differ" >>"$log"
  [ "$differ" -gt 100 ]
}

# Keys reach the dialog once it is wine's active window. Wine activates a
# window it shows, but not always when another process's window (the host)
# is active, and without a window manager it takes no activation from the X
# input focus: a click on the dialog's margin activates it, as on Windows.
# The pointer stays there: the X focus follows it.
point_at_dialog() {
  xdotool mousemove $((win_x + 3)) $((win_y + win_h / 2)) click 1
}

# --- The host window ---------------------------------------------------------

# Starts the host program in DIR; "hwnd" holds its window's handle.
start_host() {
  local var=$1 dir=$2
  mkdir -p "$dir" && rm -f "$dir/hwnd.txt" "$dir/answer.txt" "$dir/command.txt"
  start_windows "$var" "$dir" "$host_exe" "$(winpath "$dir")"
  need "the host window did not appear" wait_until 60 test -s "$dir/hwnd.txt" || return 1
  hwnd=$(tr -d '\r\n' <"$dir/hwnd.txt")
}
host_command() {
  local dir=$1
  rm -f "$dir/answer.txt"
  echo "$2" >"$dir/command.txt.new" && mv "$dir/command.txt.new" "$dir/command.txt"
}
host_answer() {
  host_command "$1" "$2"
  wait_until 30 test -s "$1/answer.txt" && cat "$1/answer.txt"
}
# The host's answer to a query, kept in "answer" and the log.
host_query() {
  answer=$(host_answer "$1" query) || return 1
  echo "host: $answer" | tr '\n' ';' >>"$log"
  echo >>"$log"
}
answer_line() { sed -n "s/^$1 //p" <<<"$answer" | head -n1; }
# Whether one child window covers the host's client area; sets "origin".
covered() {
  host_query "$1" || return 1
  origin=$(answer_line origin)
  grep -qx 'covered 1' <<<"$answer" && grep -qx 'children 1' <<<"$answer"
}
# Whether the host's window is the foreground window.
host_in_front() {
  host_query "$1" || return 1
  [ "$(answer_line foreground)" = "$(answer_line host)" ]
}
# Whether the host's window is still the foreground window with the preview
# in it, the keyboard focus is not the preview's, and the preview is a real
# child window: WS_CHILD (0x40000000) and not WS_POPUP (0x80000000).
host_keeps_front() {
  local child style
  host_in_front "$1" || return 1
  read -r child style < <(sed -n 's/^child \([0-9]*\) .* style \(0x[0-9a-f]*\) .*/\1 \2/p' <<<"$answer" | head -n1)
  [ -n "${style:-}" ] && [ "$(answer_line focus)" != "$child" ] \
    && (( (style & 0x40000000) != 0 && (style & 0x80000000) == 0 ))
}

# --- The scenarios -----------------------------------------------------------

# The probe itself: under wine the state announced by one process is seen by
# another (wine keeps it in the session's volatile registry). What Windows
# itself reports for a state a program announced is not verified here.
probe_sees_other_process() {
  need "a process that announced TRUE reads it back otherwise" test "$(probe set 1)" = TRUE || return 1
  need "another process does not see TRUE" probe_is TRUE || return 1
  need "a process that announced FALSE reads it back otherwise" test "$(probe set 0)" = FALSE || return 1
  need "another process does not see FALSE" probe_is FALSE
}

# /s and /S: full screen, moving rings, "1F" and the announced state while it
# runs, a key ends it with status 0, and both are withdrawn after.
saver_key() {
  local folder=$1 switch=$2 pid
  use_app "$folder"
  start_windows pid "$app" "$app/Calyte.scr" "$switch"
  need "\"1F\" did not become true" wait_until 60 flag_is "$app" 1F true || return 1
  need "no window covers the screen" wait_until 60 covers_screen || return 1
  need "the screen does not move" wait_until 30 moving "$folder-saver" || return 1
  need "the screen shows no rings" shows_rings "$out/$folder-saver-b.png" || return 1
  need "SPI_GETSCREENSAVERRUNNING is not TRUE while it runs" probe_is TRUE || return 1
  need "it ended before the key" running "$pid" || return 1
  xdotool key a
  need "a key did not end it" wait_end "$pid" 30 || return 1
  need "it ended with status $ended" test "$ended" -eq 0 || return 1
  need "\"1F\" is not false after" flag_is "$app" 1F false || return 1
  need "SPI_GETSCREENSAVERRUNNING is not FALSE after" probe_is FALSE
}

saver_click() {
  local pid
  new_app saver-click
  start_windows pid "$app" "$app/Calyte.scr" /s
  need "no window covers the screen" wait_until 60 covers_screen || return 1
  need "the screen does not move" wait_until 30 moving saver-click || return 1
  xdotool click 1
  need "a click did not end it" wait_end "$pid" 30 || return 1
  need "it ended with status $ended" test "$ended" -eq 0 || return 1
  need "\"1F\" is not false after" flag_is "$app" 1F false
}

# Each move is its own X event, the pointer at a new place, with a pause in
# between: wine merges motion events that are queued together, and the
# message queue (on Windows as well) and Qt's Windows plugin keep only the
# last of the mouse moves that the program has not taken yet. The window
# appears under the pointer; that alone is not a move.
saver_moves() {
  local pid n
  new_app saver-moves
  xdotool mousemove 300 200
  start_windows pid "$app" "$app/Calyte.scr" /s
  need "no window covers the screen" wait_until 60 covers_screen || return 1
  need "the screen does not move" wait_until 30 moving saver-moves || return 1
  sleep 1
  for ((n = 1; n <= 11; n++)); do
    xdotool mousemove $((300 + 7 * n)) $((200 + 5 * n))
    sleep 0.8
    need "move $n of 11 ended it" running "$pid" || return 1
  done
  sleep 2
  need "it ended without a twelfth move" running "$pid" || return 1
  xdotool mousemove 420 300
  if ! wait_end "$pid" 15; then
    # Only to tell a lost move from a miscount in the report.
    xdotool mousemove 430 310
    wait_end "$pid" 15 && reason="the twelfth move did not end it, a thirteenth did" && return 1
    reason="the twelfth move did not end it"
    return 1
  fi
  need "it ended with status $ended" test "$ended" -eq 0 || return 1
  need "\"1F\" is not false after" flag_is "$app" 1F false
}

# The dialog: shown and animating, "3F" true while open; keys end it.
# KEYS is what is typed; WAVE what "Wave" must hold after.
dialog() {
  local folder=$1 keys=$2 wave=$3 pid
  shift 3
  use_app "$folder" $'[General]\r\nWave=2\r\n'
  start_windows pid "$app" "$app/Calyte.scr" "$@"
  need "\"3F\" did not become true" wait_until 60 flag_is "$app" 3F true || return 1
  need "no dialog window appeared" wait_until 60 find_dialog || return 1
  need "the dialog's preview does not move" wait_until 30 moving "dialog-$folder" || return 1
  need "the dialog shows no rings in its preview" \
    shows_rings "$out/dialog-$folder-b.png" $((win_x + win_w / 4)) $((win_y + 40)) $((win_w / 2)) 100 || return 1
  point_at_dialog
  sleep 0.3
  # shellcheck disable=SC2086
  xdotool key --delay 300 $keys
  need "$keys did not end the dialog" wait_end "$pid" 30 || return 1
  need "it ended with status $ended" test "$ended" -eq 0 || return 1
  need "\"Wave\" is $(stored "$app" Wave), not $wave" flag_is "$app" Wave "$wave" || return 1
  need "\"3F\" is not false after" flag_is "$app" 3F false
}

# Whether wine shows what a child window of another process draws: the
# control is a plain Win32 window painted red, placed into the host as the
# preview places itself. Under wine 8 nothing of it reaches the X server,
# though it covers the client area; on Windows it shows. Sets foreign_drawn
# to 1 or 0. It also shows that such a child leaves the host in front, as the
# preview must.
foreign_drawn=""
control_child() {
  local dir="$out/control/host" host child stats
  start_host host "$dir" || return 1
  need "the host did not become the foreground window" wait_until 30 host_in_front "$dir" || return 1
  start_windows child "$dir" "$host_exe" --child-of "$hwnd"
  need "the control child does not cover the host's client area" wait_until 60 covered "$dir" || return 1
  sleep 1
  need "the control child took the foreground or the keyboard" host_keeps_front "$dir" || return 1
  read -r ox oy <<<"$origin"
  grab "$out/control-pane.png" || return 1
  stats=$("$check" picture "$out/control-pane.png" "$ox" "$oy" 152 112) || return 1
  echo "control: $stats" >>"$log"
  # All red when wine draws it.
  if [ "${stats%% nonblack*}" = "colours 1" ] \
      && [ "$("$check" pixel "$out/control-pane.png" $((ox + 76)) $((oy + 56)))" = ff0000 ]; then
    foreign_drawn=1
  else
    foreign_drawn=0
    echo "NOTE: under wine a child window of another process draws nothing on screen (a plain Win32 one"
    echo "      neither), so the preview's pixels in the host are not checked here; on Windows they show."
  fi
  host_command "$dir" destroy
  need "the control child did not end with its host" wait_end "$child" 30
}

# /p HWND: embedded in the host, covering its client area, drawing rings
# where wine shows a foreign child's drawing at all (control_child).
# Leaves "preview" and "host" running.
preview_in_host() {
  local folder=$1
  use_app "$folder"
  start_host host "$out/$folder/host" || return 1
  need "the host did not become the foreground window" wait_until 30 host_in_front "$out/$folder/host" || return 1
  start_windows preview "$app" "$app/Calyte.scr" /p "$hwnd"
  need "\"2F\" did not become true" wait_until 60 flag_is "$app" 2F true || return 1
  need "the preview does not cover the host's client area" wait_until 60 covered "$out/$folder/host" || return 1
  read -r ox oy <<<"$origin"
  if [ "$foreign_drawn" = 1 ]; then
    need "the host's client area shows no rings" wait_until 30 eval \
      'grab "$out/$folder-pane.png" && shows_rings "$out/$folder-pane.png" "$ox" "$oy" 152 112' || return 1
  fi
  # Shown and drawing for a while: whatever its showing activates has happened.
  sleep 1
  if ! host_keeps_front "$out/$folder/host"; then
    reason="the preview took the foreground or the keyboard, or is no WS_CHILD window: $(grep -e '^host' \
      -e '^child' -e '^foreground' -e '^focus' <<<"$answer" | tr '\n' ' ')"
    return 1
  fi
  need "the preview ended by itself" running "$preview"
}

preview_destroyed() {
  preview_in_host "$1" || return 1
  host_command "$out/$1/host" destroy
  need "destroying the host window did not end the preview" wait_end "$preview" 30 || return 1
  need "it ended with status $ended" test "$ended" -eq 0 || return 1
  need "\"2F\" is not false after" flag_is "$app" 2F false
}

preview_syscommand() {
  local answer
  preview_in_host preview-syscommand || return 1
  answer=$(host_answer "$out/preview-syscommand/host" syscommand)
  need "the host could not send WM_SYSCOMMAND ($answer)" test "$answer" = "sent 1" || return 1
  need "WM_SYSCOMMAND did not end the preview" wait_end "$preview" 30 || return 1
  need "it ended with status $ended" test "$ended" -eq 0 || return 1
  need "\"2F\" is not false after" flag_is "$app" 2F false
}

# The preview gives way at its next poll to a full-screen run or a dialog
# started beside it, from the same folder.
preview_gives_way() {
  local folder=$1 other t0
  shift
  preview_in_host "$folder" || return 1
  start_windows other "$app" "$app/Calyte.scr" "$@"
  need "the other run did not set its flag" wait_until 60 eval 'flag_is "$app" 1F true || flag_is "$app" 3F true' || return 1
  t0=$SECONDS
  need "the preview did not give way" wait_end "$preview" 30 || return 1
  echo "preview gave way $((SECONDS - t0)) s after the flag" >>"$log"
  need "it ended with status $ended" test "$ended" -eq 0 || return 1
  need "the other run ended before the preview" running "$other" || return 1
  need "\"2F\" is not false after" flag_is "$app" 2F false || return 1
  # End the other run as a user would; a click, since the host may still be
  # wine's active window.
  if [ "$1" = /s ]; then
    need "no window covers the screen" wait_until 60 covers_screen || return 1
    need "the screen does not move" wait_until 30 moving "$folder-saver" || return 1
    xdotool click 1
  else
    need "no dialog window appeared" wait_until 60 find_dialog || return 1
    need "the dialog's preview does not move" wait_until 30 moving "$folder-dialog" || return 1
    point_at_dialog
    sleep 0.3
    xdotool key Escape
  fi
  wait_end "$other" 30 || grab "$out/$folder-not-ended.png"
  need "the other run did not end" test "$ended" -ne 255 || return 1
  need "the other run ended with status $ended" test "$ended" -eq 0
}

# A handle that is missing, 0, not a number or names no window: the preview
# ends at once with status 0 and "2F" false.
preview_no_host() {
  local pid
  new_app "preview-no-host-$1"
  shift
  start_windows pid "$app" "$app/Calyte.scr" /p "$@"
  need "it did not end" wait_end "$pid" 60 || return 1
  need "it ended with status $ended" test "$ended" -eq 0 || return 1
  need "\"2F\" is not false after" flag_is "$app" 2F false
}
dead_handle() {
  local host
  start_host host "$out/dead-host" || return 1
  host_command "$out/dead-host" quit
  need "the host did not quit" wait_end "$host" 30 || return 1
  dead_hwnd=$hwnd
}

# The settings file as the Windows program left it after a full-screen run,
# a preview and a dialog: [General], CRLF line ends, Wave and all three flags;
# the Linux build reads it back.
windows_file_on_linux() {
  local file="$out/shared/app/Calyte.ini" lines crlf linux_dir pid
  need "no settings file" test -f "$file" || return 1
  cp "$file" "$out/windows-written.ini"
  need "the first line is not [General]" test "$(head -n1 "$file")" = $'[General]\r' || return 1
  lines=$(wc -l <"$file")
  crlf=$(grep -c $'\r$' "$file")
  need "$crlf of $lines lines end with CRLF" test "$lines" -eq 5 -a "$crlf" -eq "$lines" || return 1
  need "not Wave=3 and all flags false: $("$check" settings "$file")" \
    test "$("$check" settings "$file")" = "Wave=3 1F=0 2F=0 3F=0" || return 1
  # The Linux program itself: its dialog starts from the stored 3, so Right
  # then Return stores 4.
  linux_dir="$out/linux/app"
  rm -rf "$out/linux" && mkdir -p "$linux_dir" && cp "$linux_scr" "$file" "$linux_dir/"
  start_linux pid "$linux_dir" "$linux_dir/Calyte.scr" /c
  need "the Linux dialog did not set \"3F\"" wait_until 30 flag_is "$linux_dir" 3F true || return 1
  local xid
  # The program is timeout's child.
  need "the Linux dialog did not appear" wait_until 30 eval \
    'xid=$(xdotool search --onlyvisible --pid "$(pgrep -P "$pid" | head -n1)" 2>/dev/null | head -n1); [ -n "$xid" ]' \
    || return 1
  # Qt on X11 takes keys once it has the input focus.
  xdotool windowfocus --sync "$xid" >>"$log" 2>&1
  sleep 0.5
  xdotool key --delay 300 Right Return
  need "the Linux dialog did not end" wait_end "$pid" 30 || return 1
  need "the Linux dialog ended with status $ended" test "$ended" -eq 0 || return 1
  need "the Linux dialog stored Wave=$(stored "$linux_dir" Wave), not 4" flag_is "$linux_dir" Wave 4
}

# A "1F" left true by a killed Linux full-screen run makes the Windows
# preview close at its first poll, about a second after it started.
linux_flag_on_windows() {
  local dir="$out/linux-1f" pid t0
  rm -rf "$dir" && mkdir -p "$dir" && cp "$linux_scr" "$dir/"
  start_linux pid "$dir" "$dir/Calyte.scr" /s
  need "the Linux run did not set \"1F\"" wait_until 30 flag_is "$dir" 1F true || return 1
  # The program itself, timeout's child: killing timeout would leave it
  # running, full screen and taking the keys of the scenarios after.
  kill -KILL $(pgrep -P "$pid") 2>/dev/null
  wait "$pid" 2>/dev/null
  need "the killed Linux run did not leave \"1F\" true" flag_is "$dir" 1F true || return 1
  new_app linux-1f-preview
  cp "$dir/Calyte.ini" "$app/Calyte.ini"
  start_host host "$out/linux-1f-preview/host" || return 1
  start_windows preview "$app" "$app/Calyte.scr" /p "$hwnd"
  need "\"2F\" did not become true" wait_until 60 flag_is "$app" 2F true || return 1
  t0=$SECONDS
  need "the preview did not close at its poll" wait_end "$preview" 30 || return 1
  echo "preview closed $((SECONDS - t0)) s after writing 2F" >>"$log"
  need "it ended with status $ended" test "$ended" -eq 0
}

# The other way: "Wave" as the Linux program wrote it gives the Windows
# dialog's count (Right then Return stores one more).
linux_wave_on_windows() {
  local file="$out/linux/app/Calyte.ini"
  need "no file from the Linux dialog" test -f "$file" || return 1
  cp "$file" "$out/linux-written.ini"
  new_app linux-wave
  cp "$file" "$app/Calyte.ini"
  dialog linux-wave "Right Return" 5 /c
}

# --- Settings writes that fail ----------------------------------------------

# How long the program makes a failed settings write again while a window is
# shown, and once every window is gone, from its source, and what the timings
# below allow beyond them for wine's own unevenness.
write_retry_ms=$(sed -n 's/.*kWriteRetryMs = \([0-9]*\);.*/\1/p' "$src/view/QtWaves.h")
final_retry_ms=$(sed -n 's/.*kFinalWriteRetryMs = \([0-9]*\);.*/\1/p' "$src/view/QtWaves.h")
slack_ms=150
stored_ini=$'[General]\r\nWave=2\r\n'
ini_unchanged() { cmp -s "$1/Calyte.ini" <(printf '%s' "$stored_ini"); }

now_ms() {
  local us=${EPOCHREALTIME/./}
  echo $((10#$us / 1000))
}

# A reader of ours holds FILE open from now on (on Windows no write can then
# replace it), until release_file.
hold_file() {
  held=$out/$2-reader.txt
  rm -f "$held"
  start_windows reader "$out/$2" "$reader_exe" "$(winpath "$1")" "$(winpath "$held")"
  need "the reader did not open the settings file" wait_until 60 test -s "$held"
}
release_file() {
  rm -f "$held"
  need "the reader did not let go" wait_end "$reader" 30
}

# Makes FOLDER refuse new files, its files still writable: its mode for a
# user, the immutable attribute for root (whom the mode does not stop).
# stop_all lets go of it. Fails with 77 where this cannot be set up.
refusing=""
refuse_new_files() {
  local dir=$1
  if [ "$(id -u)" -eq 0 ]; then
    chattr +i "$dir" 2>>"$log" || { reason="root cannot make a folder refuse new files here (chattr +i)"; return 77; }
  else
    chmod a-w "$dir" || return 1
  fi
  refusing=$dir
  need "the folder still takes new files" eval '! touch "$dir/probe" 2>/dev/null' || return 1
  need "the settings file is not writable" eval ': >>"$dir/Calyte.ini"'
}
accept_new_files() {
  [ -n "$refusing" ] || return 0
  chattr -i "$refusing" 2>/dev/null
  chmod u+w "$refusing" 2>/dev/null
  refusing=""
}

# Waits for the end of a run whose closing input went at T0 (ms): sets
# gone_ms (no window of the program is viewable any more) and end_ms (the
# process has ended), both from T0, and "ended" to its status.
time_end() {
  local pid=$1 t0=$2 deadline=$((SECONDS + 60))
  gone_ms="" end_ms=""
  while [ $SECONDS -lt $deadline ]; do
    [ -n "$gone_ms" ] || [ -n "$(program_windows)" ] || gone_ms=$(($(now_ms) - t0))
    if ! running "$pid"; then
      end_ms=$(($(now_ms) - t0))
      gone_ms=${gone_ms:-$end_ms}
      wait "$pid"
      ended=$?
      echo "-- ended with $ended, windows gone after $gone_ms ms, ended after $end_ms ms: ${what[$pid]}" >>"$log"
      return 0
    fi
    sleep 0.02
  done
  return 1
}

# A full-screen run on every screen, from a stored count of 2, that a key
# ends; with "held" a reader holds the settings file open throughout, so that
# every write of the run fails. Sets gone_ms and end_ms.
timed_saver() {
  local folder=$1 pid t0
  new_app "$folder" "$stored_ini"
  if [ "$2" = held ]; then hold_file "$app/Calyte.ini" "$folder" || return 1; fi
  start_windows pid "$app" "$app/Calyte.scr" /s
  # xwininfo gives a window at the right edge as WxH-0+Y.
  need "not every screen is covered" wait_until 60 eval \
    '[ "$(program_windows | grep -c " ${screen_w}x${screen_h}[+-]")" -eq "$screens" ]' || return 1
  need "the screens do not move" wait_until 30 moving "$folder" || return 1
  t0=$(now_ms)
  xdotool key a
  need "a key did not end it" time_end "$pid" "$t0" || return 1
  need "it ended with status $ended" test "$ended" -eq 0 || return 1
  [ "$2" != held ] || release_file
}

# The dialog, from a stored count of 2: Right, then Return at T0. With
# "held" a reader holds the settings file open throughout, with "held3s" from
# before Return until 3 s after it; with "refusing" the folder refuses new
# files while the file stays writable. Sets gone_ms and end_ms.
timed_dialog() {
  local folder=$1 pid t0 releaser=""
  new_app "$folder" "$stored_ini"
  case $2 in
    held | held3s) hold_file "$app/Calyte.ini" "$folder" || return 1 ;;
    refusing) refuse_new_files "$app" || return $? ;;
  esac
  start_windows pid "$app" "$app/Calyte.scr" /c
  need "no dialog window appeared" wait_until 60 find_dialog || return 1
  need "the dialog's preview does not move" wait_until 30 moving "dialog-$folder" || return 1
  point_at_dialog
  sleep 0.3
  # Held as long as the other scenarios hold their keys: a key pressed only
  # for a moment can miss the dialog.
  xdotool key --delay 300 Right
  sleep 0.5
  t0=$(now_ms)
  xdotool key --delay 300 Return
  if [ "$2" = held3s ]; then
    local delay=$((t0 + 3000 - $(now_ms)))
    (sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"; rm -f "$held") &
    releaser=$!
  fi
  need "Return did not end the dialog" time_end "$pid" "$t0" || return 1
  [ -z "$releaser" ] || wait "$releaser"
  need "it ended with status $ended" test "$ended" -eq 0 || return 1
  case $2 in held | held3s) release_file ;; esac
}

# A run with the settings file held or its folder refusing against the same
# run without: its last window may go at most GONE ms later, its process end
# at most END ms later, each with the slack on top.
within() {
  local what=$1 free_gone=$2 free_end=$3 gone=$4 end=$5
  echo "    after $what: windows gone $gone_ms ms (normally $free_gone ms), process ended $end_ms ms" \
    "(normally $free_end ms); allowed: $gone ms and $end ms + $slack_ms ms"
  need "the last window went $((gone_ms - free_gone)) ms later than normally" \
    test $((gone_ms - free_gone)) -le $((gone + slack_ms)) || return 1
  need "the process ended $((end_ms - free_end)) ms later than normally" \
    test $((end_ms - free_end)) -le $((end + slack_ms))
}

# A reader that holds the settings file open all the while: a key still ends
# a full-screen run on every screen about as soon as without it. Every window
# is gone before the first writes "1F" on its way out; then the writes of the
# way out are made again, together, for their budget, and are lost.
saver_beside_reader() {
  local free_gone free_end
  need "no retry times found in view/QtWaves.h" test -n "$write_retry_ms" -a -n "$final_retry_ms" || return 1
  timed_saver saver-free free || return 1
  need "\"1F\" is not false after the run without the reader" flag_is "$app" 1F false || return 1
  free_gone=$gone_ms free_end=$end_ms
  timed_saver saver-held held || return 1
  need "the settings file changed though the reader held it" ini_unchanged "$app" || return 1
  within "the key" "$free_gone" "$free_end" 0 "$final_retry_ms"
}

dialog_free_gone=""
dialog_free_end=""
dialog_free() {
  need "no retry times found in view/QtWaves.h" test -n "$write_retry_ms" -a -n "$final_retry_ms" || return 1
  timed_dialog dialog-free free || return 1
  need "\"Wave\" is $(stored "$app" Wave), not 3" flag_is "$app" Wave 3 || return 1
  need "\"3F\" is not false after" flag_is "$app" 3F false || return 1
  dialog_free_gone=$gone_ms dialog_free_end=$end_ms
  echo "    after Return: dialog gone $gone_ms ms, process ended $end_ms ms"
}
# A reader that holds the settings file open all the while: OK's write,
# while the dialog is still shown, waits at most its short budget; the
# dialog's "3F" on its way out, with the count, its long one; both are lost.
dialog_beside_reader() {
  need "no timing of the dialog without the reader" test -n "$dialog_free_gone" || return 1
  timed_dialog dialog-held held || return 1
  need "the settings file changed though the reader held it" ini_unchanged "$app" || return 1
  within Return "$dialog_free_gone" "$dialog_free_end" "$write_retry_ms" $((write_retry_ms + final_retry_ms))
}
# A reader that holds the settings file from before Return until 3 s after:
# the dialog still goes at once, and the count chosen with OK is stored with
# "3F" once the reader lets go.
dialog_reader_for_3s() {
  need "no timing of the dialog without the reader" test -n "$dialog_free_gone" || return 1
  timed_dialog dialog-held3s held3s || return 1
  need "\"Wave\" is $(stored "$app" Wave), not 3" flag_is "$app" Wave 3 || return 1
  need "\"3F\" is not false after" flag_is "$app" 3F false || return 1
  need "the process ended after $end_ms ms, before the reader let go" test "$end_ms" -ge 3000 || return 1
  within Return "$dialog_free_gone" "$dialog_free_end" "$write_retry_ms" 3000
}
# A writable file in a folder that refuses new files can never be written:
# OK stores nothing and the dialog ends at once, no write made again.
dialog_refusing_folder() {
  need "no timing of the dialog in a writable folder" test -n "$dialog_free_gone" || return 1
  timed_dialog dialog-refusing refusing || return $?
  need "the settings file changed" ini_unchanged "$app" || return 1
  within Return "$dialog_free_gone" "$dialog_free_end" 0 0
}

echo "wine $(wine --version 2>/dev/null), $screens screen(s) of ${screen_w}x${screen_h}" >>"$log"
xdotool mousemove $((screen_w / 2)) $((screen_h / 2))

on_more_screens() {
  scenario "/s on $screens screens, a reader holding the settings file: a key ends it about as soon as without" \
    saver_beside_reader
}

on_one_screen() {
  scenario "SPI probe: another process sees the announced state" probe_sees_other_process
  # One folder for a full-screen run, a preview and a dialog in turn: its
  # settings file is then read on Linux.
  new_app shared
  scenario "/s: full screen, moving rings, 1F and SPI while it runs, a key ends it" saver_key shared /s
  scenario "/S: the same" saver_key saver-upper /S
  scenario "/s: a click ends it" saver_click
  scenario "/s: eleven moves do not end it, the twelfth does" saver_moves
  scenario "dialog, no argument: Right, Return stores Wave=3" dialog dialog-none "Right Return" 3
  scenario "dialog /c: Right, Return stores Wave=3" dialog dialog-c "Right Return" 3 /c
  scenario "dialog /c: Right, Escape stores nothing" dialog dialog-escape "Right Escape" 2 /c
  scenario "control: a plain Win32 child of another process covers the host's client area, the host stays in front" control_child
  scenario "/p HWND: embedded, covers the client area, ends on WM_DESTROY" preview_destroyed shared
  scenario "dialog /c:1234: Right, Return stores Wave=3" dialog shared "Right Return" 3 /c:1234
  cp "$out/dialog-shared-b.png" "$out/dialog.png" 2>/dev/null
  scenario "/p HWND: ends on WM_SYSCOMMAND" preview_syscommand
  scenario "/p HWND: gives way to /s" preview_gives_way preview-saver /s
  scenario "/p HWND: gives way to the dialog" preview_gives_way preview-dialog /c
  scenario "/p without a handle ends at once" preview_no_host missing
  scenario "/p 0 ends at once" preview_no_host zero 0
  scenario "/p abc ends at once" preview_no_host letters abc
  dead_hwnd=""
  dead_handle >>"$log" 2>&1
  scenario "/p with a handle that names no window ends at once" eval \
    'need "no dead handle" test -n "$dead_hwnd" && preview_no_host dead "$dead_hwnd"'
  scenario "settings file: written on Windows, read by the Linux build" windows_file_on_linux
  scenario "settings file: Wave written on Linux sets the Windows dialog's count" linux_wave_on_windows
  scenario "settings file: 1F written on Linux closes the Windows preview at its poll" linux_flag_on_windows
  scenario "dialog /c: Right, Return stores Wave=3, timed" dialog_free
  scenario "dialog /c, a reader holding the settings file: Return ends it about as soon, nothing stored" \
    dialog_beside_reader
  scenario "dialog /c, a reader holding the settings file until 3 s after Return: it ends about as soon, Wave=3 stored" \
    dialog_reader_for_3s
  scenario "dialog /c, a folder that refuses new files: Return ends it at once, nothing stored" dialog_refusing_folder
}

if [ "$screens" -gt 1 ]; then
  on_more_screens
else
  on_one_screen
fi

summary="$passed passed, $failed failed"
[ "$skipped" -eq 0 ] || summary+=", $skipped skipped"
echo "$summary"
[ "$failed" -eq 0 ]
