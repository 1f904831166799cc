/*
 * Formats seconds since 1970 as the UTC date text that the databases keep.
 */
#include "db/dates.h"

#include <ctime>

namespace omserver::db {

std::string DateText(int64_t epochSeconds) {
  std::time_t t = static_cast<std::time_t>(epochSeconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

}  // namespace omserver::db
