#!/bin/bash
# Size and build time of our -lh7- archives against jlha's, on three corpora built from what is on
# this machine, all measured in this run:
#   text      /usr/share/doc without its .gz files (about 3,000 files, 65 MB)
#   binaries  the programs in /usr/bin below 12 MB (about 800 files, 220 MB)
#   mixed     a working folder: C and C++ headers, Python sources and byte code, icons (PNG and
#             SVG), and four shared libraries (about 12,000 files, 136 MB)
# Usage: bench/archiver/corpora_bench.sh TESSALY_LHA [WORK_DIR]
#   RUNS=n    takes the best of n timings (the machine may be busy with other work)
#   BIG_MB=n  also packs one file of n MB (the corpora end to end, repeated) on one core and on
#             all, against jlha, with the peak memory of each
# Our build runs pinned to 1, 2 and 4 cores (taskset) and on all of them; jlha runs unpinned (it
# spreads over several cores by itself) and pinned to the same two cores. Asserts nothing.
set -euo pipefail
ours=$(readlink -f "$1")
work=${2:-$(mktemp -d /tmp/lha-corpora-XXXXXX)}
runs=${RUNS:-1}
mkdir -p "$work"
work=$(readlink -f "$work")
cd "$work"
export LC_ALL=C.UTF-8
cores=$(nproc)

now() { date +%s.%N; }
# best COMMAND...: the shortest wall time of $runs runs, in seconds
best() {
  local b="" t0 t1 d
  for _ in $(seq "$runs"); do
    t0=$(now); "$@" >/dev/null 2>&1; t1=$(now)
    d=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$d < $b" | bc -l)" = 1 ]; then b=$d; fi
  done
  echo "$b"
}
ratio() { echo "scale=3; $1 / $2" | bc -l; }
fmt() { printf '%.2f' "$1"; }

# copy FIND_ROOT DEST FIND_ARGS...: copies the regular files find selects, keeping the folders
copy() {
  local root=$1 dest=$2
  shift 2
  (cd "$root" && find . "$@" -type f -print0 | xargs -0 cp --parents --preserve=timestamps -t "$dest")
}

build_corpora() {
  mkdir -p corpora/text corpora/binaries corpora/mixed/include corpora/mixed/python corpora/mixed/icons corpora/mixed/lib
  copy /usr/share/doc "$work/corpora/text" ! -name '*.gz'
  copy /usr/bin "$work/corpora/binaries" -size -12M
  for d in c++ linux x86_64-linux-gnu llvm-14; do
    mkdir -p "corpora/mixed/include/$d"
    copy "/usr/include/$d" "$work/corpora/mixed/include/$d"
  done
  copy /usr/lib/python3.11 "$work/corpora/mixed/python"
  copy /usr/share/icons "$work/corpora/mixed/icons"
  find /usr/lib/x86_64-linux-gnu -maxdepth 1 -name '*.so*' -type f -size -6M -printf '%s %p\n' | sort -rn | head -4 |
    while read -r _ path; do cp --preserve=timestamps "$path" corpora/mixed/lib/; done
}
[ -d corpora ] || { echo "building the corpora in $work/corpora"; build_corpora; }

# packed ARCHIVE: the members' data bytes, headers left out (lhasa's total)
packed() { lhasa v "$1" | awk '$1 == "Total" { print $4 }'; }

echo "archive bytes, then the members' data alone (jlha also writes a member per folder)"
printf '%-9s %6s %6s %12s %12s %8s   %12s %12s %8s\n' corpus files MB ours jlha "ours/jlha" "ours data" "jlha data" ratio
declare -A t1 t2 t4 tall tj tj2 same
tot_ours=0 tot_jlha=0 dtot_ours=0 dtot_jlha=0
for c in text binaries mixed; do
  dir=$work/corpora/$c
  find "$dir" -type f | sort | awk '{ if ($0 ~ /[ ,]/) printf "\"%s\"\r\n", $0; else printf "%s\r\n", $0 }' > "$c.list"
  build() { rm -f "$work/$c-$1.lzh"; "${@:2}" "$ours" u -a1 -r2 -x1 -l1 -o2 "$work/$c-$1.lzh" "$dir/" @"$work/$c.list"; }
  t1[$c]=$(best build 1 taskset -c 0 env)
  t2[$c]=$(best build 2 taskset -c 0,1 env)
  t4[$c]=$(best build 4 taskset -c 0-3 env)
  tall[$c]=$(best build all env)
  same[$c]=identical
  for n in 2 4 all; do cmp -s "$c-1.lzh" "$c-$n.lzh" || same[$c]=DIFFERENT; done
  jlha_build() { rm -f "$work/$c-jlha.lzh"; (cd "$dir" && shopt -s dotglob && "$@" jlha a2o7q "$work/$c-jlha.lzh" *); }
  tj[$c]=$(best jlha_build env)
  tj2[$c]=$(best jlha_build taskset -c 0,1)
  s_ours=$(stat -c %s "$c-all.lzh"); s_jlha=$(stat -c %s "$c-jlha.lzh")
  d_ours=$(packed "$c-all.lzh"); d_jlha=$(packed "$c-jlha.lzh")
  tot_ours=$((tot_ours + s_ours)); tot_jlha=$((tot_jlha + s_jlha))
  dtot_ours=$((dtot_ours + d_ours)); dtot_jlha=$((dtot_jlha + d_jlha))
  printf '%-9s %6d %6d %12d %12d %8s   %12d %12d %8s\n' "$c" "$(wc -l < "$c.list")" \
    "$(($(du -sb "$dir" | cut -f1) / 1000000))" "$s_ours" "$s_jlha" "$(ratio "$s_ours" "$s_jlha")" \
    "$d_ours" "$d_jlha" "$(ratio "$d_ours" "$d_jlha")"
