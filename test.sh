#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the whole
# suite (unit, end-to-end under Xvfb, data checks, fuzz replays) in build/,
# the whole suite again built with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ (the end-to-end runs play that
# build of the program), then each fuzzer for 20 s in build-fuzz/, then the
# Windows programs cross-built and tested under Wine (DUNESTOMP_SKIP_WINDOWS=1
# leaves that out).
set -euo pipefail
cd "$(dirname "$0")"
bash tools/install-deps.sh
jobs=${JOBS:-$(nproc)}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The sanitizers' options and the leak suppressions come with the tests
# (DUNESTOMP_SANITIZE in CMakeLists.txt).
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDUNESTOMP_SANITIZE=ON -DDUNESTOMP_BENCH=OFF
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

JOBS=$jobs bash tools/run-fuzzers.sh 20

# --- Windows: the cross build and its tests under Wine -----------------------
if [ "${DUNESTOMP_SKIP_WINDOWS:-}" != 1 ]; then
  bash tools/win-build.sh
fi
