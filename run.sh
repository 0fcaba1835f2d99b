#!/usr/bin/env bash
# Installs what is missing, builds a release, and starts the program: on simulated demo
# cameras, or with --config FILE on your own configuration.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"
exec ./scripts/demo-start.sh "$build" "$@"
