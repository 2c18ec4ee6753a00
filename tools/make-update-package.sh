#!/usr/bin/env bash
# Builds a signed update from an installed program folder, ready for the
# site's update folder:
#   update_package.zip          the program's files as they lie in its folder
#   update_package.zip.minisig  its minisign signature (prehashed Ed25519)
#   version.txt                 the version the game compares with its own
#
# Usage: tools/make-update-package.sh INSTALLED_DIR VERSION OUT_DIR [SECRET_KEY]
# SECRET_KEY is a minisign secret key file (minisign's own default when left
# out); minisign asks for its password if it has one.
set -euo pipefail

usage() {
  echo "Usage: $0 INSTALLED_DIR VERSION OUT_DIR [SECRET_KEY]" >&2
  exit 2
}
[ $# -eq 3 ] || [ $# -eq 4 ] || usage
installed=$1
version=$2
out=$3
secret_key=${4:-}

for tool in zip minisign; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
[ -d "$installed" ] || { echo "No such folder: $installed" >&2; exit 1; }
# The game compares the version file's text, trimmed, with its own VERSION.
if ! [[ "$version" =~ ^[A-Za-z0-9][A-Za-z0-9._+-]*$ ]]; then
  echo "VERSION must be one word such as 1.1.3, not '$version'" >&2
  exit 1
fi
if [ -n "$secret_key" ] && [ ! -f "$secret_key" ]; then
  echo "No such secret key file: $secret_key" >&2
  exit 1
fi

# The updater starts the game under its current name once it has unpacked.
if [ -f "$installed/Dunestomp.exe" ]; then
  exe=.exe
elif [ -f "$installed/Dunestomp" ]; then
  exe=
else
  echo "$installed holds no Dunestomp or Dunestomp.exe" >&2
  exit 1
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "$out/.make-update.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Left out:
# - what belongs to the player or the installation: the settings file, the
#   offline score queue, deployment.json;
# - what an earlier update left: the old copy, a package and its signature,
#   files being written;
# - the updater itself: it runs while the package is unpacked, and Windows
#   does not let a running program's file be replaced.
excluded=(
  "config.dat" "config.dat.tmp" "deployment.json"
  "ranking_cache.json" "ranking_local.json"
  "_internal/ranking_cache.json" "_internal/ranking_local.json"
  "Dunestomp1$exe" "update$exe"
  "update_package.zip" "update_package.zip.minisig"
  "*.updating"
)
# -X: no extra fields beyond the Unix permission bits the updater restores.
# Without -y a symbolic link is stored as the file it points to.
(cd "$installed" && zip -r -X -q "$work/update_package.zip" . -x "${excluded[@]}")

key_args=()
[ -n "$secret_key" ] && key_args=(-s "$secret_key")
minisign -S "${key_args[@]}" -m "$work/update_package.zip" \
  -t "Dunestomp update version:$version"

printf '%s\n' "$version" > "$work/version.txt"

# The package and its signature first, the version last: a game that sees
# the new version finds the package that goes with it.
mv -f "$work/update_package.zip" "$out/update_package.zip"
mv -f "$work/update_package.zip.minisig" "$out/update_package.zip.minisig"
mv -f "$work/version.txt" "$out/version.txt"

echo "Update $version written to $out:"
echo "  update_package.zip, update_package.zip.minisig, version.txt"
