// OMAccount's GetInfo work request through the stand-in host, on the demo service with
// kAccounts more accounts: for the same account every time (shapes/.../one) and for a random
// one each time (shapes/.../random). The plug-in writes the account's numbers into its
// statement texts, so the random row sends a new text nearly every time: the two rows differ
// by what the host's translation and statement caches fail to serve. Counters per
// conversation (the relay and the work request): "translations" (batches whose shape had to
// be translated) and "prepares" (statements prepared). The store is the process's (OM_STORE:
// SQLite or a PostgreSQL server).
#include "statement_shapes.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "core/cookie_jar.h"
#include "core/host.h"
#include "core/plugin.h"
#include "db/dialect.h"
#include "db/schema.h"
#include "hostapi/run.h"
#include "store/store.h"

namespace ombench {
namespace {

constexpr int kAccounts = 1000;
constexpr int64_t kFirstCid = 100000;

// An account's login value, computed from its number as a benchmark client would.
int64_t LoginValue(int64_t cid) { return cid * 3 + 7; }

struct ShapesHost {
  std::filesystem::path dir;
  std::unique_ptr<omserver::Host> host;
  std::unique_ptr<omserver::Plugin> plugin;

  ShapesHost() {
    dir = std::filesystem::temp_directory_path() / ("ombench-shapes-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    host = std::make_unique<omserver::Host>(dir, "sqlite");
    omserver::db::FillDemo(*host);
    omserver::Store::Lease db = omserver::db::OpenDatabase(*host, omserver::db::kAccountDatabase);
    omserver::Transaction transaction(*db);
    for (int64_t cid = kFirstCid; cid < kFirstCid + kAccounts; ++cid) {
      const std::string handle = "acct" + std::to_string(cid);
      db->prepare("INSERT INTO login (cid, handle, password, email, fname, lname, status, state) "
                  "VALUES (?, ?, 'pw', ?, 'First', 'Last', 'A', 'A')")
          .bind(1, cid)
          .bind(2, handle)
          .bind(3, handle + "@example.com")
          .run();
      db->prepare("INSERT INTO loginvalue (cid, value) VALUES (?, ?)").bind(1, cid).bind(2, LoginValue(cid)).run();
      db->prepare("INSERT INTO customer (parentcid, fname, lname, address1, city, country) "
                  "VALUES (?, 'First', 'Last', '1 Road', 'Town', 'UK')")
          .bind(1, cid)
          .run();
    }
    transaction.commit();
    std::string error;
    plugin = omserver::Plugin::load(std::string(OM_PLUGIN_DIR) + "/OMAccount.so", error);
    if (!plugin) {
      std::fprintf(stderr, "cannot load OMAccount: %s\n", error.c_str());
      std::exit(2);
    }
  }
  ~ShapesHost() {
    plugin.reset();
    host.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

ShapesHost& Shapes() {
  static ShapesHost shapes;
  return shapes;
}

// One request of the GetInfo conversation for an account: the relay (a form) or the work
// request (the session cookie the relay set, from the jar).
omserver::RequestResult Run(ShapesHost& shapes, omserver::CookieJar& jar, int64_t cid, bool relay) {
  omserver::RequestSpec incoming;
  incoming.pageUrl = "/OMAccount";
  if (relay) {
    incoming.form = {{"success", "/s.htm"}, {"failure", "/f.htm"}, {"msgbase", "m"}, {"relay", "/r.htm"}, {"action", "GetInfo"}};
  }
  incoming.cookies = {{"OMV", std::to_string(LoginValue(cid))}, {"OMI", std::to_string(cid)}, {"OMD", "1"}};
  for (const auto& [name, value] : jar.cookies()) incoming.cookies.emplace_back(name, value);
  omserver::RequestResult result = omserver::RunRequest(*shapes.host, *shapes.plugin, incoming);
  jar.absorb(result);
  return result;
}

void BenchGetInfo(benchmark::State& state, bool random) {
  ShapesHost& shapes = Shapes();
  std::mt19937_64 pick(42);  // the same accounts in every run
  const omserver::CacheStats translated = omserver::db::DialectCacheStats();
  const omserver::CacheStats prepared = shapes.host->store().statementCacheStats();
  for (auto _ : state) {
    const int64_t cid = kFirstCid + (random ? static_cast<int64_t>(pick() % kAccounts) : 0);
    omserver::CookieJar jar;
    state.PauseTiming();
    Run(shapes, jar, cid, true);
    state.ResumeTiming();
    omserver::RequestResult result = Run(shapes, jar, cid, false);
    if (result.replies.size() != 1 || result.replies[0].word != "SUCCESS") {
      state.SkipWithError("GetInfo did not succeed");
      break;
    }
  }
  const auto perConversation = benchmark::Counter::kAvgIterations;
  state.counters["translations"] = benchmark::Counter(
      static_cast<double>(omserver::db::DialectCacheStats().misses - translated.misses), perConversation);
  state.counters["prepares"] = benchmark::Counter(
      static_cast<double>(shapes.host->store().statementCacheStats().misses - prepared.misses), perConversation);
}

}  // namespace

void RegisterStatementShapes(bool smoke) {
  for (bool random : {false, true}) {
    auto* row = benchmark::RegisterBenchmark(random ? "shapes/OMAccount/GetInfo/random" : "shapes/OMAccount/GetInfo/one",
                                             [random](benchmark::State& state) { BenchGetInfo(state, random); });
    row->Unit(benchmark::kMicrosecond);
    if (smoke) row->Iterations(1);
  }
}

}  // namespace ombench
