#!/usr/bin/env bash
# Starts the reference game site on loopback for a local game.
#   tools/start-local-site.sh PROGRAM_DIR STATE_DIR
# Makes the certificates (once) and the database in STATE_DIR, starts the
# site in the background on a free port, waits until it listens, and writes
# "site_url" and "site_ca_file" into PROGRAM_DIR/deployment.json, keeping the
# file's other members. Prints the site's PID; stop it with kill PID.
# The site program is $DUNESTOMP_SITE, else build/site/dunestomp-site.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 PROGRAM_DIR STATE_DIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
site=${DUNESTOMP_SITE:-$root/build/site/dunestomp-site}
mkdir -p "$1" "$2/certs" "$2/update"
program_dir=$(cd "$1" && pwd)
state_dir=$(cd "$2" && pwd)
certs=$state_dir/certs

# Once, and again when the server certificate is about to run out.
if [ ! -s "$certs/ca.pem" ] || [ ! -s "$certs/server.pem" ] || [ ! -s "$certs/server-key.pem" ] ||
   ! openssl x509 -checkend 86400 -noout -in "$certs/server.pem" >/dev/null 2>&1; then
  "$site" make-certs "$certs" >&2
fi

out=$state_dir/site.out
: >"$out"
"$site" serve --db "$state_dir/site.db" --cert "$certs/server.pem" --key "$certs/server-key.pem" \
  --update-dir "$state_dir/update" --host 127.0.0.1 --port 0 >"$out" 2>>"$state_dir/site.log" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' ERR

url=
for _ in $(seq 1 200); do
  line=$(grep -m1 '^listening on ' "$out" || true)
  if [ -n "$line" ]; then
    url=${line#listening on }
    break
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the site did not start; see $state_dir/site.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ -z "$url" ]; then
  kill "$pid" 2>/dev/null || true
  echo "the site did not start listening in 10 s; see $state_dir/site.log" >&2
  exit 1
fi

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
