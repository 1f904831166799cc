// Every plug-in's work request on a generated site, through the stand-in host:
//   site/PLUGIN/REQUEST/one     the same account every time (the first account the request
//                               suits)
//   site/PLUGIN/REQUEST/random  an account drawn from 1..N each time (among those it suits)
// Each iteration is a conversation of a new visitor whose browser carries account n's login
// cookies (computed from n by db::GeneratedAccountOf): the requests before it and its relay
// untimed, its work request timed, then the requests that put the account back as it was,
// untimed. So a request that changes data runs iteration after iteration and run after run
// on the same site: a player is created and deleted again, a name changed and changed back,
// another player selected and the first selected again. Accounts whose state refuses the
// request are never drawn (restricted ones for all; for a new player, accounts with room).
//
// The site is OM_BENCH_SITE's data directory (a site made by `omserver init-db --demo
// --accounts N`; N from OM_BENCH_ACCOUNTS, else the highest account there) on OM_STORE's
// store when set, else a small generated site in a scratch directory. One site per run of
// the program, so `scripts/bench.sh --large` compares the large site's random rows with the
// small site's one rows of another run.
#include "many_accounts.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/cookie_jar.h"
#include "core/host.h"
#include "core/plugin.h"
#include "db/connection.h"
#include "db/dialect.h"
#include "db/generated_site.h"
#include "db/schema.h"
#include "hostapi/run.h"
#include "services/admin.h"

namespace ombench {

std::string SharedObjectPath(const std::string& name) { return std::string(OM_PLUGIN_DIR) + "/" + name + ".so"; }

omserver::Plugin& LoadedPlugin(const std::string& path) {
  static std::map<std::string, std::unique_ptr<omserver::Plugin>> plugins;
  auto& plugin = plugins[path];
  if (!plugin) {
    std::string error;
    plugin = omserver::Plugin::load(path, error);
    if (!plugin) {
      std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), error.c_str());
      std::exit(2);
    }
  }
  return *plugin;
}

void AddJoinServer(omserver::Host& host) {
  for (const omserver::services::ServerConfig& known : omserver::services::Servers(host)) {
    if (known.rid == 100) return;
  }
  omserver::services::ServerConfig server;
  server.rid = 100;
  server.gsid = "gs-alpha";
  server.name = "Alpha";
  server.fields = {{"own", 1}, {"scramble-key", 4242}, {"address", 0x0A000001}, {"port", 7000}, {"app-id", 12}};
  omserver::services::AddServer(host, server);
}

namespace {

// The scratch site when no site is given: large enough that the tables have real indexes
// and statistics, small enough that `om_bench --om_smoke` makes it in a moment.
constexpr int64_t kScratchAccounts = 1000;

struct Site {
  std::filesystem::path dir;
  bool scratch = false;
  int64_t accounts = 0;
  std::unique_ptr<omserver::Host> host;

  Site() {
    const char* given = std::getenv("OM_BENCH_SITE");
    const char* store = std::getenv("OM_STORE");
    const std::string setting = store != nullptr && store[0] != '\0' ? store : "sqlite";
    scratch = given == nullptr || given[0] == '\0';
    dir = scratch ? std::filesystem::temp_directory_path() / ("ombench-site-" + std::to_string(getpid()))
                  : std::filesystem::path(given);
    try {
      if (scratch) {
        std::filesystem::remove_all(dir);
        host = std::make_unique<omserver::Host>(dir, setting);
        omserver::db::CreateDatabases(*host);
        omserver::db::FillDemo(*host);
        omserver::db::GenerateAccounts(*host, kScratchAccounts, [](int64_t, int64_t) {});
        accounts = kScratchAccounts;
      } else {
        host = std::make_unique<omserver::Host>(dir, setting);
        accounts = CountAccounts();
      }
      AddJoinServer(*host);
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "the generated site in %s: %s\n", dir.c_str(), failure.what());
      std::exit(2);
    }
  }
  ~Site() {
    host.reset();
    if (scratch) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }

