// What plug-in and host tests share: where the built plug-ins are, a fresh data directory
// per test, and a browser that keeps its cookies across the requests of a conversation.
#ifndef OM_TESTS_TEST_SUPPORT_H
#define OM_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/cookie_jar.h"
#include "core/host.h"
#include "core/plugin.h"
#include "core/request.h"

namespace omtest {

// Whether this is a DLL run of the tests (OM_PLUGIN_KIND=dll): the plug-ins are the
// Windows build's DLLs (OM_WIN32_BUILD_DIR), which the stand-in host runs through the bridge.
bool DllRun();
// Whether this is a run of the tests on the PostgreSQL cluster (OM_STORE set, as the
// "pg." variants set it), for a fixture each engine writes in its own SQL.
bool PostgresRun();
// Path of a built plug-in, e.g. PluginPath("OMPrepare"): the shared object of this build,
// or in a DLL run the Windows build's DLL as its release package holds it; a test plug-in
// is looked for among the test plug-ins first.
std::string PluginPath(const std::string& name);
// ".so", or ".dll" in a DLL run.
std::string PluginSuffix();
// Loads a built plug-in; fails the test when it cannot.
std::unique_ptr<omserver::Plugin> LoadPlugin(const std::string& name);

// The store the test's hosts keep their state in: OM_STORE of the test's environment (the
// PostgreSQL variants of the tests set it to the throwaway cluster), empty for the data
// directory's SQLite files. Hand it to every Host a test makes; the omserver processes a
// test starts read the same variable themselves.
std::string StoreSetting();

// A data directory of its own for each test, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A browser: sends its cookies with every request and keeps the cookies of every reply.
class Browser {
 public:
  Browser(omserver::Host& host, const omserver::Plugin& plugin) : host_(host), plugin_(plugin) {}
  omserver::RequestResult visit(omserver::RequestSpec incoming);
  omserver::CookieJar& jar() { return jar_; }

 private:
  omserver::Host& host_;
  const omserver::Plugin& plugin_;
  omserver::CookieJar jar_;
};

// The reply of a request that must have exactly one.
const omserver::ReplyCall& OnlyReply(const omserver::RequestResult& result);

// Runs the omserver program with arguments (and, when given, environment settings such as
// "OM_STORE=..." for it alone); returns its exit status, standard output and standard error.
struct CommandResult {
  int status;
  std::string out;
  std::string err;
};
CommandResult RunOmserver(const std::string& arguments, const std::string& environment = "");

}  // namespace omtest

#endif
