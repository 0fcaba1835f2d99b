#!/usr/bin/env bash
# The lens tables in the tree are what their generator makes (after clang-format, as committed):
# an edit of one without the other fails here. Usage: check_lens_tables.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
if ! command -v clang-format >/dev/null 2>&1; then
  echo "clang-format is not installed" >&2
  exit 77
fi
mkdir -p "$work"
python3 "$src/renderer/tools/gen_lens_tables.py" "$work/lens_tables.cpp"
# The tree's .clang-format applies through the assumed name.
clang-format --assume-filename="$src/renderer/src/lens_tables.cpp" <"$work/lens_tables.cpp" \
  >"$work/lens_tables.formatted.cpp"
if ! diff -u "$src/renderer/src/lens_tables.cpp" "$work/lens_tables.formatted.cpp" >"$work/diff.txt"; then
  echo "renderer/src/lens_tables.cpp differs from what renderer/tools/gen_lens_tables.py makes:" >&2
  head -40 "$work/diff.txt" >&2
  exit 1
fi
echo "lens tables match their generator"
