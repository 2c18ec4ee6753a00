#!/usr/bin/env bash
# Installs what is missing, builds the game and the local game site, starts
# the site on loopback, plays the game, and stops the site when it ends.
# The site ends with this script however it ends (Ctrl+C, a closed terminal,
# even SIGKILL). It keeps its port in build/site-state/port, so the game
# started alone later (./build/game/Dunestomp) finds it again once
# tools/start-local-site.sh build/game build/site-state has started it.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/install-deps.sh
# Line tables, as test.sh builds build/: a backtrace still names file and line,
# and a later ./test.sh does not build the tree again.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUNESTOMP_DEBUG_INFO="${DUNESTOMP_DEBUG_INFO:-lines}"
cmake --build build --target Dunestomp dunestomp-site
# Our own child, armed with the parent-death signal; it prints the site's PID.
exec 3< <(exec bash tools/start-local-site.sh --attached build/game build/site-state)
if ! read -r -t 30 site_pid <&3 || [ -z "$site_pid" ]; then
  echo "The local game site did not start (see build/site-state/site.log)." >&2
  exit 1
fi
exec 3<&-
stopped_note() {
  kill "$site_pid" 2>/dev/null || true
  echo "The local game site has stopped with the game. To play online without building:" >&2
  echo "  tools/start-local-site.sh build/game build/site-state && ./build/game/Dunestomp" >&2
}
trap stopped_note EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
./build/game/Dunestomp
