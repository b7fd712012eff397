#!/bin/bash
# Times the updated-file collection against `find TREE -type f -newer MARKER` on the same tree
# in the same run, at four shares of newer files (1 in 2, 1 in 10, 1 in 100, none), on all the
# cores this shell may use and pinned to two (taskset -c 0,1), and prints the ratios of time
# and of memory. Both tools are pinned alike; rounds alternate between them. A core that other
# work keeps busy slows the collection's second thread more than find's only one: the line at
# the end shows the load, and PIN_CORES=5,6 pins to two other cores.
# Usage: bench/scan/run.sh [BUILD_DIR] [ROUNDS] [TOP]
#   BUILD_DIR  a configured build folder (default: build in this checkout)
#   ROUNDS     timed rounds of each tool per row, after one warm-up round (default 9)
#   TOP        top folders of the tree; 10 gives 10,000 folders and 100,000 files (default 10)
# SCAN_BENCH=/path/to/tessaly_scan_bench times another build of the collection (a before/after).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${1:-$repo/build}
rounds=${2:-9}
top=${3:-10}

if [[ -n "${SCAN_BENCH:-}" ]]; then
  bench=$SCAN_BENCH
else
  cmake --build "$build" --target tessaly_scan_bench >/dev/null
  bench=$build/bench/scan/tessaly_scan_bench
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-scan-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/tree
marker=$work/checkfile.txt
export LC_ALL=C.UTF-8
pinCores=${PIN_CORES:-0,1}

pin=()
# Runs a command (pinned as $pin says) with its standard output to $1;
# prints "<wall microseconds> <max RSS kB>".
measure() {
  local out=$1 start end
  shift
  start=$(date +%s%N)
  "${pin[@]}" /usr/bin/time -f "%M" -o "$work/rss" "$@" >"$out"
  end=$(date +%s%N)
  echo "$(((end - start) / 1000)) $(cat "$work/rss")"
}
ours() { measure "$work/ours.stats" "$bench" "$tree/" "$marker" "$work/ours.txt"; }
theirs() { measure "$work/find.txt" find "$tree" -type f -newer "$marker"; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
stat_of() { awk -v k="$1" '$1 == k {print $2}' "$work/ours.stats"; }

read -r _ idleRss < <(measure /dev/null "$bench" --idle)
loadBefore=$(cut -d' ' -f1 /proc/loadavg)
printf '%-8s %-5s %7s %9s %9s %6s %11s %11s %6s %6s\n' share cores paths "ours ms" "find ms" time \
  "peak heap" "paths text" heap RSS
for every in 2 10 100 0; do
  /usr/bin/python3 "$here/make_tree.py" "$work" "$every" "$top" >"$work/tree.txt"
  for cores in all "$pinCores"; do
    if [[ $cores == all ]]; then pin=(); else pin=(taskset -c "$cores"); fi
    ours >/dev/null
    theirs >/dev/null
    oursTimes=() findTimes=()
    for ((i = 0; i < rounds; i++)); do
      read -r t r < <(ours); oursTimes+=("$t"); oursRss=$r
      read -r t _ < <(theirs); findTimes+=("$t")
    done
    if ! cmp -s <(sort "$work/ours.txt") <(sort "$work/find.txt"); then
      echo "MISMATCH at 1 in $every: the collection and find found different files" >&2
      exit 1
    fi
    oursUs=$(median "${oursTimes[@]}")
    findUs=$(median "${findTimes[@]}")
    text=$(stat_of text_bytes)
    heap=$(stat_of peak_heap_bytes)
    share=$([[ $every == 0 ]] && echo none || echo "1 in $every")
    awk -v s="$share" -v c="$cores" -v p="$(stat_of paths)" -v o="$oursUs" -v f="$findUs" \
      -v h="$heap" -v t="$text" -v r="$oursRss" -v i="$idleRss" 'BEGIN {
        heap = t > 0 ? sprintf("%6.2f", h / t) : "   n/a"
        rss = t > 0 ? sprintf("%6.2f", (r - i) * 1024 / t) : "   n/a"
        printf "%-8s %-5s %7d %9.1f %9.1f %6.2f %9.1f kB %8.1f kB %s %s\n",
          s, c, p, o / 1000, f / 1000, o / f, h / 1024, t / 1024, heap, rss }'
  done
done
echo "$(sed 's/, [0-9]* newer.*//' "$work/tree.txt"); $rounds rounds, medians; $(nproc) cores usable;" \
  "load average $loadBefore before, $(cut -d' ' -f1 /proc/loadavg) after"
echo "time: ours / find (wall, whole process). heap: peak live heap of the collection / the"
echo "returned paths as text (one path and a newline each, as find prints them). RSS: (max RSS"
echo "less an idle run's $idleRss kB) / the same text."
