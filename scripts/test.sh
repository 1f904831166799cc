#!/usr/bin/env bash
# Builds everything and runs the whole test suite twice: in the normal build (where the
# PostgreSQL variants run as well) and under AddressSanitizer + UndefinedBehaviorSanitizer;
# then the concurrency test under ThreadSanitizer and every fuzz target for a short while.
# Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

# The normal build's PostgreSQL variants run on a throwaway cluster that their CTest fixture
# starts and stops; should ctest itself be stopped, the cluster is stopped here all the same.
trap 'bash scripts/pg_cluster.sh stop build/default/pg-cluster' EXIT

for preset in default asan; do
  echo "== $preset build =="
  cmake --preset "$preset"
  cmake --build --preset "$preset"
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
