#!/bin/sh
# Makes the Debian package from the build with cpack and checks what a user's system gets: the
# dependencies dpkg-shlibdeps found, the files, and programs that start from the unpacked tree.
# Usage: check_package.sh BUILD_DIR WORK_DIR
set -eu
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/halvue_*.deb)

status=0
depends=$(dpkg-deb --field "$deb" Depends)
# Found by dpkg-shlibdeps from the programs' links, and the one named by hand.
for package in libqt6widgets6 libavcodec59 libjpeg62-turbo libc6 qt6-qpa-plugins; do
  case ", $depends," in
    *", $package "* | *", $package,"*) ;;
    *) echo "Depends lacks $package: $depends"; status=1 ;;
  esac
done

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for file in ./usr/bin/halvue ./usr/bin/halvue-cli ./usr/bin/halvue-camsim \
            ./usr/share/applications/org.halvue.Halvue.desktop \
            ./usr/share/metainfo/org.halvue.Halvue.metainfo.xml \
            ./usr/share/icons/hicolor/scalable/apps/halvue.svg \
            ./usr/lib/systemd/user/halvue-archive.service \
            ./usr/lib/systemd/user/halvue-serve.service \
            ./usr/share/man/man1/halvue.1 ./usr/share/man/man1/halvue-cli.1 \
            ./usr/share/man/man1/halvue-camsim.1; do
  printf '%s\n' "$contents" | grep -qx -- "$file" || { echo "the package lacks $file"; status=1; }
done
# Nothing of the build or the tests goes with it.
if printf '%s\n' "$contents" | grep -E '_test$|/include/|\.a$'; then
  echo "the package holds build or test files"
  status=1
fi

dpkg-deb --extract "$deb" "$work/root"
for program in halvue halvue-cli halvue-camsim; do
  QT_QPA_PLATFORM=offscreen "$work/root/usr/bin/$program" --version >/dev/null ||
    { echo "the packaged $program does not start"; status=1; }
done
[ "$status" -eq 0 ] && echo "package checked: $(basename "$deb")"
exit "$status"
