#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the whole
# suite (unit, end-to-end under Xvfb), then the unit tests again built with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows programs
# cross-built and tested under Wine (DUNESTOMP_SKIP_WINDOWS=1 leaves that out).
set -euo pipefail
cd "$(dirname "$0")"
bash tools/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDUNESTOMP_SANITIZE=ON \
      -DDUNESTOMP_E2E=OFF -DDUNESTOMP_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# --- Windows: the cross build and its tests under Wine -----------------------
if [ "${DUNESTOMP_SKIP_WINDOWS:-}" != 1 ]; then
  bash tools/win-build.sh
fi
