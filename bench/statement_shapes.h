// The statement-shape rows of om_bench: one plug-in request for one account over and over,
// beside the same request for a random account of many.
#ifndef OM_BENCH_STATEMENT_SHAPES_H
#define OM_BENCH_STATEMENT_SHAPES_H

namespace ombench {

// Registers shapes/OMAccount/GetInfo/one and .../random; with smoke, one iteration each.
void RegisterStatementShapes(bool smoke);

}  // namespace ombench

#endif
