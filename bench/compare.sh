#!/usr/bin/env bash
# Renders one 2048x2048 fisheye picture to a 1920x1080 perspective view (bilinear) with
# Halvue's renderer (halvue-cli dewarp --bench), with ffmpeg's v360 filter and with OpenCV's
# remap on fixed-point maps, at the same thread counts, and prints frames per second and our
# ratios to them.
#
# Then, where bench/parity_bench is built, the renderer against a lean AVX2 bilinear remap in
# one process, for colour and 4:2:0 sources (ratios of processor-time rates, medians of
# alternating rounds).
#
# usage: bench/compare.sh [--cli PATH] [--threads "1 2"] [--frames N]
# Needs ffmpeg and Debian's python3; installs Debian's python3-opencv when it is missing (comparison only).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cli=${HALVUE_CLI:-}
threads="1 $(nproc)"
frames=300
while [ $# -gt 0 ]; do
    case "$1" in
        --cli) cli=$2; shift 2 ;;
        --threads) threads=$2; shift 2 ;;
        --frames) frames=$2; shift 2 ;;
        *) echo "compare.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ -z "$cli" ]; then
    for c in "$here"/build/release/tools/cli/halvue-cli "$here"/build/test/tools/cli/halvue-cli; do
        if [ -x "$c" ]; then cli=$c; break; fi
    done
fi
[ -x "$cli" ] || { echo "compare.sh: halvue-cli not found; build it or pass --cli" >&2; exit 2; }
# Debian's interpreter, where Debian's python3-opencv lives (a python3 earlier on PATH may not
# see it).
py=/usr/bin/python3
[ -x "$py" ] || py=python3
command -v ffmpeg >/dev/null || { echo "compare.sh: ffmpeg is missing" >&2; exit 2; }
if ! "$py" -c 'import cv2' 2>/dev/null; then
    echo "compare.sh: installing python3-opencv for the comparison" >&2
    if [ "$(id -u)" = 0 ]; then apt-get install -y -q python3-opencv >/dev/null
    else sudo apt-get install -y -q python3-opencv >/dev/null; fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input=$work/fisheye.png
ffmpeg -v error -f lavfi -i testsrc2=size=2048x2048 -frames:v 1 -y "$input"

# The same view for everyone: along the lens axis, 90 x 60 degrees. For the renderer's lens 2
# (a 180-degree circle of radius 0.46875 x 2048 = 960 px) the zoom of a 60-degree vertical
# field at 1080 rows is tan(30 deg) * 960 / 540.
zoom=$("$py" -c 'import math; print(math.tan(math.radians(30)) * 960 / 540)')
view="90,90,$zoom,0,0,0,0,0,0,0"
v360="v360=input=fisheye:output=flat:ih_fov=180:iv_fov=180:h_fov=90:v_fov=60:interp=line:w=1920:h=1080"

now() { date +%s.%N; }
# Seconds ffmpeg takes for N frames of a looped picture through filter chain $2.
ffmpeg_time() {
    local n=$1 chain=$2 t=$3 start end
    start=$(now)
    ffmpeg -v error -filter_threads "$t" -i "$input" -vf "$chain" -frames:v "$n" -f null - </dev/null
    end=$(now)
    "$py" -c "print($end - $start)"
}

ratio() { "$py" -c "print(f'{$1 / $2:.2f}')"; }

printf '%-8s %12s %12s %12s %12s %10s %10s\n' threads ours_fixed ours_moving v360 cv_remap x_v360 x_remap
for t in $threads; do
    ours=$("$cli" dewarp "$input" unused --bench "$frames" --mode 1 --size 1920x1080 --view "$view" --threads "$t")
    fixed=$("$py" -c "import json,sys; print(json.loads(sys.argv[1])['fixedFps'])" "$ours")
    moving=$("$py" -c "import json,sys; print(json.loads(sys.argv[1])['changingFps'])" "$ours")

    # v360's own cost: the chain with v360 minus the chain without it, each for the full
    # count minus one frame (which takes the start-up and v360's table building).
    base="format=gbrp,loop=loop=-1:size=1"
    full_n=$(ffmpeg_time "$frames" "$base,$v360" "$t")
    full_1=$(ffmpeg_time 1 "$base,$v360" "$t")
    bare_n=$(ffmpeg_time "$frames" "$base" "$t")
    bare_1=$(ffmpeg_time 1 "$base" "$t")
    v360_fps=$("$py" -c "d = ($full_n - $full_1) - ($bare_n - $bare_1); print(($frames - 1) / d if d > 0 else float('inf'))")

    cv_fps=$("$py" - "$input" "$t" "$frames" <<'EOF'
import sys, time, math
import numpy as np, cv2
path, threads, frames = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
cv2.setNumThreads(threads)
src = cv2.cvtColor(cv2.imread(path), cv2.COLOR_BGR2BGRA)
W, H = 1920, 1080
i, j = np.meshgrid(np.arange(W, dtype=np.float64), np.arange(H, dtype=np.float64))
x = (2 * (i + 0.5) / W - 1) * math.tan(math.radians(45))
y = (2 * (j + 0.5) / H - 1) * math.tan(math.radians(30))
theta = np.arctan(np.hypot(x, y))
phi = np.arctan2(y, x)
r = theta / (math.pi / 2) * (src.shape[1] / 2)
mx = (src.shape[1] / 2 + r * np.cos(phi) - 0.5).astype(np.float32)
my = (src.shape[0] / 2 + r * np.sin(phi) - 0.5).astype(np.float32)
m1, m2 = cv2.convertMaps(mx, my, cv2.CV_16SC2)
out = cv2.remap(src, m1, m2, cv2.INTER_LINEAR)
start = time.perf_counter()
for _ in range(frames):
    cv2.remap(src, m1, m2, cv2.INTER_LINEAR, dst=out)
print(frames / (time.perf_counter() - start))
EOF
)
    printf '%-8s %12.1f %12.1f %12.1f %12.1f %10s %10s\n' "$t" "$fixed" "$moving" "$v360_fps" "$cv_fps" \
        "$(ratio "$fixed" "$v360_fps")" "$(ratio "$fixed" "$cv_fps")"
done

parity=$(dirname "$cli")/../../bench/parity_bench
if [ -x "$parity" ]; then
    echo
    echo "Against the lean kernel (bench/parity_bench; x_ = ours / lean):"
    "$parity" --frames "$(( frames < 100 ? frames : 100 ))" --rounds 5 --threads "$threads"
fi
