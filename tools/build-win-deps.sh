#!/usr/bin/env bash
# Builds the Windows libraries of the game from the source tarballs in
# SOURCES_DIR (default: ../shared/win-deps beside the repository) into one
# install prefix, with the mingw-w64 toolchain file of the project.
#
#   tools/build-win-deps.sh [SOURCES_DIR]
#   tools/build-win-deps.sh --key [SOURCES_DIR]    (prints the cache key alone)
#
# The prefix is kept in a cache keyed by the tarballs' hashes, the build
# steps below (between the "build steps" lines, which hold every option),
# the toolchain file and the versions of the tools, so a second run with the
# same inputs returns at once. The
# cache lives in $DUNESTOMP_WIN_DEPS_CACHE if set, else /var/cache/dunestomp-win-deps
# when that can be written, else $XDG_CACHE_HOME/dunestomp-win-deps, else
# build-win-cache/ in the repository (never the home folder). A prefix built
# elsewhere at the same key is taken from ../shared/win-deps-cache
# ($DUNESTOMP_WIN_DEPS_PREBUILT) instead of building: KEY.tar.xz, checked
# against the SHA256SUMS there, its paths moved to this cache.
#
# Progress goes to standard error; the prefix alone is printed on standard output.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
print_key=
if [ "${1:-}" = "--key" ]; then
  print_key=1
  shift
fi
sources=$(cd "${1:-$repo/../shared/win-deps}" && pwd)
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
jobs=${DUNESTOMP_JOBS:-6}
triple=x86_64-w64-mingw32

say() { echo "[win-deps] $*" >&2; }
die() { say "error: $*"; exit 1; }

# The libraries, in the order they need each other.
order=(zlib-1.3.1 libogg-1.3.6 libvorbis-1.3.7 SDL2-2.30.12 SDL2_mixer-2.8.2 openal-soft-1.24.3
       openssl-3.5.3 curl-8.21.0 libzip-1.11.4 json-3.11.3 utf8proc-2.11.3 wxWidgets-3.2.6)
googletest_src=/usr/src/googletest

# --- check the tarballs --------------------------------------------------------
[ -f "$sources/SHA256SUMS" ] || die "no SHA256SUMS in $sources"
for name in "${order[@]}"; do
  grep -q " $name.tar.xz\$" "$sources/SHA256SUMS" || die "$name.tar.xz is not listed in SHA256SUMS"
done
(cd "$sources" && sha256sum --quiet --strict -c SHA256SUMS) >&2 || die "a tarball does not match SHA256SUMS"
[ -d "$googletest_src" ] || die "$googletest_src is missing (Debian package googletest)"

# --- cache key -----------------------------------------------------------------
key=$(
  {
    for name in "${order[@]}"; do grep " $name.tar.xz\$" "$sources/SHA256SUMS"; done
    sed -n '/^# --- build steps/,/^# --- end of build steps/p' "$0" | sha256sum
    sha256sum < "$toolchain"
    $triple-gcc-posix --version | head -1
    $triple-g++-posix --version | head -1
    $triple-ld --version | head -1
    dpkg-query -W -f='${Package} ${Version}\n' googletest mingw-w64-x86-64-dev 2>/dev/null || true
    cmake --version | head -1
    ninja --version
  } | sha256sum | cut -c1-20
)
if [ -n "$print_key" ]; then
  echo "$key"
  exit 0
fi

choose_cache_root() {
  if [ -n "${DUNESTOMP_WIN_DEPS_CACHE:-}" ]; then echo "$DUNESTOMP_WIN_DEPS_CACHE"; return; fi
  if mkdir -p /var/cache/dunestomp-win-deps 2>/dev/null && [ -w /var/cache/dunestomp-win-deps ]; then
    echo /var/cache/dunestomp-win-deps; return
  fi
  if [ -n "${XDG_CACHE_HOME:-}" ]; then echo "$XDG_CACHE_HOME/dunestomp-win-deps"; return; fi
  echo "$repo/build-win-cache"
}
cache_root=$(choose_cache_root)
mkdir -p "$cache_root"
prefix=$cache_root/$key

