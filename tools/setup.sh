#!/bin/sh
# Installs the Debian packages the engine needs to build, run and test.
# Only what is missing is installed; sudo is used when not root.
set -e
PKGS="build-essential cmake pkg-config liblua5.1-0-dev lua5.1 lua-bitop-dev lua-bitop libluajit2-5.1-dev \
libsdl2-dev libgl-dev libopenal-dev libopenal1 libstb-dev liblz4-dev zlib1g-dev \
libcurl4-openssl-dev googletest libgtest-dev libbenchmark-dev libbox2d-dev clang libclang-rt-14-dev \
ca-certificates xvfb xauth x11-apps libgl1-mesa-dri xdotool python3 fonts-dejavu-core vorbis-tools openssl patchelf debootstrap libvorbis-dev libphysfs-dev libzip-dev"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "Installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
