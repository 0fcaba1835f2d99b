#!/bin/sh
# Builds the HTTP reader fuzzer with clang's libFuzzer and runs it for a bounded time.
# Usage: run_fuzz.sh SOURCE_DIR WORK_DIR [SECONDS]. Skips (exit 77) without clang++.
set -eu
src=$1
work=$2
seconds=${3:-20}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: fuzzer skipped"
  exit 77
fi
mkdir -p "$work/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src/net/include" -I"$src/net/src" \
  "$src/tests/fuzz/http_fuzz.cpp" "$src/net/src/http_client.cpp" \
  $(pkg-config --cflags --libs libavutil) -o "$work/http_fuzz"
# Seeds: a reply head with a boundary, a multipart part, a JPEG, an NVR-E frame.
printf '\000HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=b\r\n\r\n--b\r\nContent-Length: 3\r\n\r\nabc' > "$work/corpus/head"
printf '\005HTTP/1.0 401 No\r\nWWW-Authenticate: Digest realm="r", nonce="n", qop="auth"\r\n\r\n' > "$work/corpus/digest"
printf '\201xx\377\330\377\340\000\004ab\377\332\000\002\001\377\000\377\331' > "$work/corpus/jpeg"
printf '\203\200\000\000\000\000\000\000\000\000\000ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\100\000\000\000\000\000\000\000\000\002hi' > "$work/corpus/nvr"
cd "$work"
exec ./http_fuzz -max_total_time="$seconds" -max_len=8192 -timeout=30 -print_final_stats=1 corpus
