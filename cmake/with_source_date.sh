#!/bin/sh
# The compiler launcher of the plug-ins: runs the compiler with SOURCE_DATE_EPOCH read from
# the build's file of the commit time (cmake/source_date_epoch.cmake), which GCC takes for
# __DATE__ and __TIME__.
# usage: with_source_date.sh EPOCH_FILE COMPILER ARGUMENTS...
read -r SOURCE_DATE_EPOCH <"$1" || { echo "with_source_date.sh: cannot read $1" >&2; exit 1; }
export SOURCE_DATE_EPOCH
shift
exec "$@"
