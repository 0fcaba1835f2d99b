#!/bin/sh
# Configures the project as if Qt 6 were not installed: configuration must stop and name the
# packages to install, never go on with a smaller build.
# Usage: configure_without_qt.sh SOURCE_DIR WORK_DIR
set -u
src=$1
work=$2
rm -rf "$work"
if cmake -S "$src" -B "$work" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >"$work.log" 2>&1; then
  echo "configuration without Qt 6 succeeded:"
  cat "$work.log"
  exit 1
fi
if ! grep -q "install qt6-base-dev" "$work.log"; then
  echo "configuration failed without naming the Qt packages:"
  cat "$work.log"
  exit 1
fi
grep "Qt6 not found" "$work.log"
rm -rf "$work" "$work.log"
