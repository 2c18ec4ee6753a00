#!/usr/bin/env bash
# Kills the updater's install at random moments, and cuts its power before
# each of its syncs and renames with a larger package, many more times than
# the test suite does; prints how many left the old game and how many the
# new one (every one must leave one of them whole, or the test fails).
#   bench/update_kills.sh [BUILD_DIR] [KILLS] [FILES]   (defaults: build, 1000, 120)
# FILES: the data files of the power cut's package; each adds some three cuts.
set -euo pipefail
build=${1:-build}
kills=${2:-1000}
files=${3:-120}
tests="$build/tests/ds_updater_program_tests"
[ -x "$tests" ] || { echo "No $tests: build the tests first" >&2; exit 1; }
DS_UPDATE_KILLS=$kills DS_POWER_CUT_FILES=$files "$tests" \
  --gtest_filter='InstallTest.AKillAtAnyMomentLeavesAWholeGameOnceTheNextStartRecovers:InstallTest.APowerCutBeforeAnySyncOrRenameLeavesAWholeGame' |
  grep -E '^figure:|OK|FAILED'
