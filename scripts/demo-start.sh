#!/usr/bin/env bash
# Starts Halvue from the build folder given first. With --config FILE it runs on the user's own
# configuration; without arguments it starts the simulated cameras on a free loopback port and
# runs Halvue on a demo configuration of its own (in $HALVUE_DEMO_DIR, default
# ~/.local/share/halvue/demo), stopping the simulator when Halvue exits.
set -euo pipefail
build=$1
shift

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Halvue needs a graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  exit 1
fi

halvue="$build/app/halvue"
if [ $# -gt 0 ]; then
  case "$1" in
    --config|--config=*) exec "$halvue" "$@" ;;
    *) echo "usage: ./run.sh [--config FILE]" >&2; exit 2 ;;
  esac
fi

# The demo keeps its configuration, logs, snapshots and recordings in a folder of its own.
data_home=${XDG_DATA_HOME:-}
case "$data_home" in /*) ;; *) data_home="$HOME/.local/share" ;; esac
demo=${HALVUE_DEMO_DIR:-$data_home/halvue/demo}
mkdir -p "$demo"
config="$demo/MarloCam.dat"
out="$demo/camsim.out"
"$build/tools/camsim/halvue-camsim" --port 0 --log "$demo/camsim.log" >"$out" 2>&1 &
camsim=$!
trap 'kill "$camsim" 2>/dev/null; wait "$camsim" 2>/dev/null || true' EXIT

port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out")
  [ -n "$port" ] && break
  kill -0 "$camsim" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "The camera simulator did not start:" >&2
  cat "$out" >&2
  exit 1
fi

"$halvue" --config "$config" --write-demo-config "$port"
echo "Simulated cameras on 127.0.0.1:$port; demo configuration, snapshots and recordings in $demo"
"$halvue" --config "$config" --demo-autostart
