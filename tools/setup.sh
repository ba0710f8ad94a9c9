#!/bin/sh
# Installs the Debian packages the engine needs to build, run and test.
# Only what is missing is installed; sudo is used when not root. Nothing
# installed is ever removed: when a package cannot be installed beside what
# is there, the packages in the way are named and nothing changes.
set -e
PKGS="build-essential cmake pkg-config liblua5.1-0-dev lua5.1 lua-bitop-dev lua-bitop \
libsdl2-dev libgl-dev libopenal-dev libopenal1 libstb-dev liblz4-dev zlib1g-dev \
libcurl4-openssl-dev googletest libgtest-dev libbenchmark-dev libbox2d-dev clang libclang-rt-14-dev \
ca-certificates xvfb xauth x11-apps libgl1-mesa-dri xdotool xclip python3 fonts-dejavu-core \
libfreetype-dev libharfbuzz-dev libfribidi-dev libunibreak-dev fonts-hosny-amiri fonts-wqy-microhei fonts-freefont-otf vorbis-tools openssl patchelf debootstrap libvorbis-dev libphysfs-dev libzip-dev"
# LuaJIT's development files come in two packages that exclude each other:
# libluajit2-5.1-dev (the default, beside the luajit2 interpreter) and
# libluajit-5.1-dev (beside Debian's luajit interpreter). Either will do.
LUAJIT_DEV="libluajit2-5.1-dev libluajit-5.1-dev"

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=""
for p in $PKGS; do
  installed "$p" || missing="$missing $p"
done
have_luajit=""
for p in $LUAJIT_DEV; do
  if installed "$p"; then have_luajit="$p"; fi
done
if [ -z "$have_luajit" ]; then
  # Debian's luajit brings libluajit-5.1-2, which the default would replace.
  if installed libluajit-5.1-2; then missing="$missing libluajit-5.1-dev"; else missing="$missing libluajit2-5.1-dev"; fi
fi
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "Installing:$missing"
$SUDO apt-get update -qq
# apt would remove a conflicting package to make room (libluajit2-5.1-dev
# removes Debian's luajit, for instance): ask it first what it would remove.
in_way=$(apt-get install -s --no-install-recommends $missing 2>/dev/null | sed -n 's/^Remv \([^ ]*\).*/\1/p' | tr '\n' ' ')
if [ -n "$in_way" ]; then
  echo "setup: installing$missing would remove installed packages: $in_way" >&2
  echo "setup: nothing was installed or removed" >&2
  exit 1
fi
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends --no-remove $missing
