/*
 * Keeps a browser's cookies as ordered name-value pairs, loaded from and saved to a JSON object
 * file. Each reply's cookies are merged in through set, so a name keeps one value.
 */
#include "core/cookie_jar.h"
#include "core/parse.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace omserver {

CookieJar CookieJar::load(const std::string& path) {
  CookieJar jar;
  std::ifstream in(path);
  if (!in) {
    // A file that exists but cannot be opened throws; only a file that is absent gives an empty
    // jar.
    if (std::filesystem::exists(path)) throw std::runtime_error("cannot read cookie jar " + path);
    return jar;
  }
  // Parsing runs with exceptions off, so malformed JSON comes back discarded and is reported as
  // not a jar; ordered_json keeps the file's order of names.
  nlohmann::ordered_json data = nlohmann::ordered_json::parse(in, nullptr, false);
  if (data.is_discarded() || !data.is_object()) throw std::runtime_error("not a cookie jar: " + path);
  for (auto& [name, value] : data.items()) {
    if (!value.is_string()) throw std::runtime_error("not a cookie jar: " + path + " (" + name + ")");
    jar.cookies_.emplace_back(name, value.get<std::string>());
  }
  return jar;
}

void CookieJar::save(const std::string& path) const {
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  for (const auto& [name, value] : cookies_) data[name] = value;
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    // The replace handler writes invalid UTF-8 in a value as a replacement character instead of
    // throwing from dump.
    out << data.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    if (!out) throw std::runtime_error("cannot write cookie jar " + path);
  }
  // The stream's scope has closed it, so the temporary file is complete before it replaces the
  // jar.
  std::filesystem::rename(temporary, path);
}

void CookieJar::set(const std::string& name, const std::string& value) {
  SetValue(cookies_, name, value);
}

void CookieJar::absorb(const RequestResult& result) {
  for (const auto& [name, value] : result.cookies) set(name, value);
}

std::string CookieJar::get(const std::string& name) const {
  const std::string* value = FindValue(cookies_, name);
  return value ? *value : std::string();
}

}  // namespace omserver
