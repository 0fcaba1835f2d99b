#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exit code is the test result.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
build=${HALVUE_BUILD_DIR:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVUE_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
