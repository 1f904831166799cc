#!/usr/bin/env bash
# Checks the release package as the operator receiving it would, from the zip alone: every
# file it holds is listed in SHA256SUMS and matches; each DLL passes the export and import
# check, carries no debug information, and names its debug file with the right CRC; its
# version resource shows the site's operator, the product, the DLL's own name and
# description, the package's version as ProductVersion and as FileVersion exactly what
# the DLL's GetPluginInfo reports, run through the bridge, whose build date is the time of
# the commit. The folder the package was made of, which the DLL runs of the tests load,
# holds the same bytes.
# usage: check_release_package.sh PACKAGE.zip EPOCH_FILE OMSERVER
set -euo pipefail
zip=$1
read -r epoch <"$2"
omserver=$3
objdump=${OM_OBJDUMP:-i686-w64-mingw32-objdump}
objcopy=${OM_OBJCOPY:-i686-w64-mingw32-objcopy}
windres=${OM_WINDRES:-i686-w64-mingw32-windres}
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "FAIL: $*"
  exit 1
}

name=$(basename "$zip" .zip)
[[ $name =~ ^orbitmere-plugins-([0-9]+\.[0-9]+\.[0-9]+)-win32$ ]] || fail "$zip is not named orbitmere-plugins-VERSION-win32.zip"
version=${BASH_REMATCH[1]}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/om-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
unzip -q "$zip" -d "$scratch/unzipped"
[ "$(ls "$scratch/unzipped")" = "$name" ] || fail "the zip does not hold the one folder $name"
package=$scratch/unzipped/$name

# The checksums: every file but SHA256SUMS is listed, and each matches.
(cd "$package" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not verify"
listed=$(awk '{print $2}' "$package/SHA256SUMS" | sort | tr '\n' ' ')
held=$(cd "$package" && ls | grep -vx SHA256SUMS | sort | tr '\n' ' ')
[ "$listed" = "$held" ] || fail "SHA256SUMS lists: $listed; the package holds: $held"
grep -q $'\r$' "$package/README.txt" || fail "README.txt does not have Windows line ends"

loaded=$(dirname "$zip")/$name
for file in $held SHA256SUMS; do
  cmp -s "$package/$file" "$loaded/$file" || fail "$file of the zip differs from $loaded/$file"
done

dlls=$(cd "$package" && ls -- *.dll)
[ "$(echo $dlls)" = "OMAccount.dll OMCharacter.dll OMHost.dll OMJoin.dll OMPrepare.dll" ] || fail "the DLLs: $(echo $dlls)"
built=$(LC_ALL=C TZ=UTC date -d "@$epoch" '+%b %e %Y %H:%M:%S')

for dll in $dlls; do
  plugin=${dll%.dll}
  path=$package/$dll
  tables=$(OM_OBJDUMP=$objdump "$here/check_plugin_dll.sh" "$path") || { echo "$tables"; exit 1; }

  # Stripped, and tied to its debug file by name and CRC.
  sections=$("$objdump" -h "$path")
  ! grep -qE ' \.debug_' <<<"$sections" || fail "$dll still carries debug sections"
  "$objcopy" --dump-section .gnu_debuglink="$scratch/link" "$path" "$scratch/discard" || fail "$dll has no .gnu_debuglink"
  link_name=$(head -c "$(($(wc -c <"$scratch/link") - 4))" "$scratch/link" | tr -d '\0')
  [ "$link_name" = "$dll.debug" ] || fail "$dll names its debug file \"$link_name\""
  link_crc=$(tail -c 4 "$scratch/link" | od -An -tx4 | tr -d ' ')
  file_crc=$(gzip -c -n <"$package/$dll.debug" | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' ')
  [ "$link_crc" = "$file_crc" ] || fail "$dll names CRC $link_crc, $dll.debug has CRC $file_crc"
  "$objdump" -h "$package/$dll.debug" | grep -qE ' \.debug_info ' || fail "$dll.debug holds no .debug_info"

  # The version resource, beside what GetPluginInfo reports.
  resource=$("$windres" -i "$path" -O rc) || fail "$dll has no resource that windres reads"
  field() { sed -nE "s/^ +VALUE \"$1\", \"(.*)\"\$/\\1/p" <<<"$resource"; }
  info=$(cd "$scratch" && "$omserver" request --plugin "$path" --data "$scratch/data") || fail "omserver request --plugin $dll failed"
  reported=$(sed -nE 's/^ +"version": "(.*)",?$/\1/p' <<<"$info" | head -1)
  reported_built=$(sed -nE 's/^ +"built": "(.*)",?$/\1/p' <<<"$info" | head -1)
  [ -n "$reported" ] || fail "GetPluginInfo of $dll reported no version: $info"
  [ "$reported_built" = "$built" ] || fail "GetPluginInfo of $dll reports the build date \"$reported_built\", the commit's is \"$built\""
  numbers=$(sed -nE 's/^([0-9]+)\.([0-9]+)\.([0-9]+).*$/\1, \2, \3, 0/p' <<<"$reported")
  expected=(
    "BLOCK \"000904b0\""
    "VALUE \"Translation\", 0x9, 1200"
    "FILEVERSION $numbers"
    "PRODUCTVERSION ${version//./, }, 0"
  )
  for line in "${expected[@]}"; do
    grep -qF -- "$line" <<<"$resource" || fail "the version resource of $dll lacks \"$line\": $resource"
  done
  while IFS='|' read -r key want; do
    got=$(field "$key")
    [ "$got" = "$want" ] || fail "$dll: $key is \"$got\", not \"$want\""
  done <<EOF_FIELDS
FileVersion|$reported
ProductVersion|$version
CompanyName|Orbitmere
ProductName|Orbitmere account site plug-ins
LegalCopyright|Copyright (C) Orbitmere
OriginalFilename|$dll
InternalName|$plugin
EOF_FIELDS
  description=$(field FileDescription)
  [ -n "$description" ] || fail "$dll has no FileDescription"
  grep -F "$dll " "$package/README.txt" | grep -qF "$reported  $description" ||
    fail "README.txt does not list $dll with \"$reported  $description\""
  echo "ok: $dll $reported ($description), product $version, debug link $link_crc"
done
