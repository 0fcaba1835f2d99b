#!/usr/bin/env bash
# Installs what is missing, builds, runs every test and checks the formatting. Exit code is the
# result. ./test.sh --tsan and ./test.sh --asan do the same in a ThreadSanitizer or an
# AddressSanitizer build of their own (build/tsan, build/asan). Other arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

build=${HALVUE_BUILD_DIR:-build/test}
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVUE_WERROR=ON)
case "${1:-}" in
  --tsan) build=build/tsan; options+=(-DHALVUE_TSAN=ON); shift ;;
  --asan) build=build/asan; options+=(-DHALVUE_ASAN=ON); shift ;;
esac
# ccache, where it is installed, makes rebuilds cheap.
if command -v ccache >/dev/null 2>&1; then
  options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B "$build" -G Ninja "${options[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
status=0
(cd "$build" && ctest --output-on-failure -j"$(nproc)" "$@") || status=$?
./scripts/format.sh --check || status=1
exit $status
