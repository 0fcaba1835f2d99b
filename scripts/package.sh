#!/usr/bin/env bash
# Builds a release and makes the Debian package with cpack; prints the package's path. The
# package's library dependencies come from dpkg-shlibdeps. With --check it also lists the
# package's contents and asks apt whether it would install on this system.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

build=${HALVUE_PACKAGE_DIR:-build/package}
options=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON)
if command -v ccache >/dev/null 2>&1; then
  options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja "${options[@]}" >/dev/null
# Only what the package holds: the three programs and their manual pages.
cmake --build "$build" -j"$(nproc)" --target halvue halvue-cli halvue-camsim halvue_man_pages
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/halvue_*.deb | head -n 1)

if [ "${1:-}" = "--check" ]; then
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb"
  apt-get install --simulate "./$deb"
fi
echo "$deb"
