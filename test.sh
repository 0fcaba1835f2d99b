#!/usr/bin/env bash
# Installs what is missing, builds, runs every test and checks the formatting. Exit code is the
# result. ./test.sh --tsan and ./test.sh --asan do the same in a ThreadSanitizer or an
# AddressSanitizer build of their own (build/tsan, build/asan). Other arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

build=${HALVUE_BUILD_DIR:-build/test}
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVUE_WERROR=ON)
# A sanitizer's finding fails the test that met it. The suppression files hold only findings
# inside the system's libraries, which were not built with the sanitizer.
supp=$PWD/tests/sanitizers
case "${1:-}" in
  --tsan)
    build=build/tsan; options+=(-DHALVUE_TSAN=ON); shift
    export TSAN_OPTIONS="suppressions=$supp/tsan.supp second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
    ;;
  --asan)
    build=build/asan; options+=(-DHALVUE_ASAN=ON); shift
    export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:${ASAN_OPTIONS:-}"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
    ;;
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
