#!/usr/bin/env bash
# tessaly-lha.exe under wine against independent LHA tools on the Linux side.
#   lha_oracles.sh TOOL.exe FIXTURES WORK
# 1. wine tessaly-lha.exe builds an archive of a tree with Japanese names; lhasa, 7zz and bsdtar
#    test it and read it back, each as it reads names stored in code page 932.
# 2. wine tessaly-lha.exe extracts the archives jlha made (tests/archiver/fixtures: every method and
#    header level we read), and copies of them made hostile (names leading outside, a link, damaged
#    data) with the same safety as on Linux: nothing outside the target, no file for a damaged member,
#    a non-zero exit.
# Runs with the wine prefix and the Japanese locale of scripts/test-windows (ANSI code page 932).
set -euo pipefail
tool=$1 fixtures=$2 work=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# Every Linux tool runs with a UTF-8 locale of its own; wine's programs with the Japanese one.
lin() { env LC_ALL=C.UTF-8 "$@"; }
lha() { wine "$tool" "$@"; }
# Wine's drive Z: is the Linux root.
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
# A crash under wine can exit 0: what wine prints for one counts as a failure.
crashed() { grep -q 'Unhandled' "$1"; }
# The exact bytes of a file's content, compared with an expected text.
same() { [ -f "$1" ] && [ "$(lin od -An -c "$1")" = "$(printf '%s' "$2" | lin od -An -c)" ]; }

rm -rf "$work"
mkdir -p "$work"
cd "$work"

# --- 1. The Windows build's archive, read by the oracles -------------------------------------
mkdir -p src/表 src/日本語フォルダ
printf 'plain ascii\n' > src/ascii.txt
printf 'sjis second byte 5C\n' > src/表/ソフト.txt
lin seq 1 20000 > src/日本語フォルダ/データ.txt   # compressible: -lh7- really runs
printf 'not in 932\n' > src/한글.txt
: > src/empty.txt
# build ARCHIVE FILE...: wine tessaly-lha.exe packs the files (below src/) with the program's switches.
build() {
  local archive=$1
  shift
  for f in "$@"; do printf '%s\r\n' "$(winpath "$PWD/src/$f")"; done > "$archive.list"
  if ! lha u -a1 -r2 -x -x1 -l1 -jp1 -o2 "$(winpath "$PWD/$archive")" "$(winpath "$PWD/src")\\" \
      "@$(winpath "$PWD/$archive.list")" >"$archive.log" 2>&1 || crashed "$archive.log"; then
    cat "$archive.log" >&2
    fail "wine tessaly-lha.exe u $archive"
  fi
}
fits=(ascii.txt 表/ソフト.txt 日本語フォルダ/データ.txt empty.txt)
build a.lzh "${fits[@]}" 한글.txt
# bsdtar reads an archive's names in one charset and stops at the first it cannot convert: it
# gets the names that fit 932 and the one that does not in archives of their own.
build fits.lzh "${fits[@]}"
build utf8.lzh 한글.txt

# What each member's content is, by its name as written on Linux (UTF-8).
declare -A content=(
  [ascii.txt]=$'plain ascii\n'
  [表/ソフト.txt]=$'sjis second byte 5C\n'
  [日本語フォルダ/データ.txt]="$(lin seq 1 20000)"$'\n'
  [한글.txt]=$'not in 932\n'
  [empty.txt]=''
)
cp932() { printf '%s' "$1" | lin iconv -f UTF-8 -t CP932; }
# Checks that folder $1 holds, under the names `name_of` gives, each member's content.
check_tree() {
  local oracle=$1 dir=$2 name
  for n in "${!content[@]}"; do
    name=$("$3" "$n")
    same "$dir/$name" "${content[$n]}" || fail "$oracle: $n not extracted as $(printf '%q' "$name")"
  done
  local count
  count=$(find "$dir" -type f | wc -l)
  [ "$count" -eq "${#content[@]}" ] || fail "$oracle: $count files, not ${#content[@]}"
}
# The name on the Linux side when the tool keeps the stored bytes as they are: names that fit
# 932 are in 932, the others UTF-8.
raw_name() { case $1 in 한글.txt) printf '%s' "$1" ;; *) cp932 "$1" ;; esac; }
# 7zz reads the stored bytes as they are too, but takes every 0x5C byte for a folder separator,
# so the second byte of 表 (95 5C) and ソ (83 5C) splits a name there.
sevenzip_name() { raw_name "$1" | lin tr '\\' '/'; }
utf8_name() { printf '%s' "$1"; }

