#!/usr/bin/env bash
# The decoding share of the 16-panel measurement (tests/app/measure_16view.sh): the same
# pictures halvue-camsim serves there (1280x960 Motion-JPEG), taken from its stream with ffmpeg
# and decoded by the same decoder (FFmpeg's mjpeg) on one thread, nothing else done:
#   ffmpeg -threads 1 -i CLIP -f null -
# The clip's first picture alone is decoded the same way and its CPU time (start-up, probing)
# taken off; every figure is the median of --repeat runs. Prints CPU milliseconds per picture
# and the cores decoding alone takes at the probe's 160 pictures a second.
#
# usage: bench/view16_decode.sh [--build DIR] [--frames N] [--repeat N] [--size WxH]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build/test
frames=300
repeat=3
size=1280x960
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --frames) frames=$2; shift 2 ;;
        --repeat) repeat=$2; shift 2 ;;
        --size) size=$2; shift 2 ;;
        *) echo "view16_decode.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
camsim=$build/tools/camsim/halvue-camsim
[ -x "$camsim" ] || { echo "view16_decode.sh: $camsim not found; build it or pass --build" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "view16_decode.sh: ffmpeg is missing" >&2; exit 2; }

work=$(mktemp -d)
"$camsim" --port 0 --cameras 16 --size "$size" --fps 10 >"$work/camsim.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/camsim.log")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { cat "$work/camsim.log" >&2; exit 1; }
ffmpeg -hide_banner -loglevel error -nostdin -f mpjpeg -i "http://127.0.0.1:$port/nph-c.cgi" \
    -frames:v "$frames" -c copy "$work/clip.avi"
ffmpeg -hide_banner -loglevel error -nostdin -i "$work/clip.avi" -frames:v 1 -c copy "$work/first.avi"
kill $pid 2>/dev/null || true

cpu_once() {
    local TIMEFORMAT='%U %S' spent
    spent=$({ time ffmpeg -hide_banner -nostdin -threads 1 -i "$1" -an -f null - >/dev/null 2>&1; } 2>&1 | tail -n 1)
    awk -v t="$spent" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}
median() {
    local i runs=()
    for ((i = 0; i < repeat; i++)); do runs+=("$(cpu_once "$1")"); done
    printf '%s\n' "${runs[@]}" | sort -g | awk '{ v[NR] = $1 } END {
        printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
all=$(median "$work/clip.avi")
first=$(median "$work/first.avi")
size=$(stat -c %s "$work/clip.avi")
awk -v a="$all" -v f="$first" -v n="$frames" -v s="$size" 'BEGIN {
    ms = 1000 * (a - f) / (n - 1)
    printf "decoding alone: %.2f ms CPU per picture (%d pictures, %.0f KB each), %.2f cores at 160 a second\n",
           ms, n, s / n / 1024, ms * 160 / 1000 }'
