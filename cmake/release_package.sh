#!/usr/bin/env bash
# Makes the release package DIR/NAME.zip from the stripped plug-in DLLs (each with DLL.debug
# beside it) and README.txt: the folder DIR/NAME holds README.txt, SHA256SUMS, and every DLL
# followed by its debug file, and the zip holds that folder in that order. Every file gets
# the commit's time and the same mode, and the zip keeps nothing of the machine (no owner,
# no extra times, no folder entries, DOS times in UTC), so one commit gives one zip.
# usage: release_package.sh DIR NAME EPOCH_FILE README.txt PLUGIN.dll...
set -euo pipefail
dir=$1
name=$2
read -r epoch <"$3"
readme=$4
shift 4

# Only this package stays in DIR (beside the README.txt the build configured), not one of
# an earlier version.
find "$dir" -mindepth 1 -maxdepth 1 ! -name README.txt -exec rm -rf {} +
stage=$dir/$name
mkdir -p "$stage"

summed=(README.txt)
cp "$readme" "$stage/README.txt"
for dll in "$@"; do
  base=$(basename "$dll")
  cp "$dll" "$stage/$base"
  cp "$dll.debug" "$stage/$base.debug"
  summed+=("$base" "$base.debug")
done
(cd "$stage" && sha256sum "${summed[@]}") >"$stage/SHA256SUMS"
members=(README.txt SHA256SUMS "${summed[@]:1}")

chmod 0644 "${members[@]/#/$stage/}"
touch -d "@$epoch" "${members[@]/#/$stage/}"
(cd "$dir" && TZ=UTC0 zip -X -D -q -9 "$name.zip.new" "${members[@]/#/$name/}")
mv "$dir/$name.zip.new" "$dir/$name.zip"
