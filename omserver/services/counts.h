// What the services' tables hold, counted in one read each: the figures the server's metrics
// show of the waiting lines (the outbox's: CountMails).
#ifndef OM_OMSERVER_SERVICES_COUNTS_H
#define OM_OMSERVER_SERVICES_COUNTS_H

#include <cstdint>
#include <map>

#include "core/host.h"

namespace omserver::services {

// Players waiting in each configured game server's line, by rid (0 for a server whose line
// is empty).
std::map<int32_t, int64_t> WaitingLineLengths(Host& host);

}  // namespace omserver::services

#endif
