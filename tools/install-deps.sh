#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the game and the tests need.
# With --windows, also what the Windows cross build and its tests under Wine
# need. Safe to run again: only missing packages are installed.
set -euo pipefail

packages=(
  # build
  cmake g++ ninja-build pkg-config git
  libsdl2-dev libsdl2-mixer-dev libopenal-dev libvorbis-dev libogg-dev
  libwxgtk3.2-dev libgtk-3-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev
  libzip-dev libspeechd-dev libutf8proc-dev libx11-dev openssl
  # the system's trust store, which the game's HTTPS to a public site and
  # tools/fetch-win-deps.sh check certificates against (git brings it, a
  # copy of the code got otherwise does not)
  ca-certificates
  # the reference game site; its server database and the proxy in front of it
  libcpp-httplib-dev libsqlite3-dev libpq-dev postgresql nginx
  # publishing an update (tools/make-update-package.sh)
  zip minisign
  # the system voice used by the game on Linux
  speech-dispatcher speech-dispatcher-espeak-ng
  # tests (setpriv, unshare and nsenter come with util-linux, pgrep with procps)
  libgtest-dev libgmock-dev curl xvfb xdotool xauth libfaketime
  python3 sox libsox-fmt-all vorbis-tools unzip e2fsprogs util-linux procps
  # the settings file's reads and writes counted from the program's system calls
  strace
  # the dialogs read as a screen reader reads them (through the system's python3)
  python3-pyatspi at-spi2-core dbus-x11 libatk-adaptor
  # ... with a window manager too (xprop tells when it manages the display)
  openbox x11-utils
  # ... and by the screen reader of Linux desktops itself
  orca
  # fuzzing: clang's libFuzzer and sanitizer runtimes
  clang-14 libclang-rt-14-dev
  # the source format check (tools/check_format.py)
  clang-format
  # tools/make_sounds.sh
  bc
)

if [ "${1:-}" = "--windows" ]; then
  packages+=(
    # the cross toolchain (posix threads) and the dependency build
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix make perl xz-utils googletest zip
    # running the Windows programs and tests (64-bit Wine is enough)
    wine wine64
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All packages are installed."
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "These packages are missing: ${missing[*]}" >&2
    echo "Installing them needs root, and sudo is not installed. Either run this again as root" >&2
    echo "(su - root, then the same command), or, as root, install sudo and let yourself use it:" >&2
    echo "  apt-get install sudo && adduser $(id -un) sudo    (then log in again)" >&2
    exit 1
  fi
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
