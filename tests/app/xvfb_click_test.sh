#!/usr/bin/env bash
# Starts the real executable under Xvfb in a fresh program folder, against a throwaway FTP
# server on 127.0.0.1, and drives it as a user would: a mouse click on "↑ 圧縮・ＵＬ", then, in a
# second start, a click on "↓ ＤＬ・解凍" with the question answered by the keyboard (Return).
#   xvfb_click_test.sh TESSALY_EXECUTABLE
set -euo pipefail
exe=$1
# shellcheck source=x_session.sh
source "$(dirname "$0")/x_session.sh"
x_begin tessaly-xvfb  # also the UTF-8 locale: lhasa and the server see UTF-8 names

# A display of our own.
x_require Xvfb xdotool lhasa /usr/bin/python3
x_start_xvfb 640x480

# The server.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/server/htdocs"
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -w -d "$work/server" -u clicker -P pw-of-the-test \
  >"$work/server.log" 2>&1 & pids+=($!)
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done

# A fresh program folder and a target with one file newer than the marker.
mkdir -p "$work/program" "$work/data/sub"
cp "$exe" "$work/program/tessaly"
echo "changed" > "$work/data/sub/changed.txt"
echo "unchanged" > "$work/data/unchanged.txt"
touch -d '2 hours ago' "$work/data/unchanged.txt"
printf '\r\n' > "$work/program/checkfile.txt"; touch -d '1 hour ago' "$work/program/checkfile.txt"
printf '%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n' "127.0.0.1:$port" clicker pw-of-the-test /htdocs alll.lzh \
  "$work/program/alll.lzh" > "$work/program/ftp.txt"
printf '%s\r\n' "$work/data/" > "$work/program/backuplist.txt"

wait_exit() {  # waits up to 60 s for process $1 to end
  for _ in $(seq 600); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

# Upload: "↑ 圧縮・ＵＬ" is the main window's upper button.
"$work/program/tessaly" & app=$!; pids+=($app)
main=$(x_wait_window Tessaly) || fail "the main window did not appear"
sleep 0.5
xdotool mousemove --window "$main" 50 20 click 1
wait_exit $app || fail "the upload run did not end the program"
[ -f "$work/server/htdocs/alll.lzh" ] || fail "no archive on the server"
listing=$(lhasa l "$work/server/htdocs/alll.lzh")
echo "$listing" | grep -q "data/sub/changed.txt" || fail "the archive lacks the changed file: $listing"
echo "$listing" | grep -q "unchanged.txt" && fail "the archive holds an unchanged file: $listing"

# Download: "↓ ＤＬ・解凍" is the lower button; the question is answered with Return (Yes).
rm -f "$work/program/alll.lzh"
"$work/program/tessaly" & app=$!; pids+=($app)
main=$(x_wait_window Tessaly) || fail "the main window did not appear"
sleep 0.5
xdotool mousemove --window "$main" 50 60 click 1
box=$(x_wait_window Tessaly "$main") || fail "the question did not appear"
sleep 0.3
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key Return
wait_exit $app || fail "the download run did not end the program"
got=$(cat "$work/program/alll/$(echo "$work" | sed 's|^/||')/data/sub/changed.txt" 2>/dev/null || true)
[ "$got" = "changed" ] || fail "the downloaded archive was not unpacked beside it"
[ "$(od -An -c "$work/program/checkfile.txt" | tr -d ' ')" = '\r\n' ] || fail "the marker is not CR LF"
echo "PASS: upload and download by mouse and keyboard"
