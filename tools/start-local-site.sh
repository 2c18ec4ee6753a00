#!/usr/bin/env bash
# Starts the reference game site on loopback for a local game.
#   tools/start-local-site.sh [--attached] PROGRAM_DIR STATE_DIR
# Makes the certificates (once) and the database in STATE_DIR, starts the
# site in the background, waits until it listens, and writes "site_url" and
# "site_ca_file" into PROGRAM_DIR/deployment.json, keeping the file's other
# members. Prints the site's PID (also kept in STATE_DIR/site.pid); stop it
# with kill PID.
#
# The port is chosen once and kept in STATE_DIR/port, so that the program
# started again later finds the site where its deployment.json says; only
# when another program holds that port is a new one chosen (and said).
#
# The update folder answers the update check with the version of the game
# built beside PROGRAM_DIR (its build tree's CMakeCache.txt), or
# $DUNESTOMP_GAME_VERSION: "No updates available". An update published into
# STATE_DIR/update (update_package.zip) is left as it is.
#
# --attached: the site ends with the caller, however the caller ends (the
# parent-death signal, through this script, which then stays until the site
# ends). run.sh starts it so.
#
# The site program is $DUNESTOMP_SITE, else build/site/dunestomp-site;
# $DUNESTOMP_SITE_SERVE_OPTIONS, when set, adds options to its serve (a
# benchmark that posts more scores a minute than a player may sets
# --scores-per-address).
set -euo pipefail

attached=
if [ "${1:-}" = "--attached" ]; then
  attached=1
  shift
  # This same process, with the signal armed: the caller's death ends us.
  if [ -z "${DS_LOCAL_SITE_ARMED:-}" ]; then
    DS_LOCAL_SITE_ARMED=1 exec setpriv --pdeathsig TERM bash "$0" --attached "$@"
  fi
fi
if [ $# -ne 2 ]; then
  echo "usage: $0 [--attached] PROGRAM_DIR STATE_DIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
site=${DUNESTOMP_SITE:-$root/build/site/dunestomp-site}
if [ ! -x "$site" ]; then
  echo "the site program $site is not built (cmake --build build --target dunestomp-site)" >&2
  exit 1
fi
mkdir -p "$1" "$2/certs" "$2/update"
program_dir=$(cd "$1" && pwd)
state_dir=$(cd "$2" && pwd)
certs=$state_dir/certs

# Once, and again when the server certificate is about to run out.
if [ ! -s "$certs/ca.pem" ] || [ ! -s "$certs/server.pem" ] || [ ! -s "$certs/server-key.pem" ] ||
   ! openssl x509 -checkend 86400 -noout -in "$certs/server.pem" >/dev/null 2>&1; then
  "$site" make-certs "$certs" >&2
fi

# The built game's version, unless a publisher put an update there.
version=${DUNESTOMP_GAME_VERSION:-}
if [ -z "$version" ] && [ -f "$program_dir/../CMakeCache.txt" ]; then
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$program_dir/../CMakeCache.txt")
fi
if [ -n "$version" ] && [ ! -e "$state_dir/update/update_package.zip" ]; then
  printf '%s\n' "$version" > "$state_dir/update/version.txt.tmp"
  mv -f "$state_dir/update/version.txt.tmp" "$state_dir/update/version.txt"
fi

out=$state_dir/site.out
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; true' ERR

# serve PORT: starts the site as our own child (no subshell: its parent
# must be this process) and sets url once it listens, or fails.
serve() {
  local arm=() line
  [ -n "$attached" ] && arm=(setpriv --pdeathsig TERM)
  : >"$out"
  "${arm[@]}" "$site" serve --db "$state_dir/site.db" --cert "$certs/server.pem" --key "$certs/server-key.pem" \
    --update-dir "$state_dir/update" --host 127.0.0.1 --port "$1" ${DUNESTOMP_SITE_SERVE_OPTIONS:-} \
    >"$out" 2>>"$state_dir/site.log" &
  pid=$!
  for _ in $(seq 1 200); do
    line=$(grep -m1 '^listening on ' "$out" || true)
    if [ -n "$line" ]; then
      url=${line#listening on }
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" 2>/dev/null || true
      pid=
      return 1
    fi
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  echo "the site did not start listening in 10 s; see $state_dir/site.log" >&2
  exit 1
}

# The site of this state folder, when one still runs (not a zombie).
running_site() {
  local old
  old=$(cat "$state_dir/site.pid" 2>/dev/null || true)
  [[ "$old" =~ ^[0-9]+$ ]] || return 1
  [ "$(sed 's/.*) \(.\).*/\1/' "/proc/$old/stat" 2>/dev/null)" != Z ] || return 1
  # 2>/dev/null before the <, which would otherwise report a site that has gone.
  tr '\0' '\n' 2>/dev/null < "/proc/$old/cmdline" | grep -qxF "$state_dir/site.db" || return 1
  echo "$old"
}

port=$(cat "$state_dir/port" 2>/dev/null || true)
[[ "$port" =~ ^[0-9]+$ ]] || port=0
url=
if [ "$port" != 0 ] && old=$(running_site); then
  echo "the local site of $state_dir already runs (PID $old, port $port)" >&2
  pid=$old
  url=$(sed -n 's/^listening on //p' "$out" | head -1)
elif [ "$port" != 0 ] && (exec 2>/dev/null; : </dev/tcp/127.0.0.1/"$port"); then
  # The site shares its port with others, so only a probe tells.
  echo "port $port of the local site is taken; choosing another (the program finds it through deployment.json)" >&2
  port=0
fi
if [ -n "$url" ]; then
  :
elif ! serve "$port"; then
  if [ "$port" = 0 ]; then
    echo "the site did not start; see $state_dir/site.log" >&2
    exit 1
  fi
  echo "port $port of the local site is taken; choosing another (the program finds it through deployment.json)" >&2
  serve 0 || { echo "the site did not start; see $state_dir/site.log" >&2; exit 1; }
fi
new_port=$(sed -n 's|^https://[^/]*:\([0-9]*\).*|\1|p' <<<"$url")
[ "$new_port" = "$port" ] || echo "$new_port" > "$state_dir/port"
echo "$pid" > "$state_dir/site.pid"

python3 - "$program_dir/deployment.json" "$url" "$certs/ca.pem" <<'PY'
import json, os, sys

path, url, ca = sys.argv[1:]
data = {}
if os.path.exists(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    if not isinstance(data, dict):
        sys.exit(f"{path} does not hold a JSON object")
data["site_url"] = url
data["site_ca_file"] = ca
tmp = path + ".tmp"
with open(tmp, "w", encoding="utf-8") as f:
    json.dump(data, f, indent=2, ensure_ascii=False)
    f.write("\n")
os.replace(tmp, path)
PY

echo "$pid"
if [ -n "$attached" ]; then
  # Our standard output goes to the caller, which may read until it closes.
  exec >/dev/null
  if [ "$pid" = "${old:-}" ]; then
    # Not our child: stay while it runs, so the caller sees it as its own.
    while kill -0 "$pid" 2>/dev/null && [ "$(running_site)" = "$pid" ]; do sleep 1; done
  else
    wait "$pid"
  fi
fi
