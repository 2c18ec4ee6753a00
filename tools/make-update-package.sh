#!/usr/bin/env bash
# Builds a signed update from an installed program folder, ready for the
# site's update folder:
#   update_package.zip          the program's files as they lie in its folder
#   update_package.zip.minisig  its minisign signature (prehashed Ed25519)
#   version.txt                 the version the game compares with its own
#
# Usage: tools/make-update-package.sh [--settings-key KEY_FILE] INSTALLED_DIR VERSION OUT_DIR [SECRET_KEY]
# SECRET_KEY is a minisign secret key file (minisign's own default when left
# out); minisign asks for its password if it has one. KEY_FILE holds the
# settings key the players' game uses (44 url-safe base64 characters).
#
# It refuses a folder whose program was built as another version, one that
# holds a player's files, and one built under another settings key: another
# than KEY_FILE, or than the releases before it (the fingerprint of that key
# is kept beside the secret key, dunestomp-settings-key.sha256, recorded by
# the first release). A build whose key its build tree made (a fresh tree
# makes a new one) is published only with KEY_FILE naming that same key.
set -euo pipefail

usage() {
  echo "Usage: $0 [--settings-key KEY_FILE] INSTALLED_DIR VERSION OUT_DIR [SECRET_KEY]" >&2
  exit 2
}
settings_key_file=
if [ "${1:-}" = "--settings-key" ]; then
  [ $# -ge 2 ] || usage
  settings_key_file=$2
  shift 2
fi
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
if [ -n "$settings_key_file" ] && [ ! -f "$settings_key_file" ]; then
  echo "No such settings key file: $settings_key_file" >&2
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

# The build writes its version and its settings key's fingerprint here.
release="$installed/_internal/release.txt"
if [ ! -f "$release" ]; then
  echo "$installed has no _internal/release.txt: lay it out with a build (build/game)" >&2
  exit 1
fi
built_version=$(sed -n 's/^version=//p' "$release")
built_fingerprint=$(sed -n 's/^settings_key_sha256=//p' "$release")
built_key_source=$(sed -n 's/^settings_key_source=//p' "$release")
if [ "$built_version" != "$version" ]; then
  echo "The program in $installed is version '$built_version', not $version:" \
       "set the project version in CMakeLists.txt and build again" >&2
  exit 1
fi

# A player's settings or scores would overwrite every player's own.
players=()
for name in config.dat config.dat.damaged config.dat.tmp ranking_cache.json ranking_local.json \
            _internal/ranking_cache.json _internal/ranking_local.json; do
  [ -e "$installed/$name" ] && players+=("$name")
done
if [ ${#players[@]} -gt 0 ]; then
  echo "$installed holds players' files (${players[*]}): publish from a folder without them" >&2
  exit 1
fi

# Every release must read the config.dat the ones before it wrote.
rebuild_hint="build with -DDUNESTOMP_SETTINGS_KEY=\"\$(cat YOUR-SETTINGS-KEY-FILE)\""
if [ -n "$settings_key_file" ]; then
  given_key=$(tr -d ' \t\r\n' < "$settings_key_file")
  if ! [[ "$given_key" =~ ^[A-Za-z0-9_-]{43}=$ ]]; then
    echo "$settings_key_file holds no settings key (44 url-safe base64 characters)" >&2
    exit 1
  fi
  # The build hashes the key as CMake's string(SHA256) does: the text alone.
  given_fingerprint=$(printf '%s' "$given_key" | sha256sum | cut -d' ' -f1)
  if [ "$given_fingerprint" != "$built_fingerprint" ]; then
    echo "$installed was built under another settings key than the one in $settings_key_file:" \
         "$rebuild_hint" >&2
    exit 1
  fi
elif [ "$built_key_source" = "build-tree" ]; then
  # A fresh tree makes a new key, which no player's config.dat is sealed with.
  echo "$installed was built under a settings key that its build tree made: pass the key" \
       "the players' game uses with --settings-key KEY_FILE (and $rebuild_hint)" >&2
  exit 1
fi
key_file=${secret_key:-${MINISIGN_CONFIG_DIR:-$HOME/.minisign}/minisign.key}
fingerprint_file="$(dirname "$key_file")/dunestomp-settings-key.sha256"
if [ -f "$fingerprint_file" ]; then
  if [ "$(tr -d ' \n' < "$fingerprint_file")" != "$built_fingerprint" ]; then
    echo "$installed was built under another settings key than the releases before it" \
         "(fingerprint in $fingerprint_file): $rebuild_hint" >&2
    exit 1
  fi
  record_fingerprint=
else
  record_fingerprint=yes
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "$out/.make-update.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Left out:
# - what belongs to the installation: deployment.json;
# - what an earlier update left: the old copy, a package and its signature,
#   files being written;
# - the updater itself: it runs while the package is unpacked, and Windows
#   does not let a running program's file be replaced.
excluded=(
  "deployment.json"
  "Dunestomp1$exe" "update$exe"
  "update_package.zip" "update_package.zip.minisig" "update_journal.txt" "update.lock"
  "*.updating" "*.updating-old"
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

if [ -n "$record_fingerprint" ]; then
  printf '%s\n' "$built_fingerprint" > "$fingerprint_file"
  echo "First release: the settings key's fingerprint is now kept in $fingerprint_file"
fi

echo "Update $version written to $out:"
echo "  update_package.zip, update_package.zip.minisig, version.txt"
