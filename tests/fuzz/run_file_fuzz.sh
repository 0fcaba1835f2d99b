#!/bin/sh
# Builds the recording-file or configuration-file fuzzer with clang's libFuzzer and runs it for
# a bounded time. Usage: run_file_fuzz.sh avi|profile SOURCE_DIR WORK_DIR [SECONDS].
# Skips (exit 77) without clang++.
set -eu
which=$1
src=$2
work=$3
seconds=${4:-20}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: fuzzer skipped"
  exit 77
fi
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
mkdir -p "$work/corpus"
case $which in
avi)
  clang++ $flags -I"$src/recording/include" -I"$src/platform/include" \
    "$src/tests/fuzz/avi_fuzz.cpp" "$src/recording/src/avi_reader.cpp" \
    "$src/recording/src/avi_repair.cpp" "$src/recording/src/avi_writer.cpp" \
    "$src/recording/src/raw_file.cpp" "$src/recording/src/jpeg.cpp" \
    "$src/recording/src/recorded_file_list.cpp" "$src/platform/src/system_time.cpp" \
    -ljpeg -o "$work/avi_fuzz"
  # Seeds: the start of a recording's header, a JPEG file head, a chunk walk to an index.
  printf 'RIFF\000\000\000\000AVI LIST\320\000\000\000hdrl' > "$work/corpus/riff"
  printf '\377\330\377\340\000\020JFIF\000\001\001\000\000\001\000\001\000\000\377\331' > "$work/corpus/jfif"
  printf 'RIFF\000\000\000\000AVI JUNK\004\000\000\000xxxxidx1\020\000\000\00000db\020\000\000\000\014\000\000\000\004\000\000\000' > "$work/corpus/walk"
  ;;
profile)
  clang++ $flags -I"$src/platform/include" \
    "$src/tests/fuzz/profile_fuzz.cpp" "$src/platform/src/profile.cpp" "$src/platform/src/text.cpp" \
    -o "$work/profile_fuzz"
  printf '[Connect]\r\nCList_1=0100000001\r\n; note\r\n[Save]\r\nPath=00\r\n' > "$work/corpus/plain"
  printf '\377\376[\000S\000]\000\r\000\n\000K\000=\0000\0001\000' > "$work/corpus/utf16"
  printf '\357\273\277[S]\nK=0A0A\n' > "$work/corpus/bom"
  ;;
*)
  echo "usage: run_file_fuzz.sh avi|profile SOURCE_DIR WORK_DIR [SECONDS]" >&2
  exit 2
  ;;
esac
cd "$work"
exec "./${which}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=30 -print_final_stats=1 corpus
