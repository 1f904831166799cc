// The storage floor row of om_bench: SQLite's share of a request measured without the host.
#ifndef OM_BENCH_STORAGE_FLOOR_H
#define OM_BENCH_STORAGE_FLOOR_H

#include <benchmark/benchmark.h>

namespace ombench {

// Registers floor/OMJoin/work; with smoke, one iteration.
void RegisterStorageFloor(bool smoke);

}  // namespace ombench

#endif
