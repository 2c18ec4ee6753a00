#!/usr/bin/env bash
# Packs the Windows program folder of a build for installation:
#   dist/Dunestomp-VERSION-windows/      the folder as shipped, binaries stripped
#   dist/Dunestomp-VERSION-windows.zip   that folder's files at the zip's root,
#                                        in the form of the update package
#
#   tools/package-win.sh [BUILD_DIR]     (default: build-win, built already)
#
# The stripped folder is also what tools/make-update-package.sh takes to make
# a signed update package.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build-win}" && pwd)
program=$build/game
strip=x86_64-w64-mingw32-strip

[ -f "$program/Dunestomp.exe" ] || { echo "no Dunestomp.exe in $program: build first" >&2; exit 1; }
[ -f "$program/_internal/Dunestomp.dll" ] || { echo "no _internal/Dunestomp.dll in $program" >&2; exit 1; }
version=$(sed -n 's/^project(Dunestomp VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }

name=Dunestomp-$version-windows
dist=$repo/dist
stage=$dist/$name
mkdir -p "$dist"
rm -rf "$stage" "$dist/$name.zip"
cp -r "$program" "$stage"

# What a build's own runs leave behind belongs to no player.
rm -f "$stage"/config.dat "$stage"/config.dat.tmp "$stage"/ranking_cache.json "$stage"/ranking_local.json \
  "$stage"/_internal/ranking_cache.json "$stage"/_internal/ranking_local.json "$stage"/alsoft.ini \
  "$stage"/Dunestomp1.exe "$stage"/update_package.zip "$stage"/update_package.zip.minisig
find "$stage" \( -name '*.exe' -o -name '*.dll' \) -exec "$strip" --strip-unneeded {} +

# -X: no extra fields, as in the update package.
(cd "$stage" && zip -r -X -q "$dist/$name.zip" .)
echo "$dist/$name.zip ($(du -h "$dist/$name.zip" | cut -f1); folder $(du -sh "$stage" | cut -f1))"
