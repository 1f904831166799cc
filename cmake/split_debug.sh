#!/bin/sh
# Splits a freshly linked plug-in DLL into the DLL that is handed over and its debug
# information: DLL.debug keeps the DWARF sections and the symbols; the DLL loses them and
# names DLL.debug, with that file's CRC, in its .gnu_debuglink section, so a debugger finds
# the file beside the DLL and a crash address still turns into a source line. A split
# that fails leaves no DLL behind, so the next build links it again.
# usage: split_debug.sh OBJCOPY PLUGIN.dll
set -u
# objcopy stamps every PE image it writes with the time of day unless SOURCE_DATE_EPOCH
# gives it one: 0, no time, as the linker left it (--no-insert-timestamp).
SOURCE_DATE_EPOCH=0
export SOURCE_DATE_EPOCH
objcopy=$1
dll=$2
debug=$dll.debug
stripped=$dll.stripped
if ! { "$objcopy" --only-keep-debug "$dll" "$debug" &&
       "$objcopy" --strip-all --add-gnu-debuglink="$debug" "$dll" "$stripped" &&
       mv -f "$stripped" "$dll"; }; then
  rm -f "$dll" "$debug" "$stripped"
  echo "split_debug.sh: cannot split the debug information off $dll" >&2
  exit 1
fi