# One build per key at a time; a second caller waits and then finds it done.
exec 9>"$prefix.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  say "cached: $prefix"
  echo "$prefix"
  exit 0
fi

# Older prefixes (other options, other tarballs) are kept while they are
# among the three newest; the rest go.
prune_cache() {
  local old
  for old in $(ls -1dt "$cache_root"/*/.complete 2>/dev/null | tail -n +4); do
    old=$(dirname "$old")
    say "removing an old prefix: $old"
    rm -rf "$old" "$old.lock"
  done
}

# --- a prebuilt prefix --------------------------------------------------------
# A folder of prefixes built by this script elsewhere ($key.tar.xz, listed in
# its SHA256SUMS) spares the build when one was made at this very key. It
# only ever matches the key: a changed step or tool builds from the sources.
prebuilt_dir=${DUNESTOMP_WIN_DEPS_PREBUILT:-$repo/../shared/win-deps-cache}

take_prebuilt() {
  local archive=$prebuilt_dir/$key.tar.xz want got unpacked old_prefix
  if [ ! -f "$archive" ]; then
    say "no prebuilt prefix for key $key in $prebuilt_dir"
    return 1
  fi
  want=$(awk -v f="$key.tar.xz" '$2 == f || $2 == "*" f { print $1; exit }' "$prebuilt_dir/SHA256SUMS" 2>/dev/null)
  if [ -z "$want" ]; then
    say "$archive is not listed in $prebuilt_dir/SHA256SUMS: building from the sources"
    return 1
  fi
  got=$(sha256sum < "$archive" | cut -d' ' -f1)
  if [ "$got" != "$want" ]; then
    say "$archive does not match its SHA-256 in SHA256SUMS: building from the sources"
    return 1
  fi
  # Only plain files and folders, all inside the one top folder named by the key.
  if tar -tvJf "$archive" | cut -c1 | grep -qv '[-d]' ||
     tar -tJf "$archive" | grep -Eqv "^$key/" ||
     tar -tJf "$archive" | grep -Eq '(^|/)\.\.(/|$)'; then
    say "$archive holds more than one prefix folder of plain files: building from the sources"
    return 1
  fi
  say "taking the prebuilt prefix $archive"
  unpacked=$(mktemp -d "$cache_root/prebuilt-$key.XXXXXX")
  if ! tar -xJf "$archive" -C "$unpacked" --no-same-owner --no-same-permissions; then
    rm -rf "$unpacked"
    say "$archive could not be unpacked: building from the sources"
    return 1
  fi
  rm -f "$unpacked/$key/.complete"
  # The pkg-config, CMake and config files name the folder it was built in.
  old_prefix=$(sed -n 's/^prefix=//p' "$unpacked/$key"/lib/pkgconfig/*.pc 2>/dev/null | head -1)
  if [ -n "$old_prefix" ] && [ "$old_prefix" != "$prefix" ]; then
    say "its paths move from $old_prefix to $prefix"
    grep -rlIF --null -e "$old_prefix" "$unpacked/$key" |
      OLD=$old_prefix NEW=$prefix xargs -0 -r perl -pi -e 's/\Q$ENV{OLD}\E/$ENV{NEW}/g'
  fi
  rm -rf "$prefix"
  mv "$unpacked/$key" "$prefix"
  rmdir "$unpacked"
  touch "$prefix/.complete"
}

if take_prebuilt; then
  prune_cache
  say "prebuilt: $prefix"
  echo "$prefix"
  exit 0
fi

say "building into $prefix (cache key $key, -j$jobs)"
rm -rf "$prefix"
mkdir -p "$prefix"
work=$(mktemp -d "$cache_root/work-$key.XXXXXX")
trap 'rm -rf "$work"' EXIT

export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:$prefix/share/pkgconfig
export PKG_CONFIG_PATH=
unset CC CXX CFLAGS CXXFLAGS LDFLAGS

# --- build steps: what changes the libraries (the cache key) ---------------
unpack() {
  tar -xJf "$sources/$1.tar.xz" -C "$work"
  echo "$work/$1"
}

# CMake projects: configure, build and install with the shared options
# (into $install, the prefix unless a build says otherwise).
cmake_build() {
  local src=$1
  shift
  cmake -S "$src" -B "$src/_build" -G Ninja --log-level=WARNING \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DDUNESTOMP_WIN_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="${install:-$prefix}" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF "$@" >&2
  cmake --build "$src/_build" -j "$jobs" >&2
  cmake --install "$src/_build" >&2
}

timed() {
  local start=$SECONDS
  say "$1"
  "build_$1"
  say "$1 done in $((SECONDS - start)) s"
}

build_zlib() { cmake_build "$(unpack zlib-1.3.1)" -DZLIB_BUILD_EXAMPLES=OFF; }

# Their .def files name the DLL on a LIBRARY line that GNU ld reads wrongly
# (a bare LIBRARY is a syntax error; "LIBRARY ogg" names an import library
# for ogg.dll while the file is libogg.dll, which fails only at load time).
build_libogg() {
  local src
  src=$(unpack libogg-1.3.6)
  sed -i '/^LIBRARY/d' "$src"/win32/*.def
  cmake_build "$src" -DINSTALL_DOCS=OFF
}
build_libvorbis() {
  local src
  src=$(unpack libvorbis-1.3.7)
  sed -i '/^LIBRARY/d' "$src"/win32/*.def
  cmake_build "$src"
}

build_SDL2() { cmake_build "$(unpack SDL2-2.30.12)" -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF; }

build_SDL2_mixer() {
  cmake_build "$(unpack SDL2_mixer-2.8.2)" -DSDL2MIXER_VENDORED=OFF -DSDL2MIXER_DEPS_SHARED=OFF \
    -DSDL2MIXER_SAMPLES=OFF -DSDL2MIXER_VORBIS=VORBISFILE -DSDL2MIXER_CMD=OFF -DSDL2MIXER_FLAC=OFF \
    -DSDL2MIXER_GME=OFF -DSDL2MIXER_MOD=OFF -DSDL2MIXER_MP3=OFF -DSDL2MIXER_MIDI=OFF \
    -DSDL2MIXER_OPUS=OFF -DSDL2MIXER_WAVE=OFF -DSDL2MIXER_WAVPACK=OFF
}

build_openal-soft() {
  cmake_build "$(unpack openal-soft-1.24.3)" -DALSOFT_UTILS=OFF -DALSOFT_EXAMPLES=OFF -DALSOFT_TESTS=OFF \
    -DALSOFT_NO_CONFIG_UTIL=ON -DALSOFT_INSTALL_EXAMPLES=OFF -DALSOFT_INSTALL_UTILS=OFF \
    -DALSOFT_UPDATE_BUILD_VERSION=OFF -DALSOFT_BACKEND_WINMM=ON -DALSOFT_BACKEND_DSOUND=ON \
    -DALSOFT_BACKEND_WASAPI=ON -DALSOFT_BACKEND_WAVE=ON -DALSOFT_BACKEND_PIPEWIRE=OFF \
    -DALSOFT_BACKEND_PULSEAUDIO=OFF -DALSOFT_BACKEND_JACK=OFF -DALSOFT_BACKEND_COREAUDIO=OFF \
    -DALSOFT_BACKEND_PORTAUDIO=OFF -DALSOFT_BACKEND_SDL2=OFF -DALSOFT_BACKEND_SDL3=OFF
}

build_openssl() {
  local src
  src=$(unpack openssl-3.5.3)
  (cd "$src" &&
    ./Configure mingw64 --cross-compile-prefix=$triple- CC=gcc-posix CXX=g++-posix \
      --prefix="$prefix" --libdir=lib shared no-tests no-docs no-apps >&2 &&
    make -j "$jobs" build_libs >&2 &&
    make install_dev >&2)
}

# TLS through Schannel: Windows' own certificate store, no CA bundle to ship.
# Unicode: file names given to libcurl (the site's CA file) are UTF-8, as
# everywhere in the game, not the ANSI code page.
# The curl tool too: the tests' stand-in for the curl.exe of Windows 10's
# System32 (the same program, on Schannel), which Wine does not have.
build_curl() {
  cmake_build "$(unpack curl-8.21.0)" -DENABLE_UNICODE=ON -DBUILD_CURL_EXE=ON -DBUILD_STATIC_LIBS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_LIBCURL_DOCS=OFF -DBUILD_MISC_DOCS=OFF -DENABLE_CURL_MANUAL=OFF -DCURL_USE_SCHANNEL=ON \
    -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON
}

libzip_options=(-DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_WINDOWS_CRYPTO=ON -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_OSSFUZZ=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF)
build_libzip() {
  cmake_build "$(unpack libzip-1.11.4)" "${libzip_options[@]}"
  # Again as a static library in static/, for update.exe: it replaces the
  # files of _internal while it runs, so it may load none of them.
  rm -rf "$work/libzip-1.11.4"
  install=$prefix/static cmake_build "$(unpack libzip-1.11.4)" "${libzip_options[@]}" -DBUILD_SHARED_LIBS=OFF
}

build_json() { cmake_build "$(unpack json-3.11.3)" -DJSON_BuildTests=OFF -DJSON_Install=ON; }

build_utf8proc() { cmake_build "$(unpack utf8proc-2.11.3)" -DUTF8PROC_INSTALL=ON -DUTF8PROC_ENABLE_TESTING=OFF; }

# Only the dialogs: no git submodule is needed once every library that
# would come from one is off (chkconf.h then wants the SVG and HTML parts off too).
build_wxWidgets() {
  cmake_build "$(unpack wxWidgets-3.2.6)" -DwxBUILD_SHARED=ON -DwxBUILD_SAMPLES=OFF -DwxBUILD_TESTS=OFF \
    -DwxBUILD_DEMOS=OFF -DwxBUILD_PRECOMP=OFF -DwxUSE_ZLIB=sys -DwxUSE_LIBPNG=OFF -DwxUSE_LIBJPEG=OFF \
    -DwxUSE_LIBTIFF=OFF -DwxUSE_EXPAT=OFF -DwxUSE_XML=OFF -DwxUSE_REGEX=OFF -DwxUSE_NANOSVG=OFF \
    -DwxUSE_LIBLZMA=OFF -DwxUSE_WEBVIEW=OFF -DwxUSE_STC=OFF -DwxUSE_AUI=OFF -DwxUSE_XRC=OFF \
    -DwxUSE_PROPGRID=OFF -DwxUSE_RIBBON=OFF -DwxUSE_RICHTEXT=OFF -DwxUSE_MEDIACTRL=OFF \
    -DwxUSE_OPENGL=OFF -DwxUSE_HTML=OFF -DwxUSE_DEBUGREPORT=OFF -DwxUSE_WEBREQUEST=OFF \
    -DwxUSE_SOCKETS=OFF -DwxUSE_FS_INET=OFF -DwxUSE_URL=OFF -DwxUSE_PROTOCOL=OFF \
    -DwxUSE_ARTPROVIDER_TANGO=OFF -DwxUSE_WXHTML_HELP=OFF -DwxUSE_SVG=OFF -DwxUSE_ACCESSIBILITY=ON
}

# The tests' framework, from Debian's own copy of its source.
build_googletest() {
  cp -r "$googletest_src" "$work/googletest"
  cmake_build "$work/googletest" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

# --- end of build steps ------------------------------------------------------

total_start=$SECONDS
for name in "${order[@]}"; do timed "${name%-*}"; done
timed googletest
touch "$prefix/.complete"
say "all built in $((SECONDS - total_start)) s: $prefix"

prune_cache
echo "$prefix"
