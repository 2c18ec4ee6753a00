#!/usr/bin/env bash
# The Windows build from a clean checkout: the dependencies (cached), the
# cross build in build-win/ and its tests under Wine.
#
#   tools/win-build.sh [SOURCES_DIR]
#
# SOURCES_DIR holds the dependencies' source tarballs (default: ../shared/win-deps
# beside the repository, else fetched by tools/fetch-win-deps.sh). DUNESTOMP_JOBS sets the parallel jobs (default: the
# processors, at most 6), DUNESTOMP_TEST_JOBS the tests run at once (default:
# DUNESTOMP_JOBS); DUNESTOMP_WIN_BUILD_TYPE the build type;
# DUNESTOMP_DEBUG_INFO=lines keeps only line tables (faster to build).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh --windows
cpus=$(nproc)
jobs=${DUNESTOMP_JOBS:-$((cpus < 6 ? cpus : 6))}
export DUNESTOMP_JOBS=$jobs

step() { echo "== $* ($(date +%T))"; }
start=$SECONDS

step "Windows libraries"
if [ $# -gt 0 ]; then
  sources=$1
elif ! sources=$(tools/fetch-win-deps.sh); then
  echo "The Windows libraries' sources could not be had (see above); give their folder: $0 SOURCES_DIR" >&2
  exit 1
fi
prefix=$(tools/build-win-deps.sh "$sources")
echo "prefix: $prefix"

# The update scenario's site runs on this machine, so it is built for it
# (unless DUNESTOMP_HOST_SITE names one built already).
host_site=${DUNESTOMP_HOST_SITE:-}
if [ -z "$host_site" ] || [ ! -x "$host_site" ]; then
  step "the site for this machine (build-win-host)"
  cmake -S . -B build-win-host -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUNESTOMP_TESTS=OFF \
    -DDUNESTOMP_BENCH=OFF -DDUNESTOMP_E2E=OFF >/dev/null
  cmake --build build-win-host -j "$jobs" --target dunestomp-site
  host_site=$PWD/build-win-host/site/dunestomp-site
fi

# Libraries found in an older prefix stay in CMake's cache: start afresh
# when the prefix differs from the one build-win was configured with.
fresh=()
if [ -f build-win/CMakeCache.txt ] && [ "$(cat build-win/.win-prefix 2>/dev/null)" != "$prefix" ]; then
  fresh=(--fresh)
fi

step "configure build-win"
cmake "${fresh[@]}" -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DDUNESTOMP_WIN_PREFIX="$prefix" -DCMAKE_BUILD_TYPE="${DUNESTOMP_WIN_BUILD_TYPE:-RelWithDebInfo}" \
  -DDUNESTOMP_BENCH=OFF -DDUNESTOMP_HOST_SITE="$host_site" -DDUNESTOMP_DEBUG_INFO="${DUNESTOMP_DEBUG_INFO:-full}"
echo "$prefix" > build-win/.win-prefix

step "build"
cmake --build build-win -j "$jobs"

step "tests under Wine"
ctest --test-dir build-win --output-on-failure -j "${DUNESTOMP_TEST_JOBS:-$jobs}"

echo "== Windows build and tests done in $((SECONDS - start)) s"
