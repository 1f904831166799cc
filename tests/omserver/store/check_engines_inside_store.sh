#!/usr/bin/env bash
# Part of the test suite: the storage engines live in omserver/store/ alone. No other folder
# includes an engine's header (SQLite's, libpq's, or store/'s own engine files) or calls an
# engine's functions; what differs between engines is a virtual of store/'s Database.
set -euo pipefail
root="$1"
pattern='#include <(sqlite3|libpq-fe)\.h>|\bnativeHandle\(|(\.|->)engine\(\)|#include "store/(sqlite|postgres)[a-z_]*\.h"|\bsqlite3_[a-z_]+\(|\bPQ[a-zA-Z]+\('
found=$(grep -rnE "$pattern" "$root" --include=*.h --include=*.cpp | grep -v "^$root/store/" || true)
if [ -n "$found" ]; then
  echo "an engine named outside store/:"
  echo "$found"
  exit 1
fi