if [ -f a.lzh ]; then
  # lhasa: no code page conversion; 0x5C is no separator on Linux.
  lin lhasa t a.lzh >lhasa-t.log 2>&1 || fail "lhasa t: $(cat lhasa-t.log)"
  mkdir lhasa && (cd lhasa && lin lhasa x ../a.lzh >/dev/null 2>&1) || fail "lhasa x"
  check_tree lhasa lhasa raw_name
  # 7zz
  lin 7zz t a.lzh >7zz-t.log 2>&1 || fail "7zz t: $(cat 7zz-t.log)"
  lin 7zz x -o7zz a.lzh >/dev/null 2>&1 || fail "7zz x"
  check_tree 7zz 7zz sevenzip_name
  # bsdtar decodes names in the locale's charset (UTF-8) unless told the archive's: with
  # hdrcharset=CP932 the names in 932 come out right, by default the UTF-8 one does.
  mkdir bsdtar-cp932 bsdtar-utf8
  lin bsdtar --options lha:hdrcharset=CP932 -tf fits.lzh > bsdtar-cp932.list 2>bsdtar.err || fail "bsdtar -tf (CP932): $(cat bsdtar.err)"
  for n in "${fits[@]}"; do
    grep -qxF "$n" bsdtar-cp932.list || fail "bsdtar (CP932) does not list $n"
  done
  lin bsdtar --options lha:hdrcharset=CP932 -xf fits.lzh -C bsdtar-cp932 || fail "bsdtar -xf (CP932)"
  for n in "${fits[@]}"; do
    same "bsdtar-cp932/$n" "${content[$n]}" || fail "bsdtar (CP932): $n"
  done
  lin bsdtar -xf utf8.lzh -C bsdtar-utf8 || fail "bsdtar -xf utf8.lzh"
  same bsdtar-utf8/한글.txt "${content[한글.txt]}" || fail "bsdtar: 한글.txt"
  [ "$(find bsdtar-cp932 bsdtar-utf8 -type f | wc -l)" -eq 5 ] || fail "bsdtar: not 5 files"
  # And our own listing under wine names every member as it was given.
  lha l "$(winpath "$PWD/a.lzh")" > own.list 2>&1 || fail "wine tessaly-lha.exe l"
  for n in "${!content[@]}"; do grep -qF " $n" own.list || fail "own listing lacks $n"; done
  if grep -q '?' own.list; then fail "own listing has a ?"; fi
fi

# --- 2. jlha's archives, extracted under wine -------------------------------------------------
numbers="$(lin seq 1 5000)"$'\n'
for f in level0_lh5 level1_lh6 level2_lh7 level2_stored lh1_level0 lh4_level1 lzs_level0 lz5_level0 lz4_level1 level3_lh5; do
  mkdir -p "x/$f"
  lha x -c "$(winpath "$fixtures/$f.lzh")" "$(winpath "$PWD/x/$f")\\" >"x/$f.log" 2>&1 && ! crashed "x/$f.log" ||
    fail "extract $f: $(cat "x/$f.log")"
  same "x/$f/hello.txt" $'hello, world\n' || fail "$f: hello.txt"
  same "x/$f/docs/numbers.txt" "$numbers" || fail "$f: docs/numbers.txt"
done
for f in level1_sjis level2_sjis; do
  mkdir -p "x/$f"
  lha x -c "$(winpath "$fixtures/$f.lzh")" "$(winpath "$PWD/x/$f")\\" >"x/$f.log" 2>&1 && ! crashed "x/$f.log" ||
    fail "extract $f: $(cat "x/$f.log")"
  same "x/$f/表/ソフト.txt" $'sjis\n' || fail "$f: 表/ソフト.txt (names in 932 decoded, 0x5C no separator)"
done
# An archive and a target whose own paths are Japanese and outside 932 reach the tool whole.
mkdir -p "x/日本語 한/出力"
cp "$fixtures/level2_sjis.lzh" "x/日本語 한/保存.lzh"
lha x -c "$(winpath "$PWD/x/日本語 한/保存.lzh")" "$(winpath "$PWD/x/日本語 한/出力")\\" >x/paths.log 2>&1 &&
  ! crashed x/paths.log || fail "extract with Japanese paths: $(cat x/paths.log)"
same "x/日本語 한/出力/表/ソフト.txt" $'sjis\n' || fail "Japanese paths: 表/ソフト.txt"

# Hostile copies of jlha's archives (python3 patches names and data and fixes the checksums).
/usr/bin/python3 - "$fixtures" hostile <<'EOF'
import os, struct, sys
src, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)

def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc

def level0_renamed(archive, old, new):
    # The first member's name, same length; the level-0 checksum is the sum of the header bytes.
    b = bytearray(archive)
    assert len(old) == len(new) and b[22:22 + len(old)] == old
    b[22:22 + len(new)] = new
    b[1] = sum(b[2:2 + b[0]]) & 0xFF
    return bytes(b)

