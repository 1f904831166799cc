/*
 * Returns a copy of the first cookie or reply variable with exactly the given name that the
 * request's reply set, or nothing.
 */
#include "core/request.h"

#include "core/parse.h"

namespace omserver {

std::optional<std::string> RequestResult::cookie(const std::string& name) const {
  const std::string* value = FindValue(cookies, name);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<std::string> RequestResult::replyVar(const std::string& name) const {
  const std::string* value = FindValue(replyVars, name);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

}  // namespace omserver
