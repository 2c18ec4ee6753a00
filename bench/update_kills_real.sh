#!/usr/bin/env bash
# Kills the real game and the real updater at every step of a real update
# (the end-to-end scenario update_kills), many more times than the test
# suite does, and prints the tally per step: how many kills left the old
# game, the new one, or no whole game (every one must leave a whole game).
#   bench/update_kills_real.sh [BUILD_DIR] [KILLS] [SEED]   (defaults: build, 240, 20261226)
set -euo pipefail
build=${1:-build}
kills=${2:-240}
seed=${3:-20261226}
# The scenario's command line, as CTest runs it.
command=$(ctest --test-dir "$build" -R '^e2e_update_kills$' --show-only=json-v1 |
  python3 -c 'import json, shlex, sys
tests = json.load(sys.stdin)["tests"]
if not tests:
    sys.exit("no e2e_update_kills test in this build tree: configure it with the end-to-end tests")
print(shlex.join(tests[0]["command"]))')
DS_UPDATE_KILLS=$kills DS_UPDATE_KILLS_SEED=$seed bash -c "$command" | grep -E '^figure:|passed|FAILED|^  '
