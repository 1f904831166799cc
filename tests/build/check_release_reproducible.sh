#!/usr/bin/env bash
# Builds the release package twice more from copies of the sources in two scratch folders
# of different paths, one after the other (so at different times), and checks that both
# give, byte for byte, the DLLs, debug files, README.txt, SHA256SUMS and zip of the
# package at hand, the one the DLL runs of the tests load.
# usage: check_release_reproducible.sh SOURCE_DIR PACKAGE_DIR EPOCH_FILE
#   PACKAGE_DIR: build/win32/release of the Windows build (holding NAME/ and NAME.zip)
#   EPOCH_FILE: that build's source-date-epoch; the copies are no checkouts, so they are
#   given the same commit time through SOURCE_DATE_EPOCH.
set -euo pipefail
source_dir=$1
package_dir=$2
read -r SOURCE_DATE_EPOCH <"$3"
export SOURCE_DATE_EPOCH

fail() {
  echo "FAIL: $*"
  exit 1
}

zip=$(cd "$package_dir" && ls -- *.zip)
[ "$(wc -w <<<"$zip")" = 1 ] || fail "$package_dir holds no single zip: $zip"
name=${zip%.zip}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/om-release-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

for tree in one the-second-tree/at/another/path; do
  copy=$scratch/$tree
  mkdir -p "$copy"
  tar -C "$source_dir" --exclude=./build --exclude=./dist --exclude=./data --exclude=./node_modules \
    --exclude=./.git -cf - . | tar -C "$copy" -xf -
  started=$(date +%s)
  (cd "$copy" && cmake --preset win32 -DOM_TESTS=OFF >"$scratch/configure.log" 2>&1 &&
    cmake --build --preset win32 --target om_release_package >"$scratch/build.log" 2>&1) ||
    { tail -40 "$scratch/configure.log" "$scratch/build.log"; fail "the build in $copy failed"; }
  echo "built in $copy in $(($(date +%s) - started)) s"

  built=$copy/build/win32/release
  files=$(cd "$package_dir/$name" && ls)
  [ "$(cd "$built/$name" && ls)" = "$files" ] || fail "$built/$name holds other files than $package_dir/$name"
  for file in $files; do
    cmp "$package_dir/$name/$file" "$built/$name/$file" || fail "$file differs in $built/$name"
  done
  cmp "$package_dir/$zip" "$built/$zip" || fail "$zip differs in $built"
done
echo "ok: two more builds gave the same $(wc -w <<<"$files") files and $zip"
