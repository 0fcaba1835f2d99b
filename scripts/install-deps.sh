#!/usr/bin/env bash
# Installs every Debian package Halvue needs to build, test and run; does nothing when all are present.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # libraries
  qt6-base-dev qt6-multimedia-dev libgl-dev
  # lupdate/lrelease and their CMake functions, for the window's English catalogue
  qt6-l10n-tools qt6-tools-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  libjpeg62-turbo-dev libpugixml-dev
  # the certificate check of rtsps:// cameras: the TLS library FFmpeg itself uses
  libgnutls28-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang clang-format ccache
  # installing and packaging: validators of the desktop entry and AppStream data, manual pages,
  # icon checks, dpkg-shlibdeps for the package's dependencies
  desktop-file-utils appstream groff-base dpkg-dev file
  # real peers and tools the tests start: ffmpeg/ffprobe, Xvfb, a Digest-capable web server,
  # GStreamer's RTSP server
  ffmpeg xvfb xauth x11-apps imagemagick lighttpd
  python3 python3-gi gir1.2-gst-rtsp-server-1.0
  # third-party ONVIF client the camera simulator is checked against (installed from npm by the test)
  nodejs
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
  # halvue-cli serve: GStreamer's RTSP server library, appsrc and the encoder elements
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstrtspserver-1.0-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Some nodejs builds bring npm along; Debian's own splits it into a package of its own.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
