#!/usr/bin/env bash
# Checks one plug-in DLL of the Windows build from its own tables: a PE32 image for i386
# marked as a DLL, exporting exactly Body at ordinal 1 and GetPluginInfo at ordinal 2 by
# their undecorated names, and importing only KERNEL32.dll and msvcrt.dll.
# usage: check_plugin_dll.sh PLUGIN.dll
set -euo pipefail
plugin=$1
objdump=${OM_OBJDUMP:-i686-w64-mingw32-objdump}
tables=$("$objdump" -p "$plugin")

fail() {
  echo "FAIL: $plugin: $*"
  exit 1
}

grep -qE '^Magic[[:space:]]+010b[[:space:]]+\(PE32\)' <<<"$tables" || fail "not a PE32 image"
grep -qE '^[[:space:]]+DLL$' <<<"$tables" || fail "not marked as a DLL"
"$objdump" -f "$plugin" | grep -q 'architecture: i386' || fail "not an i386 image"

grep -qE '^Ordinal Base[[:space:]]+1$' <<<"$tables" || fail "the export ordinals do not start at 1"
# The name table lists each exported name with its ordinal less the base.
names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$tables" | grep -E '^\s+\[' | sed -E 's/^\s+\[\s*([0-9]+)\]\s+(.*)$/\1:\2/' | sort -u | tr '\n' ' ')
[ "$names" = "0:Body 1:GetPluginInfo " ] || fail "exports (ordinal less 1:name): $names"
addresses=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$tables" | grep -cE '^\s+\[' || true)
[ "$addresses" = 2 ] || fail "$addresses entries in the export address table"

imports=$(grep -E '^\s+DLL Name:' <<<"$tables" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.dll msvcrt.dll " ] || fail "imports: $imports"
echo "ok: $plugin exports Body @1 and GetPluginInfo @2 and imports only: $imports"
