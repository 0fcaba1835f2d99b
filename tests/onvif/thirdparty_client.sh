#!/usr/bin/env bash
# halvue-camsim's ONVIF checked by a client nobody here wrote: the npm "onvif" package discovers
# the simulator, reads its profiles and must get the same stream address as halvue-cli.
# Usage: thirdparty_client.sh HALVUE_CAMSIM NPM_PREFIX. Exit 77 (skipped) when node or npm is
# missing or the registry cannot be reached.
set -euo pipefail
camsim=$1
prefix=$2
here=$(cd "$(dirname "$0")" && pwd)
cli=$(dirname "$camsim")/../cli/halvue-cli

command -v node >/dev/null && command -v npm >/dev/null || { echo "SKIP: node or npm is not installed"; exit 77; }
if [ ! -f "$prefix/node_modules/onvif/package.json" ]; then
  mkdir -p "$prefix"
  if ! timeout 180 npm install --prefix "$prefix" --no-audit --no-fund --no-save onvif >"$prefix/install.log" 2>&1; then
    echo "SKIP: the npm registry cannot be reached (npm install onvif failed):"
    tail -5 "$prefix/install.log"
    exit 77
  fi
fi

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

password='fish&chips'
"$camsim" --port 0 --wsd-port 0 --auth none --user admin --password "$password" --log "$work/camsim.log" \
  >"$work/camsim.out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q '^listening on' "$work/camsim.out" && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/camsim.out")
wsd=$(sed -n 's/^ws-discovery on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/camsim.out")
[ -n "$port" ] && [ -n "$wsd" ] || { echo "FAIL: halvue-camsim did not start"; cat "$work/camsim.out"; exit 1; }

theirs=$(timeout 60 node "$here/thirdparty_client.js" "$prefix/node_modules/onvif" "$wsd" admin "$password")
echo "npm onvif: $theirs"

"$cli" config init --config "$work/halvue.dat"
ours=$(printf '%s\n' "$password" | "$cli" config add-onvif --config "$work/halvue.dat" --slot 1 \
  --xaddr "http://127.0.0.1:$port/onvif/device_service" --user admin --password -)
echo "halvue-cli: $ours"

expected_xaddr="http://127.0.0.1:$port/onvif/device_service"
node -e '
  const theirs = JSON.parse(process.argv[1]), ours = JSON.parse(process.argv[2]);
  const problems = [];
  if (theirs.xaddr !== process.argv[3]) problems.push("discovered " + theirs.xaddr);
  if (JSON.stringify(theirs.profiles) !== JSON.stringify(ours.profiles.map((p) => p.token)))
    problems.push("profiles differ");
  if (theirs.uri !== ours.streamAddress) problems.push("stream addresses differ");
  if (problems.length) { console.error("FAIL: " + problems.join("; ")); process.exit(1); }
' "$theirs" "$ours" "$expected_xaddr"
echo "PASS: both clients got $expected_xaddr and the same profiles and stream address"
