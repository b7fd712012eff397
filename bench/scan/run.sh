#!/bin/bash
# Times the updated-file collection against `find TREE -type f -newer MARKER` on the same tree
# in the same run and prints both, with the ratios of time and memory.
# Usage: bench/scan/run.sh [BUILD_DIR] [NEWER_EVERY] [ROUNDS]
#   BUILD_DIR    a configured build folder (default: build-scan beside this checkout's src)
#   NEWER_EVERY  every n-th file is newer than the marker (default 2)
#   ROUNDS       timed rounds of each tool after one warm-up round (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${1:-$repo/build-scan}
newerEvery=${2:-2}
rounds=${3:-5}

cmake --build "$build" --target tessaly_scan_bench >/dev/null
bench=$build/bench/scan/tessaly_scan_bench
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-scan-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 "$here/make_tree.py" "$work" "$newerEvery"
tree=$work/tree
marker=$work/checkfile.txt

# Runs a command under /usr/bin/time; prints "<wall seconds> <max RSS kB>".
measure() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 )) $(cat "$work/rss")"
}

ours() { "$bench" "$tree/" "$marker" "$work/ours.txt" >"$work/ours.stats"; }
theirs() { find "$tree" -type f -newer "$marker" >"$work/find.txt"; }
export -f ours theirs
export bench tree marker work

# One warm-up round each, so both meet the same warm caches.
measure bash -c ours >/dev/null
measure bash -c theirs >/dev/null
oursTimes=() findTimes=()
for ((i = 0; i < rounds; i++)); do
  read -r t r < <(measure bash -c ours); oursTimes+=("$t"); oursRss=$r
  read -r t r < <(measure bash -c theirs); findTimes+=("$t"); findRss=$r
done
read -r _ idleRss < <(measure "$bench" --idle)

if ! cmp -s <(sort "$work/ours.txt") <(sort "$work/find.txt"); then
  echo "MISMATCH: the collection and find found different files" >&2
  exit 1
fi

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
oursUs=$(median "${oursTimes[@]}")
findUs=$(median "${findTimes[@]}")
textBytes=$(awk '/^text_bytes/ {print $2}' "$work/ours.stats")
peakHeap=$(awk '/^peak_heap_bytes/ {print $2}' "$work/ours.stats")
paths=$(awk '/^paths/ {print $2}' "$work/ours.stats")

echo "collected paths:            $paths (same set as find)"
echo "path list as text:          $textBytes bytes"
echo "wall time, median of $rounds:    ours ${oursUs} us, find ${findUs} us"
awk -v o="$oursUs" -v f="$findUs" 'BEGIN {printf "time ratio ours/find:       %.2f (target <= 1.5)\n", o / f}'
echo "peak heap of the collection: $peakHeap bytes"
awk -v h="$peakHeap" -v t="$textBytes" 'BEGIN {printf "heap ratio peak/text:       %.2f (target <= 2)\n", h / t}'
echo "max RSS:                    ours ${oursRss} kB, idle run ${idleRss} kB, find ${findRss} kB"
awk -v o="$oursRss" -v i="$idleRss" -v t="$textBytes" \
  'BEGIN {printf "RSS ratio (ours-idle)/text: %.2f\n", (o - i) * 1024 / t}'
