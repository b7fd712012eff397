#!/bin/sh
# Builds the codec benchmark in build-codec and runs it over a corpus: a tar of C headers from
# /usr/include, the headers right in /usr/include as separate small files, and two large shared
# libraries. Usage: bench/archiver/codec/run_codec_bench.sh [more sets]
set -e
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$root/build-codec
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
# bench/archiver/CMakeLists.txt may not add this folder yet: build the tool straight from here.
cmake --build "$build" --target archiver_codec_test_util > /dev/null
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
tar -cf "$corpus/include.tar" -C /usr/include c++ linux 2> /dev/null || true
ls /usr/include/*.h > "$corpus/small.list"
c++ -std=c++20 -O2 -I"$root/src" -I"$root/tests/archiver/codec" "$root/bench/archiver/codec/codec_bench.cpp" \
  "$build/tests/archiver/codec/libarchiver_codec_test_util.a" "$build/src/archiver/codec/libtessaly_lha_codec.a" \
  -o "$corpus/archiver_codec_bench"
"$corpus/archiver_codec_bench" "$corpus/include.tar" "@$corpus/small.list" "$@" \
  /usr/lib/x86_64-linux-gnu/libclang-14.so.14.0.6 /usr/lib/x86_64-linux-gnu/libx265.so.199
