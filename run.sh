#!/usr/bin/env bash
# Installs what is missing, builds the game and the local game site, starts
# the site on loopback, plays the game, and stops the site when it ends.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target Dunestomp dunestomp-site
site_pid=$(bash tools/start-local-site.sh build/game build/site-state)
trap 'kill "$site_pid" 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
./build/game/Dunestomp
