// Dates as the stand-in's databases keep them: "YYYY-MM-DD HH:MM:SS", UTC. What GETDATE()
// binds and the procedures write; the dialect's datediff and datepart read them with the
// store's functions (Database::installFunctions).
#ifndef OM_OMSERVER_DB_DATES_H
#define OM_OMSERVER_DB_DATES_H

#include <cstdint>
#include <string>

namespace omserver::db {

// The date text of a moment given in seconds since 1970 (UTC).
std::string DateText(int64_t epochSeconds);

}  // namespace omserver::db

#endif
