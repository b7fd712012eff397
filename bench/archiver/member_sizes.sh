#!/bin/bash
# Packed member bytes of two archives of the same files, compared by the members' original
# size (under 2 KB, 2-8 KB, 8-32 KB, 32-128 KB, 128-512 KB, over 512 KB), from lhasa's listings:
# where on the size scale one archiver gains or loses against the other. Folders are left out;
# members are matched by name.
# Usage: bench/archiver/member_sizes.sh OURS.lzh PEER.lzh
set -euo pipefail
list() {
  lhasa v "$1" | python3 -c '
import re, sys
for line in sys.stdin:
    m = re.match(r"^\S+\s+(?:\S+\s+)?(\d+)\s+(\d+)\s+\S+%\s+(-l\w\w-)\s+\S+\s+\S+\s+\S+\s+\S+\s+(.*)$", line.rstrip("\n"))
    if m and m.group(3) != "-lhd-":
        print(m.group(4) + "\t" + m.group(1) + "\t" + m.group(2))
' | LC_ALL=C sort
}
LC_ALL=C join -t $'\t' <(list "$1") <(list "$2") | awk -F'\t' '
  { s = $3
    b = s < 2048 ? "1 <2K" : s < 8192 ? "2 2-8K" : s < 32768 ? "3 8-32K" : s < 131072 ? "4 32-128K" : s < 524288 ? "5 128-512K" : "6 >512K"
    n[b]++; raw[b] += s; o[b] += $2; p[b] += $4; O += $2; P += $4 }
  END { printf "%-12s %6s %12s %12s %12s %8s\n", "size", "files", "bytes", "ours", "peer", "ours/peer"
        for (b in n) printf "%s %-12s %6d %12d %12d %12d %8.4f\n", substr(b, 1, 1), substr(b, 3), n[b], raw[b], o[b], p[b], o[b] / p[b] | "sort | cut -c3-"
        close("sort | cut -c3-")
        printf "%-12s %6s %12s %12d %12d %8.4f\n", "all", "", "", O, P, O / P }'
