#!/usr/bin/env bash
# Source recording against the dewarped Motion-JPEG recording of the same 5 MP H.264 stream:
# makes a fisheye clip with ffmpeg (testsrc2 through v360 output=fisheye, 2592x1944, 25 fps,
# a keyframe a second, 8 Mbit/s as a camera's main stream is set), then runs bench/archive_bench on it once, which prints the CPU
# milliseconds per frame of each recording beyond receiving the packets, the bytes per minute
# of each, and the ratios (goal: source recording at most 2 % of the dewarped one's CPU).
#
# usage: bench/archive.sh [--bench PATH] [--seconds N] [--mode M] [--keep DIR]
#   e.g. bench/archive.sh --bench build/release/bench/archive_bench --seconds 8
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=
seconds=8
mode=1
keep=
while [ $# -gt 0 ]; do
    case "$1" in
        --bench) bench=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --mode) mode=$2; shift 2 ;;
        --keep) keep=$2; shift 2 ;;
        *) echo "archive.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ -z "$bench" ]; then
    for b in "$here"/build/release/bench/archive_bench "$here"/build/test/bench/archive_bench; do
        if [ -x "$b" ]; then bench=$b; break; fi
    done
fi
[ -x "$bench" ] || { echo "archive.sh: archive_bench not found; build it or pass --bench" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "archive.sh: ffmpeg is missing" >&2; exit 2; }

work=${keep:-$(mktemp -d)}
mkdir -p "$work"
[ -n "$keep" ] || trap 'rm -rf "$work"' EXIT
clip=$work/fisheye-5mp.mp4
if [ ! -s "$clip" ]; then
    ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=2592x1944:rate=25" -t "$seconds" \
        -vf "v360=input=equirect:output=fisheye:w=2592:h=1944" \
        -c:v libx264 -preset veryfast -g 25 -bf 0 -b:v 8M -maxrate 8M -bufsize 8M \
        -pix_fmt yuv420p "$clip"
fi
"$bench" "$clip" --mode "$mode"