def level2_members(archive):
    pos, members = 0, []
    while pos < len(archive) and archive[pos] != 0:
        size = struct.unpack_from('<H', archive, pos)[0]
        packed = struct.unpack_from('<I', archive, pos + 7)[0]
        members.append((archive[pos:pos + size], archive[pos + size:pos + size + packed]))
        pos += size + packed
    return members

def level2_header(header, name, mode=None):
    # Rebuilds a level-2 header with a new file name (and, for a link, a Unix mode and no data),
    # its size and CRC anew.
    exts, p = [], 24
    n = struct.unpack_from('<H', header, p)[0]; p += 2
    while n:
        exts.append((header[p], header[p + 1:p + n - 2])); p += n - 2
        n = struct.unpack_from('<H', header, p)[0]; p += 2
    exts = [(t, d) for t, d in exts if t not in (1, 2, 0x50)] + [(1, name)]
    if mode is not None:
        exts.append((0x50, struct.pack('<H', mode)))
    body = bytearray(header[:24])
    if mode is not None:
        struct.pack_into('<II', body, 7, 0, 0)
    for t, d in exts:
        body += struct.pack('<H', len(d) + 3) + bytes([t]) + (b'\0\0' if t == 0 else d)
    body += b'\0\0'
    struct.pack_into('<H', body, 0, len(body))
    crc_at = 24 + 2 + 1  # the CRC extension comes first
    struct.pack_into('<H', body, crc_at, crc16(body))
    return bytes(body)

l0 = open(os.path.join(src, 'level0_lh5.lzh'), 'rb').read()
for what, name in [('dotdot', b'..\\ev.txt'), ('absolute', b'/escp.txt'), ('drive', b'C:\\sc.txt')]:
    open(os.path.join(out, what + '.lzh'), 'wb').write(level0_renamed(l0, b'hello.txt', name))

l2 = open(os.path.join(src, 'level2_lh7.lzh'), 'rb').read()
(h1, d1), (h2, d2) = level2_members(l2)
def write(what, members, end=b'\0'):
    open(os.path.join(out, what + '.lzh'), 'wb').write(b''.join(h + d for h, d in members) + end)
write('link', [(level2_header(h1, b'ln|../..', 0o120777), b''), (h2, d2)])
write('link-abs', [(level2_header(h1, b'ln|/etc', 0o120777), b''), (h2, d2)])
flipped = bytearray(d2); flipped[len(flipped) // 2] ^= 0x40
write('flipped', [(h1, d1), (h2, bytes(flipped))])
write('truncated', [(h1, d1), (h2, d2[:len(d2) // 2])], end=b'')
EOF

# Each case: the archive, the name that must not appear anywhere outside the target, and the
# member that must still be extracted.
hostile() {
  local what=$1 escaped=$2 good=$3 good_text=$4
  local box=$PWD/box-$what
  mkdir -p "$box/out/docs"
  # A damaged docs/numbers.txt must leave the older file of that name as it was.
  [ "$good" = docs/numbers.txt ] || printf 'old content\n' > "$box/out/docs/numbers.txt"
  if lha x -c "$(winpath "$PWD/hostile/$what.lzh")" "$(winpath "$box/out")\\" >"$box.log" 2>&1; then
    fail "$what: exit 0"
  fi
  crashed "$box.log" && fail "$what: crashed"
  [ -s "$box.log" ] || fail "$what: no reason given"
  # Where "..", "/" and "C:" lead from the target: the box, the root (Z:) and wine's drive C:.
  if [ -n "$escaped" ] && [ -n "$(find "$box" / "$WINEPREFIX/drive_c" -maxdepth 1 -name "$escaped" 2>/dev/null)" ]; then
    fail "$what: $escaped written outside the target"
  fi
  [ -z "$(find "$box/out" -type l)" ] || fail "$what: a link was made"
  [ -z "$(find "$box/out" -name '*.tessaly-*')" ] || fail "$what: a part file was left"
  same "$box/out/$good" "$good_text" || fail "$what: $good not extracted"
}
hostile dotdot ev.txt docs/numbers.txt "$numbers"
hostile absolute escp.txt docs/numbers.txt "$numbers"
hostile drive sc.txt docs/numbers.txt "$numbers"
hostile link '' docs/numbers.txt "$numbers"
hostile link-abs '' docs/numbers.txt "$numbers"
# A damaged member leaves no file: the older file of its name stays as it was.
hostile flipped '' hello.txt $'hello, world\n'
hostile truncated '' hello.txt $'hello, world\n'
for what in flipped truncated; do
  same "box-$what/out/docs/numbers.txt" $'old content\n' || fail "$what: the older docs/numbers.txt changed"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "all oracle checks passed"
