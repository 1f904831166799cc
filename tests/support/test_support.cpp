/*
 * Shared helpers for the tests: where a plug-in is loaded from in a shared-object or DLL run,
 * which store the environment names, temporary data directories that take their PostgreSQL site
 * with them, an in-process browser that keeps its cookies between requests, and running the
 * omserver binary as a command. OM_PLUGIN_KIND and OM_STORE are read anew at each call, so a test
 * that changes them changes what later calls see.
 */
#include "test_support.h"
#include "hostapi/run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace omtest {

bool DllRun() {
  const char* kind = std::getenv("OM_PLUGIN_KIND");
  return kind != nullptr && std::string(kind) == "dll";
}

// Only the variable's presence counts: an empty OM_STORE still makes this a PostgreSQL run.
bool PostgresRun() { return std::getenv("OM_STORE") != nullptr; }

std::string PluginSuffix() { return DllRun() ? ".dll" : ".so"; }

std::string PluginPath(const std::string& name) {
  const std::string build = DllRun() ? std::string(OM_WIN32_BUILD_DIR) : std::string(OM_BUILD_DIR);
  std::string test = build + "/test-plugins/" + name + PluginSuffix();
  // A plug-in built for the tests is preferred to the released one of the same name.
  if (std::filesystem::exists(test)) return test;
  // A DLL run loads the released plug-ins as the operators receive them: stripped, from
  // the folder the release package is made of.
  if (DllRun()) return std::string(OM_WIN32_PACKAGE_DIR) + "/" + name + PluginSuffix();
  return build + "/plugins/" + name + PluginSuffix();
}

std::unique_ptr<omserver::Plugin> LoadPlugin(const std::string& name) {
  std::string error;
  auto plugin = omserver::Plugin::load(PluginPath(name), error);
  EXPECT_NE(plugin, nullptr) << error;
  return plugin;
}

std::string StoreSetting() {
  const char* setting = std::getenv("OM_STORE");
  return setting == nullptr ? std::string() : std::string(setting);
}

TempDir::TempDir() {
  // The pid keeps directories of test processes running side by side apart; the serial keeps those
  // of one process apart.
  static std::atomic<int> serial{0};
  path_ = std::filesystem::temp_directory_path() /
          ("omtest-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The site's schemas go before the files, using the OM_STORE in effect at destruction.
  omserver::DropStoreData(StoreSetting(), path_);  // a PostgreSQL site's schemas
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

omserver::RequestResult Browser::visit(omserver::RequestSpec incoming) {
  for (const auto& [name, value] : jar_.cookies()) {
    bool given = false;
    // A cookie the request names itself wins over the jar's of the same name.
    for (const auto& [known, unused] : incoming.cookies) given = given || known == name;
    if (!given) incoming.cookies.emplace_back(name, value);
  }
  if (incoming.pageUrl.empty()) incoming.pageUrl = "/" + plugin_.name();
  omserver::RequestResult result = omserver::RunRequest(host_, plugin_, incoming);
  jar_.absorb(result);
  return result;
}

const omserver::ReplyCall& OnlyReply(const omserver::RequestResult& result) {
  static const omserver::ReplyCall kNone{};
  EXPECT_EQ(result.replies.size(), 1u) << "expected exactly one reply";
  // A static empty reply when there are none, so a caller may still read it after the failed
  // expectation.
  return result.replies.empty() ? kNone : result.replies.front();
}

CommandResult RunOmserver(const std::string& arguments, const std::string& environment) {
  TempDir scratch;
  std::string out = (scratch.path() / "out").string();
  std::string err = (scratch.path() / "err").string();
  // Output goes to two files in a scratch directory, which are read back before the directory is
  // removed on return.
  std::string command = environment + (environment.empty() ? "" : " ") + OM_SERVER_BIN + " " + arguments + " >" + out + " 2>" + err;
  int raw = std::system(command.c_str());
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // Status is -1 when the command did not exit normally, for example when a signal ended it.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

}  // namespace omtest
