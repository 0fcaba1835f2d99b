#!/usr/bin/env bash
# Formats the project's C and C++ sources with its .clang-format. With --check, changes nothing:
# lists the files that are not formatted and exits 1 if there are any. Build folders and
# generated or third-party files are left out. Extra arguments limit the run to those files.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
if ! command -v clang-format >/dev/null 2>&1; then
  echo "clang-format is not installed (./scripts/install-deps.sh installs it)" >&2
  exit 2
fi

files=()
if [ $# -gt 0 ]; then
  files=("$@")
else
  # Tracked and new files alike, but never what .gitignore leaves out (build folders).
  while IFS= read -r -d '' f; do files+=("$f"); done < <(
    git ls-files -z --cached --others --exclude-standard -- \
      '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' \
      ':!:build/**' ':!:build-*/**' ':!:third_party/**' ':!:**/generated/**')
fi

unformatted=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if [ $check -eq 1 ]; then
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
  else
    clang-format -i "$f"
  fi
done
if [ $check -eq 1 ] && [ ${#unformatted[@]} -gt 0 ]; then
  echo "Not formatted with .clang-format (run ./scripts/format.sh):"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
exit 0
