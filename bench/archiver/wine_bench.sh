#!/bin/bash
# The Windows archiver under wine against the Linux build, on the same corpus in the same run:
#   bench/archiver/wine_bench.sh LINUX_TESSALY_LHA WINDOWS_TESSALY_LHA_EXE [WORK_DIR]
# The corpus: /usr/share/doc without its .gz files (text, about 3,000 files) and the twelve
# largest shared libraries below 6 MB from /usr/lib/x86_64-linux-gnu. Both builds pack it with the
# program's switches, on all cores and pinned to two (taskset -c 0,1); the archives are compared
# byte for byte. RUNS=n takes the best of n timings. Wine runs in the prefix and with the Japanese
# locale that scripts/test-windows made beside the executable's build (build-windows/); its server
# is stopped at the end. Asserts nothing.
set -euo pipefail
linux=$(readlink -f "$1")
windows=$(readlink -f "$2")
work=${3:-$(mktemp -d /tmp/lha-wine-bench-XXXXXX)}
runs=${RUNS:-1}
build=$(dirname "$(dirname "$windows")")
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix} WINEDEBUG=-all
japanese=(env LOCPATH="$build/locale" LC_ALL=ja_JP.UTF-8)
mkdir -p "$work"
cd "$work"
export LC_ALL=C.UTF-8
libs=/usr/lib/x86_64-linux-gnu

now() { date +%s.%N; }
# best COMMAND...: the shortest wall time of $runs runs, in seconds (the archive is made anew)
best() {
  local b="" t0 t1 d
  for _ in $(seq "$runs"); do
    rm -f out.lzh
    t0=$(now); "$@" >/dev/null 2>&1; t1=$(now)
    d=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$d < $b" | bc -l)" = 1 ]; then b=$d; fi
  done
  echo "$b"
}
ratio() { echo "scale=2; $1 / $2" | bc -l; }
fmt() { printf '%.2f' "$1"; }
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

if [ ! -d corpus ]; then
  echo "building the corpus in $work/corpus"
  mkdir -p corpus/doc corpus/lib
  (cd /usr/share/doc && find . -type f ! -name '*.gz' -exec cp --parents --preserve=timestamps -t "$work/corpus/doc/" {} +)
  find "$libs" -maxdepth 1 -name '*.so*' -type f -size -6M -printf '%s %p\n' | sort -rn | head -12 |
    while read -r _ path; do cp --preserve=timestamps "$path" corpus/lib/; done
  chmod -R u+rw,go+r corpus
fi
echo "corpus: $(find corpus -type f | wc -l) files, $(($(du -sb corpus | cut -f1) / 1000000)) MB"
find "$work/corpus" -type f | sort | awk '{ if ($0 ~ /[ ,]/) printf "\"%s\"\r\n", $0; else printf "%s\r\n", $0 }' > linux.list
find "$work/corpus" -type f | sort | sed 's|/|\\|g; s|^|Z:|' |
  awk '{ if ($0 ~ /[ ,]/) printf "\"%s\"\r\n", $0; else printf "%s\r\n", $0 }' > windows.list

switches=(-a1 -r2 -x -x1 -l1 -jp1 -o2)
on_linux() { "$@" "$linux" u "${switches[@]}" out.lzh "$work/corpus/" @"$work/linux.list"; }
on_wine() {
  "$@" "${japanese[@]}" wine "$windows" u "${switches[@]}" "$(winpath "$work/out.lzh")" "$(winpath "$work/corpus")\\" \
    @"$(winpath "$work/windows.list")"
}
# The server and its services start with a first program whose output goes to a file (they
# would keep a pipe open); the timings then measure the archiver alone.
trap 'wineserver -k 2>/dev/null || true' EXIT
wineserver -p
"${japanese[@]}" wine cmd /c exit >wine-start.log 2>&1 || true

t_linux=$(best on_linux); cp out.lzh linux.lzh
t_wine=$(best on_wine); cp out.lzh wine.lzh
t_linux2=$(best on_linux taskset -c 0,1)
t_wine2=$(best on_wine taskset -c 0,1)
# Windows keeps no permission bits, so the Unix modes (extension 0x50) may differ, and with them
# the header CRCs: the comparison says whether anything else does.
same=$(/usr/bin/python3 - linux.lzh wine.lzh <<'PY'
import struct, sys
def members(path):
    b = open(path, 'rb').read()
    pos, out = 0, []
    while pos < len(b) and b[pos] != 0:
        size, packed = struct.unpack_from('<H', b, pos)[0], struct.unpack_from('<I', b, pos + 7)[0]
        h = bytearray(b[pos:pos + size])
        modes, p = [], 24
        n = struct.unpack_from('<H', h, p)[0]; p += 2
        while n:
            if h[p] == 0x00: h[p + 1:p + 3] = b'\0\0'
            if h[p] == 0x50: modes.append(bytes(h[p + 1:p + 3])); h[p + 1:p + 3] = b'\0\0'
            p += n - 2
            n = struct.unpack_from('<H', h, p)[0]; p += 2
        out.append((bytes(h), b[pos + size:pos + size + packed], modes))
        pos += size + packed
    return b, out
(a, ma), (b, mb) = members(sys.argv[1]), members(sys.argv[2])
if a == b:
    print('byte-identical')
elif len(ma) == len(mb) and all(x[:2] == y[:2] for x, y in zip(ma, mb)):
    n = sum(x[2] != y[2] for x, y in zip(ma, mb))
    print(f"identical apart from {n} of {len(ma)} members' Unix modes (and those headers' CRCs)")
else:
    print('DIFFERENT')
PY
)

echo
echo "archive: Linux $(stat -c %s linux.lzh) bytes, wine $(stat -c %s wine.lzh) bytes: $same"
echo "all cores ($(nproc)): Linux $(fmt "$t_linux") s, wine $(fmt "$t_wine") s, wine / Linux $(ratio "$t_wine" "$t_linux")"
echo "two cores (taskset -c 0,1): Linux $(fmt "$t_linux2") s, wine $(fmt "$t_wine2") s, wine / Linux $(ratio "$t_wine2" "$t_linux2")"
