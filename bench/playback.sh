#!/usr/bin/env bash
# Playback of a 5 MP H.264 archive against showing the same stream live: makes a fisheye clip
# with ffmpeg (testsrc2 through v360 output=fisheye, 2592x1944, 25 fps, a keyframe every 2 s,
# 8 Mbit/s), cuts it into two archive segments of camera 1 with the archive's tags, then runs
# bench/playback_bench once, which prints the CPU per frame of each and their ratio, the cores
# 16x forward and 4x backward take, and the median and p95 of 50 random seeks.
#
# usage: bench/playback.sh [--bench PATH] [--seconds N] [--keep DIR]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=
seconds=40
keep=
while [ $# -gt 0 ]; do
    case "$1" in
        --bench) bench=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --keep) keep=$2; shift 2 ;;
        *) echo "playback.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ -z "$bench" ]; then
    for b in "$here"/build/release/bench/playback_bench "$here"/build/test/bench/playback_bench; do
        if [ -x "$b" ]; then bench=$b; break; fi
    done
fi
[ -x "$bench" ] || { echo "playback.sh: playback_bench not found; build it or pass --bench" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "playback.sh: ffmpeg is missing" >&2; exit 2; }

work=${keep:-$(mktemp -d)}
mkdir -p "$work/movies/cam01"
[ -n "$keep" ] || trap 'rm -rf "$work"' EXIT
clip=$work/fisheye-5mp.mp4
if [ ! -s "$clip" ]; then
    ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=2592x1944:rate=25" -t "$seconds" \
        -vf "v360=input=equirect:output=fisheye:w=2592:h=1944" \
        -c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -bf 2 -b:v 8M \
        -maxrate 8M -bufsize 8M -pix_fmt yuv420p "$clip"
fi
# Two segments, the second starting at the keyframe in the middle, as the recorder cuts them.
start_ms=$(( $(date +%s) * 1000 - 3600000 ))
half=$(( seconds / 2 / 2 * 2 ))
segment() {  # FROM_S LENGTH_S NAME
    local from=$1 length=$2 name=$3
    local ms=$(( start_ms + from * 1000 ))
    local utc
    utc=$(date -u -d "@$(( ms / 1000 ))" +%Y-%m-%dT%H:%M:%S).$(printf %03d $(( ms % 1000 )))Z
    ffmpeg -nostdin -v error -y -ss "$from" -i "$clip" -t "$length" -c copy \
        -metadata title=bench -metadata HALVUE_CAMERA=1 -metadata HALVUE_KIND=stream \
        -metadata HALVUE_LENS=2 -metadata HALVUE_START="$utc" -metadata creation_time="$utc" \
        -avoid_negative_ts make_zero "$work/movies/cam01/$name"
}
segment 0 "$half" a.mkv
segment "$half" $(( seconds - half )) b.mkv
"$bench" "$work/movies" "$clip" --seconds 6
