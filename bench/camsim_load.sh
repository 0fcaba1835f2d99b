#!/usr/bin/env bash
# CPU use of halvue-camsim while N clients each pull its Motion-JPEG stream.
# usage: bench/camsim_load.sh BUILD_DIR [clients=16] [seconds=20] [size=1280x960] [fps=10]
set -euo pipefail
build=${1:?build directory}
clients=${2:-16}
seconds=${3:-20}
size=${4:-1280x960}
fps=${5:-10}
bin="$build/tools/camsim/halvue-camsim"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

"$bin" --port 0 --size "$size" --fps "$fps" --cameras 1 --log "$work/log" >"$work/out" &
sim=$!
for _ in $(seq 100); do grep -q "listening on" "$work/out" && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127.0.0.1://p' "$work/out")
[ -n "$port" ] || { echo "camsim did not start" >&2; exit 1; }

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$sim/stat"; }
for i in $(seq "$clients"); do
  curl -s -m "$((seconds + 2))" "http://127.0.0.1:$port/nph-c.cgi" -o "$work/c$i" &
done
sleep 2  # let every client join before measuring
before=$(cpu)
start=$(date +%s.%N)
sleep "$seconds"
after=$(cpu)
end=$(date +%s.%N)
wait $(jobs -p | grep -v "^$sim\$") 2>/dev/null || true
frames=0
for i in $(seq "$clients"); do
  n=$(grep -ac -- "--camsimframe" "$work/c$i" || true)
  frames=$((frames + n))
done
kill "$sim"; wait "$sim" || true
awk -v b="$before" -v a="$after" -v s="$start" -v e="$end" -v t="$ticks" -v f="$frames" \
    -v c="$clients" -v sec="$seconds" -v fps="$fps" -v size="$size" 'BEGIN {
  wall = e - s; used = (a - b) / t
  printf "%d clients, %s at %d fps: camsim CPU %.1f%% of one core (%.2f s in %.1f s)\n", c, size, fps, 100 * used / wall, used, wall
  printf "frames received per client per second: %.1f (wanted %d)\n", f / c / (sec + 2), fps
}'
