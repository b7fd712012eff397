#!/usr/bin/env bash
# The wine prefix of the windows' tests: `start PREFIX LOCALES` makes it once and starts its
# server, `stop PREFIX` stops the server. Its display driver is wine's null driver, so windows
# are real (messages, sizes, focus, activation, menus and message boxes) without an X display;
# wine reads the driver when the desktop starts, so it is set in a first session and the
# server is started anew. Everything wine prints goes to PREFIX.log: wine's services keep the
# output of the program that started them, and ctest would wait for it until they end.
set -euo pipefail
action=$1 prefix=$2
export WINEPREFIX=$prefix WINEDEBUG=-all
log=$prefix.log

case $action in
  start)
    locales=$3
    if [ ! -e "$locales/ja_JP.UTF-8/LC_CTYPE" ]; then
      mkdir -p "$locales"
      localedef -i ja_JP -f UTF-8 "$locales/ja_JP.UTF-8" >>"$log" 2>&1 || true
    fi
    japanese=(env LOCPATH="$locales" LC_ALL=ja_JP.UTF-8)
    if [ ! -e "$prefix/.tessaly-null-display" ]; then
      mkdir -p "$prefix"
      # No Mono and no Gecko: the tests need neither, and their installers would ask.
      "${japanese[@]}" WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >>"$log" 2>&1
      "${japanese[@]}" wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$log" 2>&1
      "${japanese[@]}" wine reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f >>"$log" 2>&1
      wineserver -w >>"$log" 2>&1
      touch "$prefix/.tessaly-null-display"
    fi
    wineserver -p60 >>"$log" 2>&1  # gone a minute after the last test, should the stop never come
    "${japanese[@]}" wine reg query 'HKCU\Software\Wine\Drivers' /v Graphics >>"$log" 2>&1
    ;;
  stop)
    wineserver -k >>"$log" 2>&1 || true
    ;;
  *)
    echo "usage: $0 start PREFIX LOCALES | stop PREFIX" >&2
    exit 2
    ;;
esac
