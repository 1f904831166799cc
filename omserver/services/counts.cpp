#include "services/counts.h"

#include "services/tables.h"

namespace omserver::services {

std::map<int32_t, int64_t> WaitingLineLengths(Host& host) {
  return ReadServices(host, [](Database& db) {
    // Only the servers the site configured: their number is the operators' to bound.
    std::map<int32_t, int64_t> lengths;
    Statement servers = db.prepare("SELECT rid FROM svc_servers");
    while (servers.step()) lengths[static_cast<int32_t>(servers.columnInt(0))] = 0;
    Statement waiting = db.prepare("SELECT rid, COUNT(*) FROM svc_queue WHERE state = 'waiting' GROUP BY rid");
    while (waiting.step()) {
      auto server = lengths.find(static_cast<int32_t>(waiting.columnInt(0)));
      if (server != lengths.end()) server->second = waiting.columnInt(1);
    }
    return lengths;
  });
}

}  // namespace omserver::services