  // OM_BENCH_ACCOUNTS, else the generated account with the highest cid (100 + n).
  int64_t CountAccounts() {
    if (const char* given = std::getenv("OM_BENCH_ACCOUNTS"); given != nullptr && std::atoll(given) > 0) {
      return std::atoll(given);
    }
    omserver::db::Connection connection(*host, omserver::db::kAccountDatabase);
    const auto sets = connection.execute("select top 1 cid from login order by cid desc");
    const int64_t highest =
        sets.empty() || sets[0].rows.empty() ? 0 : std::atoll(omserver::db::ValueText(sets[0].rows[0][0]).c_str());
    if (highest <= 100) throw std::runtime_error("no generated account (omserver init-db --demo --accounts N)");
    return highest - 100;
  }
};

Site& TheSite() {
  static Site site;
  return site;
}

// The account of a conversation, and a name no player or account has (a new one each time).
struct Visitor {
  omserver::db::GeneratedAccount account;
  std::string fresh;
};

std::string Digits8(int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%08lld", static_cast<long long>(value));
  return text;
}
// Account n's handle while the name change row holds it: "n" and n in 8 digits, a name the
// generator gives no account and no player.
std::string ChangedHandle(const Visitor& v) { return "n" + Digits8(v.account.cid - 100); }

// The pages every request but OMPrepare's names.
const omserver::NameValues kPages = {{"success", "/s.htm"}, {"failure", "/f.htm"}, {"msgbase", "m"}, {"relay", "/r.htm"}};

// One conversation: its first request carries the fields (the form for OMAccount, else the
// query); a conversation with a relay then sends its work request with the session cookie.
struct Conversation {
  const char* plugin;
  bool inForm;
  bool relayFirst;
  omserver::NameValues (*fields)(const Visitor& v);
  const char* word;  // the reply word of its last request
  int32_t code;      // and that reply's code
};

omserver::NameValues GetInfo(const Visitor&) { return {{"action", "GetInfo"}}; }
omserver::NameValues SetInfo(const Visitor&) {
  return {{"action", "SetInfo"}, {"firstname", "First"}, {"lastname", "Last"}, {"address1", "1 Road"},
          {"city", "Town"},      {"country", "UK"},      {"postalcode", "1234"}};
}
omserver::NameValues ChangeName(const Visitor& v) {
  return {{"action", "ChangeName"}, {"name", v.account.handle}, {"password", v.account.password},
          {"newname1", ChangedHandle(v)}, {"newname2", ChangedHandle(v)}};
}
omserver::NameValues ChangeNameBack(const Visitor& v) {
  return {{"action", "ChangeName"}, {"name", ChangedHandle(v)}, {"password", v.account.password},
          {"newname1", v.account.handle}, {"newname2", v.account.handle}};
}
omserver::NameValues ListPlayers(const Visitor&) { return {{"action", "GET"}, {"pfid", "27"}}; }
omserver::NameValues SelectSecond(const Visitor& v) {
  return {{"action", "SELECT"}, {"selectedchid", std::to_string(v.account.defaultChid + 1)}};
}
omserver::NameValues SelectFirst(const Visitor& v) {
  return {{"action", "SELECT"}, {"selectedchid", std::to_string(v.account.defaultChid)}};
}
omserver::NameValues NewPlayer(const Visitor& v) { return {{"action", "NEW"}, {"newcharactername", v.fresh}}; }
omserver::NameValues DeletePlayer(const Visitor&) { return {{"action", "DELETE"}}; }
omserver::NameValues AskRename(const Visitor& v) { return {{"action", "RENAME"}, {"newcharactername", v.fresh}}; }
omserver::NameValues JoinLogin(const Visitor&) { return {{"mode", "Login"}, {"rid", "100"}}; }
omserver::NameValues HostPages(const Visitor&) { return {{"pfid", "5"}, {"pfid2", "0"}}; }
omserver::NameValues Prepare(const Visitor&) {
  return {{"URL", "/next.htm"}, {"VER1", "1"}, {"VER2", "2"},       {"GT", "7"},
          {"CC", "us"},         {"PFID", "5"}, {"PRODUCTCODE", "p"}};
}

