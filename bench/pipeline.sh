#!/usr/bin/env bash
# Cost of a whole camera pipeline against decoding alone. Makes camera-like fisheye clips with
# ffmpeg (testsrc2 through v360 output=fisheye, 25 pictures a second, at the bit rates cameras
# stream): 5 MP H.264 at 7 Mb/s, 2048x2048 H.264 at 6 Mb/s, 5 MP H.265 at 4 Mb/s and 5 MP
# Motion-JPEG; then prints the CPU milliseconds per frame of decoding alone
# (ffmpeg -threads 1 -i CLIP -f null -) and of halvue-cli dewarp-video CLIP --bench --threads 1
# rendering one 1920x1080 view in modes 1, 2 and 4, their ratio (goal: at most 1.3) and what
# the renderer adds per frame in milliseconds (the ratio alone hides how cheap or dear the
# decoding was).
#
# Both figures are steady-state costs: each program also runs on the clip's first two pictures
# alone (stream-copied), and that run's CPU time (start-up, probing the file, opening the
# decoder, building the view's map on the first picture and its plan on the second) is taken
# off before dividing by the pictures left. Each round runs
# both programs back to back; every figure, the ratio too, is the median over --repeat rounds.
#
# usage: bench/pipeline.sh [--cli PATH] [--frames N] [--repeat N] [--keep DIR]
# shellcheck disable=SC2016  # awk expressions are passed in single quotes on purpose
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cli=${HALVUE_CLI:-}
frames=60
repeat=3
keep=
while [ $# -gt 0 ]; do
    case "$1" in
        --cli) cli=$2; shift 2 ;;
        --frames) frames=$2; shift 2 ;;
        --repeat) repeat=$2; shift 2 ;;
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
    "h264-5mp 2592 1944 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 -b:v 7M -maxrate 8M -bufsize 8M"
    "h264-2048 2048 2048 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 -b:v 6M -maxrate 6M -bufsize 6M"
    "h265-5mp 2592 1944 -c:v libx265 -preset veryfast -pix_fmt yuv420p -g 50 -b:v 4M -maxrate 4M -bufsize 4M -x265-params log-level=error"
    "mjpeg-5mp 2592 1944 -c:v mjpeg -q:v 4 -pix_fmt yuvj422p"
)
for clip in "${clips[@]}"; do
    read -r name w h options <<<"$clip"
    ext=mp4
    [ "${name%%-*}" = mjpeg ] && ext=avi
    file=$work/$name.$ext
    if [ ! -s "$file" ]; then
        # shellcheck disable=SC2086
        ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=$((2 * h))x$h:rate=25" \
            -frames:v "$frames" -vf "v360=input=equirect:output=fisheye:h_fov=180:v_fov=180:w=$w:h=$h" \
            $options "$file"
    fi
    # The first two pictures alone (a key frame first), for the fixed costs.
    [ -s "$work/$name-start.$ext" ] ||
        ffmpeg -hide_banner -loglevel error -y -i "$file" -frames:v 2 -c copy "$work/$name-start.$ext"
done

# CPU seconds (user + system) of a command, its output thrown away.
cpu_of() {
    local TIMEFORMAT='%U %S' spent
    spent=$({ time "$@" >/dev/null 2>&1; } 2>&1 | tail -n 1)
    awk -v t="$spent" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The median over the rounds of an awk expression of a round's four CPU times ($1 decode, $2 its
# first two pictures, $3 ours, $4 ours on the first two pictures; c pictures).
column() { printf '%s\n' "${rounds[@]}" | awk -v c="$count" "{ print $1 }" | median; }

decode_cpu() { cpu_of ffmpeg -hide_banner -nostdin -threads 1 -i "$1" -an -f null -; }
ours_cpu() { cpu_of "$cli" dewarp-video "$1" --bench --threads 1 --mode "$2" --size 1920x1080; }

echo "CPU ms per picture in the steady state (fixed costs in brackets); medians of $repeat rounds"
printf '%-10s %5s %18s %18s %7s %9s\n' clip mode decode_ms halvue_ms ratio added_ms
for clip in "${clips[@]}"; do
    read -r name _ <<<"$clip"
    ext=mp4
    [ "${name%%-*}" = mjpeg ] && ext=avi
    file=$work/$name.$ext
    first=$work/$name-start.$ext
    count=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
        -of csv=p=0 "$file")
    for mode in 1 2 4; do
        # Each round measures both programs back to back, so that both meet the same load.
        rounds=()
        for ((r = 0; r < repeat; r++)); do
            rounds+=("$(decode_cpu "$file") $(decode_cpu "$first") $(ours_cpu "$file" "$mode") $(ours_cpu "$first" "$mode")")
        done
        decode=$(column '1000 * ($1 - $2) / (c - 2)')
        decode1=$(column '1000 * $2')
        ours=$(column '1000 * ($3 - $4) / (c - 2)')
        ours1=$(column '1000 * $4')
        ratio=$(column '($3 - $4) / ($1 - $2)')
        added=$(column '1000 * (($3 - $4) - ($1 - $2)) / (c - 2)')
        printf '%-10s %5d %8.2f (%5.0f) %8.2f (%5.0f) %7.2f %9.2f\n' "$name" "$mode" "$decode" \
            "$decode1" "$ours" "$ours1" "$ratio" "$added"
    done
done
echo "per-stage figures: $cli dewarp-video CLIP --bench --threads 1 --mode M --size 1920x1080 (JSON)"
