// The demo site's files under the site directory: its pages and templates, its message base
// (the texts behind the plug-ins' numeric codes) and the host variables of each plug-in path.
#ifndef OM_OMSERVER_SITE_SITE_H
#define OM_OMSERVER_SITE_SITE_H

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/request.h"

namespace omserver::site {

// Answers one placeholder {{name}} or {{name:argument}} with the text to put in its place
// (already escaped where it must be), or nullopt for a placeholder it does not know.
using PlaceholderFn = std::function<std::optional<std::string>(const std::string& name, const std::string& argument)>;

class Site {
 public:
  // Reads the message base (messages.json), the host variables (src1.json) and the paths
  // that take same-site requests only (same-site.json); the last two are taken from the data
  // directory when it has them, else from the site directory. Throws std::runtime_error
  // when a file exists but cannot be read as what it should be.
  Site(std::filesystem::path siteDir, std::filesystem::path dataDir);

  // Reads the three files again and forgets the pages kept, while requests go on: each
  // request sees the files as they were or as they are now. When a file cannot be read as
  // what it should be, throws std::runtime_error and the site stays as it was.
  void reload();

  const std::filesystem::path& dir() const { return dir_; }

  // The file of a site address such as "/account.html?x=1": a regular file inside the site
  // directory, or nullopt (also for anything that would lead out of it).
  std::optional<std::filesystem::path> file(const std::string& address) const;

  // The template a reply page names ("msgbase" or "relay" page variables): that site page
  // when it is one of ours, else the site's own fallback page, else a built-in page.
  std::string templateFor(const std::optional<std::string>& page, const std::string& fallback) const;

  // The text of a message code in the site's own words; a general text for unknown codes.
  std::string message(int32_t code) const;
  bool hasMessage(int32_t code) const { return contents()->messages.count(code) != 0; }

  // Host-supplied variables (source 1) for a plug-in path such as "/OMAccount".
  NameValues source1(const std::string& path) const;

  // Whether a path only takes requests from this site's own pages (same-site.json: the
  // pages that change an account or a player, "/OMAccount" and "/OMCharacter" when the
  // site has no such file; a path ending in '/' stands for every path under it).
  bool sameSiteOnly(const std::string& path) const;

  // Fills the placeholders of a page. {{include:FILE}} pulls in another site file (three
  // levels deep at most); an unknown placeholder leaves nothing behind.
  std::string render(const std::string& page, const PlaceholderFn& fill, int depth = 0) const;

  // Reads a whole file; nullopt when it cannot be read.
  static std::optional<std::string> read(const std::filesystem::path& path);

  // The text of a site address's file (file() and read()), kept for a second: a reply page
  // needs its template and includes on every request, and an edited page still shows
  // within a second.
  std::optional<std::string> page(const std::string& address) const;

 private:
  struct KeptPage {
    std::chrono::steady_clock::time_point read;
    std::optional<std::string> text;
  };
  mutable std::mutex keptMutex_;
  mutable std::map<std::string, KeptPage> kept_;

  // What the three files say, replaced whole by reload().
  struct Contents {
    std::map<int32_t, std::string> messages;
    std::map<std::string, NameValues> source1;
    std::vector<std::string> sameSiteOnly;
  };
  static std::shared_ptr<const Contents> ReadContents(const std::filesystem::path& siteDir,
                                                      const std::filesystem::path& dataDir);
  std::shared_ptr<const Contents> contents() const { return contents_.load(); }

  std::filesystem::path dir_;
  std::filesystem::path dataDir_;
  std::atomic<std::shared_ptr<const Contents>> contents_;
};

}  // namespace omserver::site

#endif