// A rename request answers with the failure 3902 when every check passed.
constexpr int32_t kRenameAllowed = 3902;

const Conversation kGetInfo{"OMAccount", true, true, GetInfo, "SUCCESS", 0};
const Conversation kSetInfo{"OMAccount", true, true, SetInfo, "SUCCESS", 0};
const Conversation kChangeName{"OMAccount", true, true, ChangeName, "SUCCESS", 0};
const Conversation kChangeNameBack{"OMAccount", true, true, ChangeNameBack, "SUCCESS", 0};
const Conversation kGet{"OMCharacter", false, true, ListPlayers, "SUCCESS", 0};
const Conversation kSelectSecond{"OMCharacter", false, true, SelectSecond, "SUCCESS", 0};
const Conversation kSelectFirst{"OMCharacter", false, true, SelectFirst, "SUCCESS", 0};
const Conversation kNew{"OMCharacter", false, true, NewPlayer, "SUCCESS", 0};
const Conversation kDelete{"OMCharacter", false, true, DeletePlayer, "SUCCESS", 0};
const Conversation kRename{"OMCharacter", false, true, AskRename, "FAILURE", kRenameAllowed};
const Conversation kJoinLogin{"OMJoin", false, true, JoinLogin, "SUCCESS", 0};
const Conversation kHost{"OMHost", false, true, HostPages, "SUCCESS", 0};
const Conversation kPrepare{"OMPrepare", false, false, Prepare, "SUCCESS", 0};

// The accounts a request succeeds for, by the generator's rule.
bool Unrestricted(const omserver::db::GeneratedAccount& a) { return !a.restricted; }
// Room for one more player, and a default player that takes its place again when it goes.
bool OnePlayer(const omserver::db::GeneratedAccount& a) { return !a.restricted && a.players == 1; }
bool TwoPlayersOrMore(const omserver::db::GeneratedAccount& a) { return !a.restricted && a.players >= 2; }

struct SiteRow {
  const char* plugin;
  const char* request;
  bool (*suits)(const omserver::db::GeneratedAccount&);
  std::vector<Conversation> before;  // untimed, before the measured conversation
  Conversation measured;             // its work request timed
  std::vector<Conversation> after;   // untimed: the account as it was
};

const std::vector<SiteRow>& SiteRows() {
  static const std::vector<SiteRow> rows = {
      {"OMAccount", "GetInfo", Unrestricted, {}, kGetInfo, {}},
      {"OMAccount", "SetInfo", Unrestricted, {}, kSetInfo, {}},
      {"OMAccount", "ChangeName", Unrestricted, {}, kChangeName, {kChangeNameBack}},
      {"OMCharacter", "GET", Unrestricted, {}, kGet, {}},
      {"OMCharacter", "SELECT", TwoPlayersOrMore, {}, kSelectSecond, {kSelectFirst}},
      {"OMCharacter", "NEW", OnePlayer, {}, kNew, {kDelete}},
      {"OMCharacter", "DELETE", OnePlayer, {kNew}, kDelete, {}},
      {"OMCharacter", "RENAME", Unrestricted, {}, kRename, {}},
      {"OMJoin", "Login", Unrestricted, {}, kJoinLogin, {}},
      {"OMHost", "work", Unrestricted, {}, kHost, {}},
      {"OMPrepare", "work", Unrestricted, {}, kPrepare, {}},
  };
  return rows;
}

omserver::RequestResult Send(const omserver::Plugin& plugin, omserver::CookieJar& jar, const omserver::NameValues& fields,
                             bool inForm) {
  omserver::RequestSpec incoming;
  incoming.pageUrl = "/" + plugin.name();
  (inForm ? incoming.form : incoming.query) = fields;
  incoming.cookies = jar.cookies();
  omserver::RequestResult result = omserver::RunRequest(*TheSite().host, plugin, incoming);
  jar.absorb(result);
  return result;
}

