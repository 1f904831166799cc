#!/usr/bin/env bash
# Builds everything and runs the whole test suite: first the Windows build (the plug-in
# DLLs, the bridge program and Vexa's tests under Wine, the export and import tables of
# every DLL), then the normal build, whose plug-in tests run against the shared objects and
# again against the DLLs, and (on a throwaway PostgreSQL cluster) with the host's state and
# databases in PostgreSQL, and the same under AddressSanitizer + UndefinedBehaviorSanitizer;
# then the concurrency test under ThreadSanitizer and every fuzz target for a short while.
# Installs what is missing first, and leaves no Wine process and no PostgreSQL cluster
# running.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

# The Wine server of the Windows build's prefix, and the processes it keeps, end with us; so
# does the throwaway PostgreSQL cluster of the normal build's PostgreSQL variants, which their
# CTest fixture starts and stops (here it is stopped all the same, should ctest be stopped).
end_wine() {
  if [ -d build/win32/wine-prefix ] && command -v wineserver >/dev/null 2>&1; then
    WINEPREFIX="$PWD/build/win32/wine-prefix" wineserver -k 2>/dev/null || true
  fi
}
trap 'end_wine; bash scripts/pg_cluster.sh stop build/default/pg-cluster' EXIT

for preset in win32 default asan; do
  echo "== $preset build =="
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  if [ "$preset" = win32 ]; then
    # One Wine server for the whole run: a server that ends whenever its last process has
    # gone would meet the next test's first process on its way out. Its system processes
    # start now, away from every test's output: one started by a test would keep that
    # test's output open for as long as the server lives.
    WINEPREFIX="$PWD/build/win32/wine-prefix" wineserver -p
    build/win32/wine-run wineboot </dev/null >/dev/null 2>&1
  fi
  echo "== $preset tests =="
  ctest --preset "$preset"
done

echo "== tsan build (the concurrency test only) =="
cmake --preset tsan
cmake --build --preset tsan
echo "== tsan tests =="
ctest --preset tsan

echo "== fuzz targets, 10 s each =="
bash scripts/fuzz.sh 10
