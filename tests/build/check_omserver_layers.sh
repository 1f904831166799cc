#!/usr/bin/env bash
# Part of the test suite: omserver/'s folders depend one way only (bridge < store < core < slot groups <
# hostapi < metrics < http < mail < site < cli); a folder that includes a file of a folder above it fails.
set -euo pipefail
root="$1"
order=(bridge store core variables sessions db services hostapi metrics http mail site cli)
rank() { local i; for i in "${!order[@]}"; do [ "${order[$i]}" = "$1" ] && { echo "$i"; return; }; done; echo -1; }
status=0
for folder in "${order[@]}"; do
  mine=$(rank "$folder")
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$line")
    theirs=$(rank "$target")
    [ "$theirs" = -1 ] && continue
    if [ "$theirs" -gt "$mine" ]; then echo "$file includes $target/ above $folder/"; status=1; fi
  done < <(grep -rn '#include "[a-z_]*/' "$root/$folder" --include=*.h --include=*.cpp || true)
done
exit $status