// Sends the conversation's requests; times the last one when state is given. Empty when it
// ended as designed, else what it answered instead.
std::string Converse(const Conversation& c, const Visitor& v, omserver::CookieJar& jar, benchmark::State* state) {
  const omserver::Plugin& plugin = LoadedPlugin(SharedObjectPath(c.plugin));
  omserver::NameValues fields = c.plugin == std::string("OMPrepare") ? omserver::NameValues{} : kPages;
  for (const auto& field : c.fields(v)) fields.push_back(field);
  if (c.relayFirst) {
    omserver::RequestResult relay = Send(plugin, jar, fields, c.inForm);
    if (relay.replies.size() != 1 || relay.replies[0].word != "RELAY") return "no relay page";
    fields.clear();
  }
  if (state != nullptr) state->ResumeTiming();
  omserver::RequestResult result = Send(plugin, jar, fields, c.inForm);
  if (state != nullptr) state->PauseTiming();
  if (result.replies.size() != 1) return std::to_string(result.replies.size()) + " replies";
  const omserver::ReplyCall& reply = result.replies[0];
  if (reply.word != c.word || reply.code != c.code) return reply.word.value_or("no word") + " " + std::to_string(reply.code);
  return "";
}

Visitor VisitorOf(int64_t n) {
  static int64_t made = 0;
  Visitor v{omserver::db::GeneratedAccountOf(n), ""};
  // A player name of letters and digits, at most 16 characters, unique to this run.
  v.fresh = "N" + std::to_string(getpid() % 100000) + "x" + std::to_string(++made);
  return v;
}

void BenchSiteRow(benchmark::State& state, const SiteRow& row, bool random) {
  Site& site = TheSite();
  std::mt19937_64 pick(42);  // the same accounts in every run
  auto suitable = [&](int64_t n) { return row.suits(omserver::db::GeneratedAccountOf(n)); };
  int64_t one = 1;
  while (one < site.accounts && !suitable(one)) ++one;
  for (auto _ : state) {
    state.PauseTiming();
    int64_t n = one;
    if (random) {
      do n = 1 + static_cast<int64_t>(pick() % static_cast<uint64_t>(site.accounts));
      while (!suitable(n));
    }
    const Visitor v = VisitorOf(n);
    omserver::CookieJar jar;
    jar.set("OMV", std::to_string(v.account.loginValue));
    jar.set("OMI", std::to_string(v.account.cid));
    jar.set("OMD", std::to_string(v.account.defaultChid));
    jar.set("CHAR", v.account.defaultName);
    std::string failed;
    for (const Conversation& c : row.before) {
      if (failed.empty()) failed = Converse(c, v, jar, nullptr);
    }
    if (failed.empty()) failed = Converse(row.measured, v, jar, &state);
    for (const Conversation& c : row.after) {
      if (failed.empty()) failed = Converse(c, v, jar, nullptr);
    }
    state.ResumeTiming();
    if (!failed.empty()) {
      const std::string why = "account " + std::to_string(n) + " answered " + failed;
      state.SkipWithError(why.c_str());
      break;
    }
  }
  state.counters["accounts"] = static_cast<double>(site.accounts);
}

}  // namespace

void RegisterManyAccounts(bool smoke) {
  for (const SiteRow& row : SiteRows()) {
    for (bool random : {false, true}) {
      const std::string name = std::string("site/") + row.plugin + "/" + row.request + (random ? "/random" : "/one");
      auto* b = benchmark::RegisterBenchmark(name.c_str(),
                                             [&row, random](benchmark::State& s) { BenchSiteRow(s, row, random); });
      b->Unit(benchmark::kMicrosecond);
      if (smoke) b->Iterations(1);
    }
  }
}

}  // namespace ombench
