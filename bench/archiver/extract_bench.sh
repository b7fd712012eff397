#!/bin/bash
# Extraction of many small files: our archiver against bsdtar and lhasa, all measured in this run
# on the same archive (ours, -lh7-), on all cores and on two (taskset -c 0,1).
#   bench/archiver/extract_bench.sh TESSALY_LHA [WORK_DIR] [FILES]
# The corpus: FILES (default 50,000) files of 0 to 4,000 bytes of text, 100 to a folder, in
# folders two levels deep. Each extraction goes into a fresh empty folder on the work folder's
# file system, after a sync; each time is the best of three runs (wall, user and system
# seconds, from /usr/bin/time). With STRACE=1 it also prints the system calls of one extraction by each tool
# (strace -c -f); with OVERWRITE=1 it also times an extraction over an existing one. Prints
# times and ratios; asserts nothing.
set -euo pipefail
ours=$(readlink -f "$1")
work=${2:-$(mktemp -d /tmp/lha-xbench-XXXXXX)}
count=${3:-50000}
export LC_ALL=C.UTF-8
mkdir -p "$work"
cd "$work"

if [ ! -f "corpus-$count.lzh" ]; then
  echo "building the corpus of $count files in $work/corpus-$count"
  rm -rf "corpus-$count"
  /usr/bin/python3 - "corpus-$count" "$count" <<'EOF'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = [b"alpha", b"beta", b"gamma", b"delta", b"backup", b"folder", b"tessaly", b"\n", b"1234", b"  "]
for i in range(count):
    folder = os.path.join(root, f"d{i // 10000:02d}", f"s{(i // 100) % 100:02d}")
    if i % 100 == 0:
        os.makedirs(folder, exist_ok=True)
    size = rng.choice([0, 10, 100, 300, 1000, 2000, 4000])
    data = bytearray()
    while len(data) < size:
        data += rng.choice(words) + b" "
    with open(os.path.join(folder, f"file{i:05d}.txt"), "wb") as f:
        f.write(bytes(data[:size]))
EOF
  find "$work/corpus-$count" -type f | sort | awk '{ printf "%s\r\n", $0 } END { printf "\r\n" }' > "list-$count.txt"
  "$ours" u -a1 -r2 -x -x1 -l1 -jp1 -o2 "corpus-$count.lzh" "$work/corpus-$count/" @"$work/list-$count.txt" >/dev/null
fi
bytes=$(du -sb "corpus-$count" | cut -f1)
echo "archive: $count files, $((bytes / 1000)) KB of data, $(($(stat -c %s "corpus-$count.lzh") / 1000)) KB packed"

# best CORES TOOL ARGS...: runs the extraction three times into a fresh x-TOOL, prints
# "wall user sys" of the fastest run.
best() {
  local cores=$1 tool=$2 best="" line
  shift 2
  for _ in 1 2 3; do
    rm -rf "$work/x-$tool"; mkdir -p "$work/x-$tool"
    sync  # the previous run's writes go to the disk before this one is timed
    (cd "$work/x-$tool" && taskset -c "$cores" /usr/bin/time -f '%e %U %S' -o "$work/time.txt" "$@" >/dev/null 2>&1)
    line=$(cat "$work/time.txt")
    if [ -z "$best" ] || [ "$(echo "${line%% *} < ${best%% *}" | bc -l)" = 1 ]; then best=$line; fi
  done
  echo "$best"
}
ratio() { echo "scale=2; $1 / $2" | bc -l; }
row() { printf '%-8s wall %6.2f s   user %6.2f s   sys %6.2f s\n' "$1" $2; }
# extraction TOOL [LHASA_SWITCHES]: sets cmd to TOOL's extraction of the archive into the current
# folder (ours into x-ours); lhasa's switches default to xq (xqf overwrites without asking).
extraction() {
  case $1 in
    ours) cmd=("$ours" x -c "$work/corpus-$count.lzh" "$work/x-ours/") ;;
    bsdtar) cmd=(bsdtar -xf "$work/corpus-$count.lzh") ;;
    lhasa) cmd=(lhasa "${2:-xq}" "$work/corpus-$count.lzh") ;;
  esac
}

all=0-$(($(nproc) - 1))
for cores in "$all" 0,1; do
  extraction ours; o=$(best "$cores" ours "${cmd[@]}")
  extraction bsdtar; b=$(best "$cores" bsdtar "${cmd[@]}")
  extraction lhasa; l=$(best "$cores" lhasa "${cmd[@]}")
  echo
  echo "== cores $cores"
  row ours "$o"; row bsdtar "$b"; row lhasa "$l"
  read -r ow _ os <<<"$o"; read -r bw _ bs <<<"$b"; read -r lw _ _ <<<"$l"
  echo "ours / bsdtar wall: $(ratio "$ow" "$bw");  ours / lhasa wall: $(ratio "$ow" "$lw");  ours / bsdtar sys: $(ratio "$os" "$bs")"
done
diff -r "corpus-$count" x-ours >/dev/null && echo "ours extracted the corpus identically" || echo "ours: DIFFERENCES"

# With OVERWRITE=1: the same extraction again over a folder that holds it already (as every
# download after the first does), all cores, one timed run each after an untimed first one.
if [ "${OVERWRITE:-0}" = 1 ]; then
  echo
  echo "== over an existing extraction, cores $all"
  for tool in ours bsdtar lhasa; do
    extraction "$tool" xqf
    rm -rf "$work/x-$tool"; mkdir -p "$work/x-$tool"
    (cd "$work/x-$tool" && "${cmd[@]}" >/dev/null 2>&1)
    sync
    (cd "$work/x-$tool" && /usr/bin/time -f '%e %U %S' -o "$work/time.txt" "${cmd[@]}" >/dev/null 2>&1)
    row "$tool" "$(cat "$work/time.txt")"
  done
fi

if [ "${STRACE:-0}" = 1 ]; then
  for tool in ours bsdtar lhasa; do
    extraction "$tool"
    rm -rf "$work/x-$tool"; mkdir -p "$work/x-$tool"
    echo
    echo "== system calls of $tool (strace -c -f), per file: calls / $count"
    (cd "$work/x-$tool" && strace -c -f -o "$work/strace-$tool.txt" "${cmd[@]}" >/dev/null 2>&1)
    # strace -c columns: % time, seconds, usecs/call, calls, [errors], syscall
    awk -v n="$count" '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" && $4 >= n / 10 {
        printf "  %-14s %8d  %.2f\n", $NF, $4, $4 / n }
      $NF == "total" { printf "  total          %8d  %.2f\n", $4, $4 / n }' "$work/strace-$tool.txt"
  done
fi
