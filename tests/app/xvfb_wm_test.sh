#!/usr/bin/env bash
# Starts the real executable under Xvfb with openbox, each time in a fresh program folder, closes
# its windows by the window manager's close (what a click on the close box does), and checks
# that the main window, whenever it is back, has its designed outer size of 1890 x 1650 twips
# frame included (126 x 110 pixels at 96 dpi) and lies wholly on the screen, in its middle:
#   - both data files present: at start, and after the settings window and the target list
#     window, each opened from the right-click menu, are closed by their close box;
#   - first start without ftp.txt: the settings window closed by its close box comes back, and
#     once it is saved the main window stays;
#   - the same for the target list window without backuplist.txt, closed by its close box
#     again once the file exists.
# Closing the main window by its close box ends the program.
#   xvfb_wm_test.sh TESSALY_EXECUTABLE
set -euo pipefail
exe=$1
# shellcheck source=x_session.sh
source "$(dirname "$0")/x_session.sh"
x_begin tessaly-wm
x_require Xvfb openbox wmctrl xdotool xwininfo xprop
screenW=800 screenH=600
outerW=126 outerH=110
x_start_xvfb "${screenW}x${screenH}"
x_start_openbox "$work/openbox.log"

# start NAME [ftp] [list]: starts the program from a fresh folder NAME holding the data files
# named; sets dir and app.
start() {
  dir=$work/$1
  shift
  mkdir -p "$dir"
  cp "$exe" "$dir/tessaly"
  for file in "$@"; do
    case $file in
      ftp) printf 'ftp.example.com\r\nuser\r\npassword\r\n/htdocs\r\nalll.lzh\r\n%s\r\n' \
             "$dir/alll.lzh" > "$dir/ftp.txt" ;;
      list) printf '%s\r\n' "$work/" > "$dir/backuplist.txt" ;;
    esac
  done
  "$dir/tessaly" >"$dir/output.log" 2>&1 &
  app=$!
  pids+=("$app")
}

# check_main ID WHEN: window ID is framed by the window manager, at the designed outer size,
# wholly on the screen and in its middle, and stays so. The frame comes after the window is
# mapped: wait for it.
check_main() {
  local frame="" left top width height extents
  for _ in $(seq 50); do
    frame=$(x_frame "$1") || fail "$2: the main window is gone"
    extents=$(x_frame_extents "$1")
    read -r left top width height <<<"$frame"
    if [ "$extents" != "0 0 0 0" ] && [ "$width" = $outerW ] && [ "$height" = $outerH ] &&
       [ "$left" -ge 0 ] && [ "$top" -ge 0 ] &&
       [ $((left + width)) -le $screenW ] && [ $((top + height)) -le $screenH ] &&
       [ "$left" = $(((screenW - width) / 2)) ] && [ "$top" = $(((screenH - height) / 2)) ]; then
      sleep 0.3
      if [ "$(x_frame "$1")" = "$frame" ]; then
        echo "ok - $2: outer $width x $height at $left,$top"
        return 0
      fi
    fi
    sleep 0.1
  done
  fail "$2: the main window's frame (left top width height) is $frame, frame extents $extents;" \
    "expected $outerW x $outerH in the middle of the $screenW x $screenH screen"
}

# close_by_wm ID: asks the window manager to close window ID, as its close box does.
close_by_wm() { wmctrl -i -c "$1"; }

# answer_yes: answers the question box that is opening with Return (Yes).
answer_yes() {
  local box
  box=$(x_wait_window Tessaly "${1:-none}") || fail "the question did not appear"
  xdotool windowactivate --sync "$box" 2>/dev/null || true
  xdotool key Return
  x_wait_hidden "$box" || fail "the question did not close"
}

# end_by_close_box ID: closing the main window by its close box ends the program.
end_by_close_box() {
  close_by_wm "$1"
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || return 0; sleep 0.1; done
  fail "closing the main window by its close box did not end the program"
}

# wait_file PATH: the program writes PATH within 10 s (it saves once the question is answered).
wait_file() {
  for _ in $(seq 100); do [ -f "$1" ] && return 0; sleep 0.1; done
  return 1
}

# No main window may be shown: used while the activation check keeps a window open.
no_main_shown() {
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name '^Tessaly$' >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "$1: the main window is shown"
}

# Both data files: the main window at start and after each window's close box.
start both ftp list
main=$(x_wait_window Tessaly) || fail "the main window did not appear"
check_main "$main" "start with both data files"
for item in 設定 ターゲットリスト; do
  xdotool mousemove --window "$main" 40 20 click 3
  sleep 0.5
  if [ "$item" = 設定 ]; then xdotool key Down Return; else xdotool key Down Down Return; fi
  window=$(x_wait_window "$item") || fail "the menu did not open $item"
  x_wait_hidden "$main" || fail "the main window stays shown beside $item"
  close_by_wm "$window"
  x_wait_window Tessaly >/dev/null || fail "closing $item did not bring the main window back"
  check_main "$main" "$item closed by its close box"
done
end_by_close_box "$main"

# First start without ftp.txt: the settings window comes back after its close box; saved, the
# main window stays.
start no-settings list
settings=$(x_wait_window 設定) || fail "the settings window did not open at first start"
close_by_wm "$settings"
again=$(x_wait_window 設定 "$settings") || fail "the settings window did not open again"
no_main_shown "settings window open again"
# 保存 (Command1) lies at 3360, 2160 twips in the client area.
sleep 0.5
xdotool mousemove --window "$again" 250 160 click 1
answer_yes
wait_file "$dir/ftp.txt" || fail "saving the settings wrote no ftp.txt"
main=$(x_wait_window Tessaly) || fail "saving the settings did not bring the main window back"
check_main "$main" "first start, settings closed by its close box, opened again and saved"
end_by_close_box "$main"

# Without backuplist.txt: the target list window comes back after its close box; once the file
# exists (a list is saved only with an entry, which takes a drop), its close box brings back
# the main window, which stays.
start no-list ftp
list=$(x_wait_window ターゲットリスト) || fail "the target list window did not open"
close_by_wm "$list"
again=$(x_wait_window ターゲットリスト "$list") || fail "the target list window did not open again"
no_main_shown "target list window open again"
printf '%s\r\n' "$work/" > "$dir/backuplist.txt"
close_by_wm "$again"
main=$(x_wait_window Tessaly) || fail "closing the target list did not bring the main window back"
check_main "$main" "target list closed by its close box twice"
end_by_close_box "$main"
echo "PASS: the main window keeps its outer size and stays on the screen under a window manager"
