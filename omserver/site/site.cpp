/*
 * Serves the site directory's files and three JSON settings files to the rest of the server. The
 * constructor and reload() parse messages.json, src1.json and same-site.json into one immutable
 * Contents snapshot held in an atomic shared_ptr. message(), source1() and sameSiteOnly() each
 * load a snapshot and read it without a lock while reload() swaps in a new one. Page texts pass
 * through file(), which confines an address to the site directory, and page(), which keeps each
 * address's text for a second under keptMutex_. render() fills placeholders through the caller's
 * PlaceholderFn and expands includes through page().
 */
#include "site/site.h"
#include "core/parse.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace omserver::site {
namespace {

const char* const kBuiltInPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">{{refresh}}<title>Orbitmere</title></head>\n"
    "<body><p>{{message}}</p><p>{{text}}</p>{{body}}<p>{{link}}</p></body></html>\n";

nlohmann::json ReadJson(const std::filesystem::path& path) {
  std::optional<std::string> text = Site::read(path);
  if (!text) throw std::runtime_error("cannot read " + path.string());
  // With exceptions turned off, a syntax error yields a discarded value instead of throwing, so a
  // bad parse and a non-object top level end in the same error naming the file.
  nlohmann::json data = nlohmann::json::parse(*text, nullptr, false);
  if (data.is_discarded() || !data.is_object()) throw std::runtime_error(path.string() + " is not a JSON object");
  return data;
}

}  // namespace

Site::Site(std::filesystem::path siteDir, std::filesystem::path dataDir)
    : dir_(std::move(siteDir)), dataDir_(std::move(dataDir)), contents_(ReadContents(dir_, dataDir_)) {}

void Site::reload() {
  // ReadContents finishes before the store, so when it throws the old snapshot stays in place;
  // readers holding the old snapshot keep it alive through their shared_ptr until they finish.
  contents_.store(ReadContents(dir_, dataDir_));
  std::lock_guard<std::mutex> lock(keptMutex_);
  kept_.clear();
}

std::shared_ptr<const Site::Contents> Site::ReadContents(const std::filesystem::path& dir,
                                                         const std::filesystem::path& dataDir) {
  auto contents = std::make_shared<Contents>();
  std::filesystem::path messages = dir / "messages.json";
  if (std::filesystem::exists(messages)) {
    const nlohmann::json data = ReadJson(messages);
    for (auto entry = data.begin(); entry != data.end(); ++entry) {
      const std::string& key = entry.key();
      const nlohmann::json& value = entry.value();
      // Empty keys and keys starting with '_' are skipped so notes can sit in the file; every
      // other key must parse as a 32-bit integer with a string value, or the whole load fails.
      if (key.empty() || key[0] == '_') continue;  // comments
      std::optional<int32_t> code = ParseInt32(key);
      if (!code || !value.is_string()) throw std::runtime_error(messages.string() + ": bad entry " + key);
      contents->messages[*code] = value.get<std::string>();
    }
  }
  std::filesystem::path src1 = dataDir / "src1.json";
  // The data directory's copy wins; the site directory's is used only when the data directory has
  // none.
  if (!std::filesystem::exists(src1)) src1 = dir / "src1.json";
  if (std::filesystem::exists(src1)) {
    const nlohmann::json data = ReadJson(src1);
    for (auto entry = data.begin(); entry != data.end(); ++entry) {
      const std::string& path = entry.key();
      const nlohmann::json& values = entry.value();
      if (!path.empty() && path[0] == '_') continue;
      if (!values.is_object()) throw std::runtime_error(src1.string() + ": " + path + " must map names to values");
      NameValues pairs;
      for (auto variable = values.begin(); variable != values.end(); ++variable) {
        if (!variable.value().is_string()) {
          throw std::runtime_error(src1.string() + ": " + path + "." + variable.key() + " must be a text");
        }
        pairs.emplace_back(variable.key(), variable.value().get<std::string>());
      }
      contents->source1[path] = pairs;
    }
  }
  std::filesystem::path sameSite = dataDir / "same-site.json";
  if (!std::filesystem::exists(sameSite)) sameSite = dir / "same-site.json";
  if (std::filesystem::exists(sameSite)) {
    const nlohmann::json data = ReadJson(sameSite);
    auto paths = data.find("paths");
    if (paths == data.end() || !paths->is_array()) throw std::runtime_error(sameSite.string() + " needs a list \"paths\"");
    for (const nlohmann::json& path : *paths) {
      if (!path.is_string() || path.get<std::string>().rfind('/', 0) != 0) {
        throw std::runtime_error(sameSite.string() + ": every path begins with '/'");
      }
      contents->sameSiteOnly.push_back(path.get<std::string>());
    }
  } else {
    contents->sameSiteOnly = {"/OMAccount", "/OMCharacter"};
  }
  return contents;
}

