#!/usr/bin/env bash
# Runs a test that needs root: as it is when we are root, else through
# sudo when sudo runs it without asking (./test.sh asks once at its start),
# else skips it (status 77) and says why.
#   as_root.sh COMMAND [ARG]...
# The test keeps the environment CTest gave it, with a home folder of its
# own, so that nothing root writes lands in the build tree.
set -uo pipefail
if [ "$(id -u)" -eq 0 ]; then
  exec "$@"
fi
if ! command -v sudo >/dev/null 2>&1 || ! sudo -n true 2>/dev/null; then
  echo "skipped: this test needs root (it runs the program as another user); run it as root, or let sudo"
  echo "run without asking for a password now (./test.sh asks once at its start; DUNESTOMP_NO_SUDO=1 declines)"
  exit 77
fi
home=$(mktemp -d -t ds_as_root_home.XXXXXX)
mapfile -d '' vars < <(env -0)
sudo -n -- /usr/bin/env -i "${vars[@]}" HOME="$home" "$@"
status=$?
sudo -n rm -rf -- "$home"
exit $status
