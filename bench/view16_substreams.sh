#!/usr/bin/env bash
# Sixteen RTSP cameras of 2592x1944 at 15 fps, each with a 640x480 sub-stream, in 16VIEW at
# 1920x1080 on a private Xvfb (the probe of tests/app/measure_16view.sh): the process's CPU
# with "Sub-streams: automatic", the same with "main only", and what decoding the sub-streams
# alone costs (ffmpeg -threads 1 on the same clip, per picture, times 16 cameras x 15 fps).
# The cameras are GStreamer's RTSP server sending H.264 clips made once with ffmpeg, so nothing
# encodes while Halvue is measured.
#
# usage: bench/view16_substreams.sh [--build DIR] [--seconds N] [--mode CODE]
#   --mode: the panels' view mode code (0x41 the whole circle, 0x22 perspective; default 0x41)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build/test
seconds=20
mode=0x41
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --mode) mode=$2; shift 2 ;;
        *) echo "view16_substreams.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
probe=$build/tests/app/app_paint_probe
[ -x "$probe" ] || { echo "view16_substreams.sh: $probe not found; build it or pass --build" >&2; exit 2; }
for tool in ffmpeg Xvfb /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "view16_substreams.sh: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
xvfb=""
cleanup() {
    for p in "${pids[@]}" $xvfb; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Long enough for the settling time and the measured window (every client gets its own
# pipeline, from the clip's start).
clip=$((seconds + 20))
echo "making the clips ($clip s)..." >&2
# At the bit rates such cameras send (6 and 1 Mbit/s), with sensor noise over the whole
# picture as a camera has it: a still test picture would cost the decoder almost nothing.
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=2592x1944:rate=15" -vf noise=alls=12:allf=t \
    -t "$clip" -c:v libx264 -preset superfast -tune zerolatency -g 15 -bf 0 -pix_fmt yuv420p \
    -b:v 6M -maxrate 6M -bufsize 6M "$work/main.mp4"
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=640x480:rate=15" -vf noise=alls=12:allf=t \
    -t "$clip" -c:v libx264 -preset superfast -tune zerolatency -g 15 -bf 0 -pix_fmt yuv420p \
    -b:v 1M -maxrate 1M -bufsize 1M "$work/sub.mp4"

mounts=()
for i in $(seq 16); do
    for kind in main sub; do
        name=cam$i
        [ $kind = sub ] && name=cam${i}_sub
        mounts+=(--mount "$name=( filesrc location=$work/$kind.mp4 ! qtdemux ! h264parse ! rtph264pay name=pay0 pt=96 )")
    done
done
/usr/bin/python3 "$here/tests/support/rtsp_server.py" "${mounts[@]}" >"$work/rtsp.log" 2>&1 < <(sleep 100000) &
pids+=($!)
port=""
for _ in $(seq 200); do
    port=$(sed -n 's/^READY \([0-9]*\)$/\1/p' "$work/rtsp.log")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { cat "$work/rtsp.log" >&2; exit 1; }

display=:$(( 150 + RANDOM % 50 ))
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1

run() {
    DISPLAY=$display QT_QPA_PLATFORM=xcb "$probe" "$port" "$seconds" --rtsp --mode "$mode" "$@" \
        2>/dev/null | grep -E "^(all|process CPU|decoding|panels on)"
}
echo "== Sub-streams: automatic"
automatic=$(run)
echo "$automatic"
echo "== Sub-streams: main only"
mainonly=$(run --main-only)
echo "$mainonly"

cpu_of() { sed -n 's/^process CPU: .*(\([0-9.]*\) cores).*/\1/p' <<<"$1"; }
cpu_once() {
    local TIMEFORMAT='%U %S' spent
    spent=$({ time ffmpeg -hide_banner -nostdin -threads 1 -i "$1" -frames:v "$2" -an -f null - >/dev/null 2>&1; } 2>&1 | tail -n 1)
    awk -v t="$spent" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}
frames=$((clip * 15))
all=$(cpu_once "$work/sub.mp4" "$frames")
first=$(cpu_once "$work/sub.mp4" 1)
awk -v a="$all" -v f="$first" -v n="$frames" -v auto="$(cpu_of "$automatic")" \
    -v main="$(cpu_of "$mainonly")" 'BEGIN {
    ms = 1000 * (a - f) / (n - 1)
    alone = 16 * 15 * ms / 1000
    printf "decoding the sub-streams alone: %.3f ms per picture, %.2f cores for 16 x 15 fps\n", ms, alone
    printf "automatic: %.2f cores = %.2fx decoding the sub-streams alone\n", auto, auto / alone
    printf "main only: %.2f cores; automatic is %.3f of it (1/%.1f)\n", main, auto / main, main / auto
}'
