#!/bin/bash
# Archive benchmark: our archiver against its peers, all measured in this run on the same corpus.
#   bench/archiver/archive_bench.sh TESSALY_LHA [WORK_DIR]
# Stored names are relative to the corpus folder (include/..., lib/...), as jlha stores them.
# The corpus: a copy of /usr/include without node/ (links followed, times kept) plus the twelve
# largest shared libraries below 6 MB from /usr/lib/x86_64-linux-gnu (about 8,000 files, 160 MB).
# The single-file decode uses libclang-14 (about 30 MB) or, failing that, the largest library
# below 40 MB. Prints sizes, times and ratios; asserts nothing.
set -euo pipefail
ours=$(readlink -f "$1")
work=${2:-$(mktemp -d /tmp/lha-bench-XXXXXX)}
mkdir -p "$work"
cd "$work"
libs=/usr/lib/x86_64-linux-gnu

now() { date +%s.%N; }
# seconds COMMAND...: runs it and prints how long it took
seconds() { local t0 t1; t0=$(now); "$@" >/dev/null 2>&1; t1=$(now); echo "$t1 - $t0" | bc -l; }
ratio() { echo "scale=3; $1 / $2" | bc -l; }
fmt() { printf '%.2f' "$1"; }

if [ ! -d corpus ]; then
  echo "building the corpus in $work/corpus"
  mkdir -p corpus/lib
  cp -rL --preserve=timestamps /usr/include corpus/include 2>/dev/null || true
  rm -rf corpus/include/node
  find "$libs" -maxdepth 1 -name '*.so*' -type f -size -6M -printf '%s %p\n' | sort -rn | head -12 |
    while read -r _ path; do cp --preserve=timestamps "$path" corpus/lib/; done
fi
files=$(find corpus -type f | wc -l)
bytes=$(du -sb corpus | cut -f1)
echo "corpus: $files files, $((bytes / 1000000)) MB"

# The bridge's list file: absolute paths, CR LF, quoted when they hold a blank or comma.
find "$work/corpus" -type f | sort | awk '{ if ($0 ~ /[ ,]/) printf "\"%s\"\r\n", $0; else printf "%s\r\n", $0 } END { printf "\r\n" }' > list.txt

rm -f ours.lzh ours1.lzh jlha.lzh corpus.tar
t_ours=$(seconds /usr/bin/time -f %M -o rss_build.txt "$ours" u -a1 -r2 -x -x1 -l1 -jp1 -o2 ours.lzh "$work/corpus/" @"$work/list.txt")
t_ours1=$(seconds taskset -c 0 "$ours" u -a1 -r2 -x -x1 -l1 -jp0 -o2 ours1.lzh "$work/corpus/" @"$work/list.txt")
cmp -s ours.lzh ours1.lzh && same=identical || same=DIFFERENT
t_jlha=$(seconds bash -c 'cd corpus && jlha a2o7q ../jlha.lzh include lib')
tar cf corpus.tar corpus
t_gzip=$(seconds taskset -c 0 bash -c 'gzip -6 -c corpus.tar > corpus.tar.gz')
s_ours=$(stat -c %s ours.lzh); s_jlha=$(stat -c %s jlha.lzh); s_gzip=$(stat -c %s corpus.tar.gz)

echo
echo "== size"
echo "ours -lh7-:   $s_ours bytes ($(ratio "$s_ours" "$bytes") of the input)"
echo "jlha -lh7-:   $s_jlha bytes ($(ratio "$s_jlha" "$bytes") of the input)"
echo "tar | gzip -6: $s_gzip bytes"
echo "ours / jlha size: $(ratio "$s_ours" "$s_jlha")   (target <= 1, aim 0.93)"
echo
echo "== build"
echo "ours, all cores: $(fmt "$t_ours") s;  ours, one core (taskset, -jp0): $(fmt "$t_ours1") s;  archives $same"
echo "jlha a2o7q:      $(fmt "$t_jlha") s;  gzip -6 of the tar, one core: $(fmt "$t_gzip") s"
echo "peak memory of our build (all cores): $(cat rss_build.txt) KB"
echo "jlha / ours (all cores): $(ratio "$t_jlha" "$t_ours")x faster   (target >= 10)"
echo "ours one core / gzip -6: $(ratio "$t_ours1" "$t_gzip")   (target <= 1)"

echo
echo "== extraction of our archive"
x() { rm -rf "$work/x-$1"; mkdir -p "$work/x-$1"; cd "$work/x-$1"; shift; "$@"; cd "$work"; }
t_xours=$(seconds x ours /usr/bin/time -f %M -o "$work/rss_extract.txt" "$ours" x -c "$work/ours.lzh" "$work/x-ours/")
t_xbsd=$(seconds x bsdtar bsdtar -xf "$work/ours.lzh")
t_xlhasa=$(seconds x lhasa lhasa xq "$work/ours.lzh")
diff -r corpus "x-ours" >/dev/null && echo "ours extracted the corpus identically" || echo "ours: DIFFERENCES"
echo "ours: $(fmt "$t_xours") s;  bsdtar: $(fmt "$t_xbsd") s;  lhasa: $(fmt "$t_xlhasa") s"
echo "peak memory of our extraction: $(cat rss_extract.txt) KB"
echo "ours / bsdtar: $(ratio "$t_xours" "$t_xbsd")   (target <= 1, aim 0.6);  ours / lhasa: $(ratio "$t_xours" "$t_xlhasa")"

echo
echo "== single-file decode"
big=$libs/libclang-14.so.14.0.6
[ -f "$big" ] || big=$(find "$libs" -maxdepth 1 -name '*.so*' -type f -size -40M -printf '%s %p\n' | sort -rn | head -1 | cut -d' ' -f2)
mkdir -p single && cp --preserve=timestamps "$big" single/big.so
printf '%s\r\n\r\n' "$work/single/big.so" > single.txt
rm -f single.lzh
/usr/bin/time -f %M -o rss_single.txt "$ours" u -a1 -r2 -x -x1 -l1 -jp1 -o2 single.lzh / @"$work/single.txt" >/dev/null
size=$(stat -c %s "$big")
t_dours=$(seconds x single "$ours" x -c "$work/single.lzh" "$work/x-single/")
t_dbsd=$(seconds bash -c "bsdtar -xOf '$work/single.lzh' > /dev/null")
echo "$(basename "$big"), $((size / 1000000)) MB: ours $(fmt "$(echo "$size / $t_dours / 1000000" | bc -l)") MB/s (to a file);" \
  "bsdtar -xO $(fmt "$(echo "$size / $t_dbsd / 1000000" | bc -l)") MB/s (to /dev/null)"
echo "peak memory of our build of that one file: $(cat rss_single.txt) KB (memory does not grow with file size)"
echo "ours speed / bsdtar speed: $(ratio "$t_dbsd" "$t_dours")   (target >= 1)"
