// The game-server registry as the waiting line also reads it.
#ifndef OM_OMSERVER_SERVICES_GAME_SERVERS_H
#define OM_OMSERVER_SERVICES_GAME_SERVERS_H

#include <cstdint>
#include <optional>
#include <string>

#include "core/host.h"
#include "store/database.h"

namespace omserver::services {

// An integer field of a registered server; nothing when the server is unknown.
std::optional<int32_t> ServerFieldIn(Database& db, int32_t rid, const std::string& field);
// Sets an integer field inside the caller's transaction on the host's state; every server's
// copy of the registry is read again once it commits.
void SetServerFieldIn(Host& host, Database& db, int32_t rid, const std::string& field, int32_t value);

}  // namespace omserver::services

#endif