done
printf '%-9s %26s %12d %8s   %12d %12d %8s\n' all "$tot_ours" "$tot_jlha" "$(ratio "$tot_ours" "$tot_jlha")" \
  "$dtot_ours" "$dtot_jlha" "$(ratio "$dtot_ours" "$dtot_jlha")"
echo "(goal: ours/jlha <= 0.95, aim 0.93)"

echo
echo "build time in seconds (best of $runs); ratios are ours / jlha unpinned"
printf '%-9s %7s %7s %7s %7s %7s %7s   %7s %7s %7s %7s  %s\n' corpus 1core 2cores 4cores "all$cores" jlha "jlha@2" \
  "1/j" "2/j" "4/j" "all/j" "bytes for 1, 2, 4, all"
for c in text binaries mixed; do
  printf '%-9s %7s %7s %7s %7s %7s %7s   %7s %7s %7s %7s  %s\n' "$c" "$(fmt "${t1[$c]}")" "$(fmt "${t2[$c]}")" \
    "$(fmt "${t4[$c]}")" "$(fmt "${tall[$c]}")" "$(fmt "${tj[$c]}")" "$(fmt "${tj2[$c]}")" \
    "$(ratio "${t1[$c]}" "${tj[$c]}")" "$(ratio "${t2[$c]}" "${tj[$c]}")" "$(ratio "${t4[$c]}" "${tj[$c]}")" \
    "$(ratio "${tall[$c]}" "${tj[$c]}")" "${same[$c]}"
done
echo "(goals: all cores <= 0.2 of jlha's time; two cores <= 1)"

[ -n "${BIG_MB:-}" ] || exit 0
echo
echo "== one file of $BIG_MB MB"
mkdir -p big
if [ "$(stat -c %s big/big.bin 2>/dev/null || echo 0)" != "$((BIG_MB * 1000000))" ]; then
  while :; do find corpora -type f -print0 | sort -z | xargs -0 cat || break; done 2>/dev/null | head -c "$((BIG_MB * 1000000))" > big/big.bin
fi
printf '%s\r\n' "$work/big/big.bin" > big.list
# bigbuild NAME JP COMMAND...: packs the big file with -jpJP under COMMAND (taskset, env)
bigbuild() {
  rm -f "$work/big-$1.lzh"
  /usr/bin/time -f %M -o "$work/big-$1.rss" "${@:3}" "$ours" u -a1 -r2 -x1 -l1 "-jp$2" -o2 "$work/big-$1.lzh" "$work/big/" @"$work/big.list"
}
tb1=$(best bigbuild 1 0 taskset -c 0 env)
tball=$(best bigbuild all 1 env)
cmp -s big-1.lzh big-all.lzh && bigsame=identical || bigsame=DIFFERENT
tbj=$(best bash -c "rm -f '$work/big-jlha.lzh'; cd '$work/big' && /usr/bin/time -f %M -o '$work/big-jlha.rss' jlha a2o7q '$work/big-jlha.lzh' big.bin")
printf 'ours one core (-jp0) %.2f s (%s KB peak), all cores %.2f s (%s KB peak): %.2fx faster, archives %s\n' \
  "$tb1" "$(cat big-1.rss)" "$tball" "$(cat big-all.rss)" "$(echo "$tb1 / $tball" | bc -l)" "$bigsame"
printf 'jlha %.2f s (%s KB peak); sizes: ours %d, jlha %d, ours/jlha %s\n' "$tbj" "$(cat big-jlha.rss)" \
  "$(stat -c %s big-all.lzh)" "$(stat -c %s big-jlha.lzh)" "$(ratio "$(stat -c %s big-all.lzh)" "$(stat -c %s big-jlha.lzh)")"
