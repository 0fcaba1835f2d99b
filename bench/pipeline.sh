#!/usr/bin/env bash
# Cost of a whole camera pipeline against decoding alone. Makes three fisheye clips with
# ffmpeg (testsrc2 through v360 output=fisheye): 5 MP H.264, 2048x2048 H.264 and 5 MP
# Motion-JPEG; then prints the CPU milliseconds per frame of decoding alone
# (ffmpeg -threads 1 -i CLIP -f null -) and of halvue-cli dewarp-video CLIP --bench --threads 1
# rendering one 1920x1080 view in modes 1, 2 and 4, and their ratio (goal: at most 1.3).
#
# usage: bench/pipeline.sh [--cli PATH] [--frames N] [--keep DIR]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cli=${HALVUE_CLI:-}
frames=60
keep=
while [ $# -gt 0 ]; do
    case "$1" in
        --cli) cli=$2; shift 2 ;;
        --frames) frames=$2; shift 2 ;;
        --keep) keep=$2; shift 2 ;;
        *) echo "pipeline.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ -z "$cli" ]; then
    for c in "$here"/build/release/tools/cli/halvue-cli "$here"/build/test/tools/cli/halvue-cli; do
        if [ -x "$c" ]; then cli=$c; break; fi
    done
fi
[ -x "$cli" ] || { echo "pipeline.sh: halvue-cli not found; build it or pass --cli" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "pipeline.sh: ffmpeg is missing" >&2; exit 2; }

if [ -n "$keep" ]; then
    work=$keep
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi

# name  width height  encoder options
clips=(
    "h264-5mp 2592 1944 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30"
    "h264-2048 2048 2048 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30"
    "mjpeg-5mp 2592 1944 -c:v mjpeg -q:v 4 -pix_fmt yuvj422p"
)
for clip in "${clips[@]}"; do
    read -r name w h options <<<"$clip"
    ext=mp4
    [ "${name%%-*}" = mjpeg ] && ext=avi
    file=$work/$name.$ext
    [ -s "$file" ] && continue
    # shellcheck disable=SC2086
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=$((2 * h))x$h:rate=10" \
        -frames:v "$frames" -vf "v360=input=equirect:output=fisheye:h_fov=180:v_fov=180:w=$w:h=$h" \
        $options "$file"
done

# CPU seconds (user + system) of a command, its output thrown away.
cpu_of() {
    local TIMEFORMAT='%U %S' spent
    spent=$({ time "$@" >/dev/null 2>&1; } 2>&1 | tail -n 1)
    awk -v t="$spent" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}

printf '%-10s %5s %12s %12s %7s\n' clip mode decode_ms halvue_ms ratio
for clip in "${clips[@]}"; do
    read -r name _ <<<"$clip"
    file=$(ls "$work/$name".*)
    count=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
        -of csv=p=0 "$file")
    decode=$(cpu_of ffmpeg -hide_banner -nostdin -threads 1 -i "$file" -an -f null -)
    for mode in 1 2 4; do
        ours=$(cpu_of "$cli" dewarp-video "$file" --bench --threads 1 --mode "$mode" --size 1920x1080)
        awk -v n="$name" -v m="$mode" -v d="$decode" -v o="$ours" -v c="$count" \
            'BEGIN { printf "%-10s %5d %12.2f %12.2f %7.2f\n", n, m, 1000 * d / c, 1000 * o / c, o / d }'
    done
done
echo "per-stage figures: $cli dewarp-video CLIP --bench --threads 1 --mode M --size 1920x1080 (JSON)"
