#!/usr/bin/env bash
# Measures Halvue with sixteen simulated Motion-JPEG cameras (1280x960 unless SIZE says, 10
# images a second) in the 16VIEW layout at 1920x1080 on a private Xvfb: frames arrived and
# rendered per panel, render time per paint and the process's CPU use against its decoding.
# MODE is the panels' view-mode code (0x22 perspective views, 0x24 double panoramas, 0x28
# quads). Usage: measure_16view.sh BUILD [SECONDS [MODE [SIZE]]]
set -euo pipefail
build=${1:?build folder}
seconds=${2:-30}
mode=${3:-0x22}
size=${4:-1280x960}
display=:$(( 150 + RANDOM % 50 ))
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
out=$(mktemp)
"$build/tools/camsim/halvue-camsim" --port 0 --cameras 16 --size "$size" --fps 10 >"$out" 2>&1 &
camsim=$!
trap 'kill $camsim $xvfb 2>/dev/null; wait 2>/dev/null; rm -f "$out"' EXIT
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$out"; exit 1; }
sleep 1
before=$(awk '{print $14 + $15}' /proc/$camsim/stat)
DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/tests/app/app_paint_probe" "$port" "$seconds" "$mode"
after=$(awk '{print $14 + $15}' /proc/$camsim/stat)
echo "simulator CPU over the whole run: $(( (after - before) / $(getconf CLK_TCK) )) s"
