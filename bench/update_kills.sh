#!/usr/bin/env bash
# Kills the updater's install at random moments, many more times than the
# test suite does, and prints how many left the old game and how many the
# new one (every one must leave one of them whole, or the test fails).
#   bench/update_kills.sh [BUILD_DIR] [KILLS]      (defaults: build, 1000)
set -euo pipefail
build=${1:-build}
kills=${2:-1000}
tests="$build/tests/ds_updater_program_tests"
[ -x "$tests" ] || { echo "No $tests: build the tests first" >&2; exit 1; }
DS_UPDATE_KILLS=$kills "$tests" \
  --gtest_filter='InstallTest.AKillAtAnyMomentLeavesAWholeGameOnceTheNextStartRecovers' |
  grep -E '^figure:|OK|FAILED'
