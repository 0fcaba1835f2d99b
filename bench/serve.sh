#!/usr/bin/env bash
# CPU of halvue-cli serve per served 1080p view of a 5 MP H.264 camera, against the chain users
# run today for the same output: ffmpeg's v360 filter and libx264 (ultrafast, zerolatency) per
# view. The camera is GStreamer's RTSP server on loopback (a live 2592x1944 picture, 15 fps);
# both sides get the same camera stream and clients, and the CPU of each is read from /proc over
# the same window after a warm-up. Prints one view and four views as ratios (goals: at most 0.7
# and 0.5), and the decode, render and encode shares of the served view: decode is what
# `halvue-cli watch` spends on the camera alone, render the serve-render threads (the views' own
# and the renderer's workers), encode the encoder's threads (colour conversion and x264), and
# the rest is RTSP serving and the camera's connection.
#
# usage: bench/serve.sh [--cli PATH] [--seconds N]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cli=
seconds=15
warmup=6
while [ $# -gt 0 ]; do
    case "$1" in
        --cli) cli=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        *) echo "serve.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ -z "$cli" ]; then
    for b in "$here"/build/release/tools/cli/halvue-cli "$here"/build/test/tools/cli/halvue-cli; do
        if [ -x "$b" ]; then cli=$b; break; fi
    done
fi
[ -x "$cli" ] || { echo "serve.sh: halvue-cli not found; build it or pass --cli" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "serve.sh: ffmpeg is missing" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

tick=$(getconf CLK_TCK)
# CPU seconds (user + system) of process $1 and its threads so far.
cpu() { awk -v t="$tick" '{print ($14 + $15) / t}' "/proc/$1/stat"; }
# CPU seconds of the threads of $1 named $2.
threads_cpu() {
    local sum=0
    for s in /proc/"$1"/task/*/stat; do
        if grep -q "($2)" "$s" 2>/dev/null; then
            sum=$(awk -v t="$tick" -v s="$sum" '{ sub(/.*\) /, ""); print s + ($12 + $13) / t }' "$s")
        fi
    done
    echo "$sum"
}
# CPU of process $1 over the measuring window, after the warm-up; then that of its threads
# named $2 and $3, when given.
window() {
    sleep "$warmup"
    local a b ta tb ea eb
    a=$(cpu "$1"); ta=0; ea=0
    [ -n "${2:-}" ] && ta=$(threads_cpu "$1" "$2")
    [ -n "${3:-}" ] && ea=$(threads_cpu "$1" "$3")
    sleep "$seconds"
    b=$(cpu "$1"); tb=0; eb=0
    [ -n "${2:-}" ] && tb=$(threads_cpu "$1" "$2")
    [ -n "${3:-}" ] && eb=$(threads_cpu "$1" "$3")
    echo "$(echo "$b - $a" | bc -l) $(echo "$tb - $ta" | bc -l) $(echo "$eb - $ea" | bc -l)"
}

port=$((20000 + RANDOM % 20000))
mkfifo "$work/hold"
exec 3<>"$work/hold"
/usr/bin/python3 "$here/tests/support/rtsp_server.py" --port "$port" \
    --mount "cam=( videotestsrc is-live=true pattern=ball ! video/x-raw,width=2592,height=1944,framerate=15/1 ! x264enc tune=zerolatency speed-preset=ultrafast bitrate=8000 key-int-max=15 bframes=0 sliced-threads=false ! rtph264pay name=pay0 config-interval=-1 )" \
    <&3 >"$work/peer.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q READY "$work/peer.out" && break; sleep 0.1; done
camera="rtsp://127.0.0.1:$port/cam"

"$cli" config init --config "$work/c.dat" >/dev/null
"$cli" config set-camera --config "$work/c.dat" --slot 1 --name bench --address 127.0.0.1 \
    --type 0 --number 1 --stream-port "$port" --http-port "$port" --model "Generic RTSP" \
    --enabled 1 --stream-address /cam --lens 2 >/dev/null

v360="v360=input=fisheye:output=flat:ih_fov=180:iv_fov=180:h_fov=90:v_fov=60:w=1920:h=1080"
chain() {
    ffmpeg -nostdin -v error -rtsp_transport tcp -i "$camera" -vf "$v360" -c:v libx264 \
        -preset ultrafast -tune zerolatency -f null - &
}

# Today's chain, one view.
chain; p=$!; pids+=($p)
read -r ffmpeg_one _ < <(window "$p")
kill "$p"; wait "$p" 2>/dev/null || true

# The camera decoded alone, as every served view of it shares.
"$cli" watch --config "$work/c.dat" --camera 1 --seconds $((warmup + seconds + 2)) >/dev/null 2>&1 &
p=$!; pids+=($p)
read -r decode _ < <(window "$p")
wait "$p" 2>/dev/null || true

serve_run() {  # $1: number of views
    local sport=$((port + $1))
    "$cli" serve --config "$work/c.dat" --port "$sport" --size 1920x1080 >/dev/null 2>"$work/serve.err" &
    local s=$!
    pids+=($s)
    for _ in $(seq 100); do grep -q listening "$work/serve.err" && break; sleep 0.1; done
    grep -q listening "$work/serve.err" || { cat "$work/serve.err" >&2; exit 1; }
    local clients=()
    for i in $(seq "$1"); do
        ffmpeg -nostdin -v error -rtsp_transport tcp \
            -i "rtsp://127.0.0.1:$sport/cam1/view?mode=1&pan=$((i * 90))&size=1920x1080" -c copy -f null - &
        clients+=($!)
        pids+=($!)
    done
    window "$s" serve-render encode:src
    kill "${clients[@]}" 2>/dev/null || true
    kill -INT "$s"; wait "$s" 2>/dev/null || true
}
read -r serve_one render_one encode_one < <(serve_run 1)
read -r serve_four _ _ < <(serve_run 4)

echo "window ${seconds} s, camera 2592x1944 H.264 15 fps, views 1920x1080"
printf 'ffmpeg v360+x264, one view : %.2f CPU s\n' "$ffmpeg_one"
printf 'serve, one view            : %.2f CPU s  ratio %.2f (goal <= 0.7)\n' "$serve_one" \
    "$(echo "$serve_one / $ffmpeg_one" | bc -l)"
printf 'serve, four views          : %.2f CPU s  ratio %.2f against four chains (goal <= 0.5)\n' \
    "$serve_four" "$(echo "$serve_four / (4 * $ffmpeg_one)" | bc -l)"
rest=$(echo "$serve_one - $decode - $render_one - $encode_one" | bc -l)
share() { echo "100 * $1 / $serve_one" | bc -l; }
printf 'one view shares            : decode %.0f %%  render %.0f %%  encode %.0f %%  serving %.0f %%\n' \
    "$(share "$decode")" "$(share "$render_one")" "$(share "$encode_one")" "$(share "$rest")"
