#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the whole
# suite (unit, end-to-end under Xvfb, data checks, fuzz replays) in build/,
# the whole suite again built with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ (the end-to-end runs play that
# build of the program), then each fuzzer for 20 s in build-fuzz/, then the
# Windows programs cross-built and tested under Wine (DUNESTOMP_SKIP_WINDOWS=1
# leaves that out).
#
# Every stage runs even when an earlier one failed (a stage whose build
# failed runs no tests); each says how long it took, and the summary at the
# end names every stage that failed. Exit status 0 only when none did.
#
# JOBS sets the parallel build jobs (default: the processors); the tests run
# twice as many at once, as most of them wait (on the program, a display, a
# site) far more than they compute. TEST_JOBS sets that.
# DUNESTOMP_DEBUG_INFO=full gives the trees full debug information (default:
# line tables, which is all a backtrace or a sanitizer's report needs).
set -uo pipefail
cd "$(dirname "$0")"
jobs=${JOBS:-$(nproc)}
test_jobs=${TEST_JOBS:-$((2 * jobs))}
windows=1
[ "${DUNESTOMP_SKIP_WINDOWS:-}" = 1 ] && windows=
export DUNESTOMP_DEBUG_INFO=${DUNESTOMP_DEBUG_INFO:-lines}

results=()
failed=0
declare -A status_of
run_start=$SECONDS

# stage NAME COMMAND...: runs one stage, times it and keeps its outcome.
stage() {
  local name=$1 start=$SECONDS status
  shift
  echo "== $name ($(date +%T))"
  "$@"
  status=$?
  local took=$((SECONDS - start))
  if [ $status -eq 0 ]; then
    results+=("$(printf '%-22s passed  %5d s' "$name" "$took")")
  else
    results+=("$(printf '%-22s FAILED  %5d s  (status %d)' "$name" "$took" "$status")")
    failed=1
  fi
  status_of[$name]=$status
  echo "== $name: $([ $status -eq 0 ] && echo passed || echo "FAILED (status $status)") in $took s"
}

# stage_after NEEDED NAME COMMAND...: a stage that needs NEEDED to have passed.
stage_after() {
  local needed=$1 name=$2
  if [ "${status_of[$needed]:-1}" -ne 0 ]; then
    results+=("$(printf '%-22s not run (%s failed)' "$name" "$needed")")
    failed=1
    echo "== $name: not run, as $needed failed"
    return
  fi
  shift
  stage "$@"
}

# --- packages, and sudo once for the tests that run as root -------------------
install_packages() {
  if [ -n "$windows" ]; then bash tools/install-deps.sh --windows; else bash tools/install-deps.sh; fi
}
stage packages install_packages

keep_sudo=
if [ "$(id -u)" -ne 0 ] && [ "${DUNESTOMP_NO_SUDO:-}" != 1 ] && command -v sudo >/dev/null 2>&1; then
  echo "A few tests need root (they run the program as another user): they go through sudo, which"
  echo "may ask for your password now, once, and is kept awake until the end. Without it (or with"
  echo "DUNESTOMP_NO_SUDO=1) those tests are skipped and say why."
  # sudo -v asks even a user who may run everything without a password.
  if sudo -n true 2>/dev/null || sudo -v; then
    (while sleep 60; do sudo -n -v 2>/dev/null || sudo -n true 2>/dev/null || exit 0; done) &
    keep_sudo=$!
    trap 'kill "$keep_sudo" 2>/dev/null' EXIT
  fi
fi

# --- the Windows libraries' sources: known at the start ----------------------
win_sources=
win_note=
if [ -n "$windows" ]; then
  if win_sources=$(bash tools/fetch-win-deps.sh); then
    echo "Windows sources: $win_sources"
  else
    win_sources=
    win_note="Windows stage left out: its libraries' sources are neither in ../shared/win-deps nor could be fetched (no network?); see the lines above, or run tools/fetch-win-deps.sh"
    echo "$win_note"
  fi
fi

# --- Linux -------------------------------------------------------------------
linux_build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUNESTOMP_DEBUG_INFO="$DUNESTOMP_DEBUG_INFO" &&
    cmake --build build -j "$jobs"
}
stage "build" linux_build
stage_after "build" "tests" ctest --test-dir build --output-on-failure -j "$test_jobs"

# The sanitizers' options and the leak suppressions come with the tests
# (DUNESTOMP_SANITIZE in CMakeLists.txt).
asan_build() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDUNESTOMP_SANITIZE=ON -DDUNESTOMP_BENCH=OFF \
    -DDUNESTOMP_DEBUG_INFO="$DUNESTOMP_DEBUG_INFO" &&
    cmake --build build-asan -j "$jobs"
}
stage "sanitizer build" asan_build
stage_after "sanitizer build" "sanitizer tests" ctest --test-dir build-asan --output-on-failure -j "$test_jobs"

stage "fuzzers" env JOBS="$jobs" bash tools/run-fuzzers.sh 20

# --- Windows: the cross build and its tests under Wine -----------------------
if [ -n "$win_sources" ]; then
  # The site built above stands in for the update scenario's; no second build.
  if [ "${status_of[build]}" -eq 0 ]; then export DUNESTOMP_HOST_SITE=$PWD/build/site/dunestomp-site; fi
  # Under Wine no more tests at once than processors, and at most 6: with
  # more, Wine at times failed to start a test's child process (error 1359),
  # or a test that starts hundreds of children ran out of its time.
  win_test_jobs=${DUNESTOMP_TEST_JOBS:-$((jobs < 6 ? jobs : 6))}
  stage "windows" env DUNESTOMP_JOBS="${DUNESTOMP_JOBS:-$jobs}" DUNESTOMP_TEST_JOBS="$win_test_jobs" \
    bash tools/win-build.sh "$win_sources"
fi

echo
echo "== Summary (JOBS=$jobs, TEST_JOBS=$test_jobs, $(nproc) processors), $(((SECONDS - run_start) / 60)) min $(((SECONDS - run_start) % 60)) s in all:"
printf '  %s\n' "${results[@]}"
[ -n "$win_note" ] && echo "$win_note"
if [ $failed -ne 0 ]; then
  echo "== Some stages FAILED."
  exit 1
fi
echo "== All stages passed."
