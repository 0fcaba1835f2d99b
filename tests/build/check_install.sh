#!/bin/sh
# Installs the build into a temporary prefix and checks the tree a user's system would get:
# the three programs, manual pages, desktop entry, icons and AppStream data, each validated.
# Usage: check_install.sh BUILD_DIR WORK_DIR
set -eu
build=$1
prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
need() {
  if [ ! -s "$prefix/$1" ]; then
    echo "missing from the installed tree: $1"
    status=1
  fi
}
for program in halvue halvue-cli halvue-camsim; do
  need "bin/$program"
  [ -x "$prefix/bin/$program" ] || { echo "bin/$program is not executable"; status=1; }
  need "share/man/man1/$program.1"
  if ! head -n 1 "$prefix/share/man/man1/$program.1" | grep -q '^\.TH '; then
    echo "share/man/man1/$program.1 is no manual page"
    status=1
  fi
  # The page must hold every option that --help shows, since both come from one table.
  for option in $("$prefix/bin/$program" --help | grep -o -- '^  --[a-z-]*' | tr -d ' '); do
    escaped=$(printf '%s' "$option" | sed 's/-/\\\\-/g')
    grep -q -- "$escaped" "$prefix/share/man/man1/$program.1" ||
      { echo "$program.1 lacks $option"; status=1; }
  done
  if command -v groff >/dev/null 2>&1; then
    warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/$program.1" 2>&1)
    [ -z "$warnings" ] || { echo "$program.1: $warnings"; status=1; }
  fi
done
need share/applications/org.halvue.Halvue.desktop
# The headless recorder's user service runs the installed command.
need lib/systemd/user/halvue-archive.service
grep -qx 'ExecStart=halvue-cli archive' "$prefix/lib/systemd/user/halvue-archive.service" ||
  { echo "halvue-archive.service does not run halvue-cli archive"; status=1; }
need lib/systemd/user/halvue-serve.service
grep -qx 'ExecStart=halvue-cli serve' "$prefix/lib/systemd/user/halvue-serve.service" ||
  { echo "halvue-serve.service does not run halvue-cli serve"; status=1; }
need share/metainfo/org.halvue.Halvue.metainfo.xml
need share/icons/hicolor/scalable/apps/halvue.svg
for size in 48 128 256; do
  need "share/icons/hicolor/${size}x${size}/apps/halvue.png"
  if command -v identify >/dev/null 2>&1; then
    got=$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/halvue.png")
    [ "$got" = "${size}x${size}" ] || { echo "the ${size} px icon is $got"; status=1; }
  fi
done
desktop-file-validate "$prefix/share/applications/org.halvue.Halvue.desktop" || status=1
appstreamcli validate --no-net "$prefix/share/metainfo/org.halvue.Halvue.metainfo.xml" || status=1
[ $status -eq 0 ] && rm -rf "$prefix"
exit $status
