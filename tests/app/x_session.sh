# Shared by the shell tests and scripts that drive the real program under Xvfb: a display of
# their own, a window manager, windows found by title, and the frame a window manager drew.
# Source it after `set -euo pipefail` and call x_begin first.

# x_begin NAME: makes the folder $work (/tmp/NAME-XXXXXX) and the array pids, whose processes an
# exit trap ends before it removes $work, and sets the environment the program starts in: Qt on
# X11 at 96 dpi, a config and a runtime folder of its own, the UTF-8 locale the tools need.
x_begin() {
  work=$(mktemp -d "/tmp/$1-XXXXXX")
  pids=()
  trap x_end EXIT
  mkdir -m 700 "$work/runtime"
  export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb QT_FONT_DPI=96 XDG_CONFIG_HOME=$work/config \
    XDG_RUNTIME_DIR=$work/runtime
}

x_end() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

# fail MESSAGE: ends the script with MESSAGE and the last lines of each log in $work.
fail() {
  local log
  echo "FAIL: $*" >&2
  for log in "$work"/*.log "$work"/*/*.log; do
    [ -s "$log" ] && { echo "--- ${log#"$work"/}:"; tail -n 20 "$log"; } >&2
  done
  exit 1
}

# x_require TOOL...: fails, naming the first missing tool, unless every TOOL is on PATH.
x_require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null ||
      { echo "$tool is missing: scripts/setup --test installs it" >&2; return 1; }
  done
}

# x_start_xvfb WIDTHxHEIGHT: starts Xvfb on a display that is free and exports DISPLAY once the
# server accepts clients. The server picks the number itself (-displayfd): it skips every
# number whose lock file or socket exists, abstract sockets of other chroots included, and
# binds the one it reports, so runs side by side never share a display.
x_start_xvfb() {
  local size=$1 answer server number=""
  answer=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$answer" >/dev/null 2>&1 &
  server=$!
  pids+=("$server")
  for _ in $(seq 200); do
    number=$(sed -n '1{/^[0-9][0-9]*$/p}' "$answer")
    [ -n "$number" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$answer"
  [ -n "$number" ] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=:$number
}

# x_start_openbox LOG: starts openbox on $DISPLAY, its output to LOG, and waits until it
# manages windows.
x_start_openbox() {
  openbox --sm-disable >"$1" 2>&1 &
  pids+=("$!")
  for _ in $(seq 200); do
    wmctrl -m >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "openbox did not start: $(cat "$1")" >&2
  return 1
}

# x_wait_window TITLE [OTHER_THAN]: waits up to 10 s for a visible window titled exactly TITLE
# (other than the window OTHER_THAN) and prints its id.
x_wait_window() {
  local id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -vx "${2:-none}" | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# x_wait_hidden ID: waits up to 10 s until window ID is no longer shown (unmapped or gone).
x_wait_hidden() {
  for _ in $(seq 100); do
    xwininfo -id "$1" 2>/dev/null | grep -q IsViewable || return 0
    sleep 0.1
  done
  return 1
}

# x_frame_extents ID: prints "LEFT RIGHT TOP BOTTOM", the widths of the frame the window manager
# drew around window ID as it publishes them (_NET_FRAME_EXTENTS); "0 0 0 0" without one.
x_frame_extents() {
  local extents
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null || true)
  if [[ $extents =~ =\ *([0-9]+),\ *([0-9]+),\ *([0-9]+),\ *([0-9]+) ]]; then
    echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]} ${BASH_REMATCH[3]} ${BASH_REMATCH[4]}"
  else
    echo "0 0 0 0"
  fi
}

# x_frame ID: prints "LEFT TOP WIDTH HEIGHT" of window ID with its frame, on the screen.
x_frame() {
  local info x y w h l r t b
  info=$(xwininfo -id "$1" 2>/dev/null) || return 1
  x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
  y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
  w=$(awk '/^ *Width:/ {print $2}' <<<"$info")
  h=$(awk '/^ *Height:/ {print $2}' <<<"$info")
  read -r l r t b <<<"$(x_frame_extents "$1")"
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}
