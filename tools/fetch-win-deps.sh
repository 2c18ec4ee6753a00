#!/usr/bin/env bash
# Finds the Windows libraries' source tarballs, fetching them when needed.
#
#   tools/fetch-win-deps.sh
#
# Takes ../shared/win-deps beside the repository (or $DUNESTOMP_WIN_DEPS_SOURCES)
# when it holds SHA256SUMS. Otherwise fetches each tarball pinned in
# tools/win-deps-sources.txt ($DUNESTOMP_WIN_DEPS_LIST) from its address,
# checks it against its digest and keeps it in the cache: in
# $DUNESTOMP_WIN_DEPS_FETCH_CACHE if set, else /var/cache/dunestomp-win-deps/sources
# when that can be written, else $XDG_CACHE_HOME/dunestomp-win-deps/sources,
# else build-win-cache/sources in the repository. Tarballs already there and
# checked are not fetched again.
#
# The folder of the tarballs alone is printed on standard output; what was
# looked at and fetched goes to standard error. Exits 1 when a tarball could
# not be had, naming each and why.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
list=${DUNESTOMP_WIN_DEPS_LIST:-$repo/tools/win-deps-sources.txt}
shared=${DUNESTOMP_WIN_DEPS_SOURCES:-$repo/../shared/win-deps}

say() { echo "[win-sources] $*" >&2; }

if [ -f "$shared/SHA256SUMS" ]; then
  shared=$(cd "$shared" && pwd)
  say "using the shared sources in $shared"
  echo "$shared"
  exit 0
fi
say "no shared sources in $shared (no SHA256SUMS there): fetching from the addresses in $list"

choose_cache() {
  if [ -n "${DUNESTOMP_WIN_DEPS_FETCH_CACHE:-}" ]; then echo "$DUNESTOMP_WIN_DEPS_FETCH_CACHE"; return; fi
  if mkdir -p /var/cache/dunestomp-win-deps/sources 2>/dev/null && [ -w /var/cache/dunestomp-win-deps/sources ]; then
    echo /var/cache/dunestomp-win-deps/sources; return
  fi
  if [ -n "${XDG_CACHE_HOME:-}" ]; then echo "$XDG_CACHE_HOME/dunestomp-win-deps/sources"; return; fi
  echo "$repo/build-win-cache/sources"
}
cache=$(choose_cache)
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
say "cache: $cache"

# One fetch into a cache at a time.
exec 9>"$cache/.lock"
flock 9

# Seen and checked before: listed with its digest in .digests and unchanged
# since (SHA256SUMS).
already_have() {
  local name=$1 digest=$2
  [ -f "$cache/$name.tar.xz" ] && grep -qxF "$name $digest" "$cache/.digests" 2>/dev/null &&
    (cd "$cache" && grep " $name.tar.xz\$" SHA256SUMS 2>/dev/null | sha256sum --quiet --strict -c - >/dev/null 2>&1)
}

failed=()
names=()
work=$(mktemp -d "$cache/.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
while read -r name digest url omit_patterns; do
  case $name in '' | '#'*) continue ;; esac
  names+=("$name")
  if already_have "$name" "$digest"; then
    say "$name: in the cache"
    continue
  fi
  omit=()
  for pattern in $omit_patterns; do omit+=(--omit "$pattern"); done
  say "$name: fetching $url"
  # Nothing from outside is trusted in size or time.
  if ! err=$(curl -fsSL --proto =https --proto-redir =https --max-redirs 5 --connect-timeout 20 \
                  --max-time 900 --max-filesize 300000000 --retry 2 -o "$work/download" "$url" 2>&1); then
    say "$name: could not fetch $url: ${err:-curl failed}"
    failed+=("$name (not fetched)")
    continue
  fi
  set +e
  err=$(python3 "$repo/tools/win_deps_tarball.py" repack "$work/download" "$cache/$name.tar.xz" "$name" "$digest" \
        "${omit[@]}" 2>&1)
  status=$?
  set -e
  rm -f "$work/download"
  case $status in
    0) ;;
    3) say "$name: $url does not match its pinned digest ($err): discarded"
       failed+=("$name (wrong digest)"); continue ;;
    *) say "$name: $url is not a usable tarball ($err): discarded"
       failed+=("$name (unusable)"); continue ;;
  esac
  { grep -v "^$name " "$cache/.digests" 2>/dev/null || true; echo "$name $digest"; } > "$work/digests"
  mv "$work/digests" "$cache/.digests"
  say "$name: checked and kept"
done < "$list"

# SHA256SUMS for the dependency build, over the tarballs the list names.
(cd "$cache" && for name in "${names[@]}"; do
   [ -f "$name.tar.xz" ] && ! printf '%s\n' "${failed[@]}" | grep -q "^$name " && sha256sum "$name.tar.xz"
 done; true) > "$work/SHA256SUMS"
mv "$work/SHA256SUMS" "$cache/SHA256SUMS"

if [ ${#failed[@]} -gt 0 ]; then
  say "not had: ${failed[*]}"
  exit 1
fi
echo "$cache"
