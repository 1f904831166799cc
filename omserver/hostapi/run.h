// Running one request through a plug-in: the HostApi record filled slot by slot in the
// contract's order, Body called, then each group's closing work.
#ifndef OM_OMSERVER_HOSTAPI_RUN_H
#define OM_OMSERVER_HOSTAPI_RUN_H

#include "core/context.h"
#include "core/host.h"
#include "core/plugin.h"
#include "core/request.h"

namespace omserver {

// Fills every word of the record for one request, slot by slot in the record's order.
void FillHostApi(RequestContext& context);

// Runs one request: a fresh HostApi record, Body, then the host's own closing work
// (sessions left open are kept, database handles left open are released and noted).
RequestResult RunRequest(Host& host, const Plugin& plugin, const RequestSpec& incoming);

}  // namespace omserver

#endif