bool Site::sameSiteOnly(const std::string& path) const {
  std::shared_ptr<const Contents> now = contents();
  for (const std::string& guarded : now->sameSiteOnly) {
    // An entry ending in '/' guards a prefix, any other entry one exact path: "/admin/" matches
    // "/admin/x" but not "/admin", and "/OMAccount" does not match "/OMAccount/x". Entries all
    // begin with '/', so back() always has a character.
    if (guarded.back() == '/' ? path.rfind(guarded, 0) == 0 : path == guarded) return true;
  }
  return false;
}

std::optional<std::string> Site::read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::filesystem::path> Site::file(const std::string& address) const {
  // Query and fragment go first: "/account.html?x=1#top" becomes "/account.html", which must then
  // start with '/' and hold no "..", backslash or NUL.
  std::string path = address.substr(0, address.find_first_of("?#"));
  if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos || path.find('\\') != std::string::npos ||
      path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::error_code error;
  // weakly_canonical resolves symbolic links in the existing part of the path, so the prefix test
  // below compares real locations and a link leading out of the directory is refused.
  std::filesystem::path root = std::filesystem::weakly_canonical(dir_, error);
  if (error) return std::nullopt;
  std::filesystem::path candidate = std::filesystem::weakly_canonical(root / path.substr(1), error);
  if (error) return std::nullopt;
  // The trailing '/' keeps a sibling directory such as "site2" from passing as inside "site".
  std::string rootText = root.string() + "/";
  if (candidate.string().rfind(rootText, 0) != 0) return std::nullopt;
  if (!std::filesystem::is_regular_file(candidate, error)) return std::nullopt;
  return candidate;
}

std::optional<std::string> Site::page(const std::string& address) const {
  constexpr auto kKeptFor = std::chrono::seconds(1);
  constexpr size_t kPagesKept = 256;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(keptMutex_);
    auto found = kept_.find(address);
    // A kept nullopt is a hit too, so a missing page is not looked for again within the second.
    if (found != kept_.end() && now - found->second.read < kKeptFor) return found->second.text;
  }
  std::optional<std::string> text;
  // The lock is not held while the file is read, so two threads missing the same address may both
  // read it; the later entry replaces the earlier.
  if (auto path = file(address)) text = read(*path);
  std::lock_guard<std::mutex> lock(keptMutex_);
  if (kept_.size() >= kPagesKept) kept_.clear();  // addresses come from requests: bounded
  kept_[address] = {now, text};
  return text;
}

std::string Site::templateFor(const std::optional<std::string>& wanted, const std::string& fallback) const {
  if (wanted && !wanted->empty()) {
    if (auto text = page(*wanted)) return *text;
  }
  if (auto text = page("/" + fallback)) return *text;
  return kBuiltInPage;
}

std::string Site::message(int32_t code) const {
  std::shared_ptr<const Contents> now = contents();
  auto found = now->messages.find(code);
  if (found != now->messages.end()) return found->second;
  return "Something went wrong on our side (message " + std::to_string(code) + ").";
}

NameValues Site::source1(const std::string& path) const {
  std::shared_ptr<const Contents> now = contents();
  auto found = now->source1.find(path);
  return found == now->source1.end() ? NameValues{} : found->second;
}

std::string Site::render(const std::string& page, const PlaceholderFn& fill, int depth) const {
  std::string out;
  out.reserve(page.size());
  size_t at = 0;
  while (true) {
    size_t open = page.find("{{", at);
    if (open == std::string::npos) break;
    size_t close = page.find("}}", open + 2);
    // A "{{" with no later "}}" ends the scan, and the rest of the page from the last copied point
    // is copied as it is.
    if (close == std::string::npos) break;
    out.append(page, at, open - at);
    std::string inner = page.substr(open + 2, close - open - 2);
    // Only the first colon splits: "{{a:b:c}}" gives name "a" and argument "b:c"; with no colon
    // the argument is empty.
    size_t colon = inner.find(':');
    std::string name = inner.substr(0, colon);
    std::string argument = colon == std::string::npos ? std::string() : inner.substr(colon + 1);
    if (name == "include") {
      // The top page renders at depth 0, its include at 1, that one's at 2 and that one's at 3;
      // includes inside a depth-3 page are dropped, which also ends an include cycle.
      if (depth < 3) {
        if (auto text = this->page("/" + argument)) {
          out += render(*text, fill, depth + 1);
        }
      }
    } else if (auto value = fill(name, argument)) {
      out += *value;
    }
    at = close + 2;
  }
  out.append(page, at, std::string::npos);
  return out;
}

}  // namespace omserver::site
