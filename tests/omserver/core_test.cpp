// The stand-in host itself, where a product plug-in cannot reach: loading, the record it
// hands to Body, sessions across requests and processes, the cookie jar, double replies.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>
#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/named_values.h"
#include "core/random.h"
#include "sessions/sessions.h"
#include "test_support.h"
#include "hostapi/run.h"

namespace {

using omserver::Host;
using omserver::RequestSpec;
using omtest::Browser;
using omtest::TempDir;

// Builds a RequestSpec that has only its query list set, with the pairs in the order given; every
// other field keeps its default.
RequestSpec Query(std::initializer_list<std::pair<std::string, std::string>> query) {
  RequestSpec incoming;
  incoming.query.assign(query.begin(), query.end());
  return incoming;
}

// Tests two refusals: a path that cannot be opened, and a library that loads but lacks
// GetPluginInfo. Both return nullptr and name the cause in error, which is cleared between them so
// the second check reads only its own message.
TEST(PluginLoading, RefusesFilesThatAreNotPagePlugins) {
  std::string error;
  EXPECT_EQ(omserver::Plugin::load("/nonexistent/OMNothing.so", error), nullptr);
  EXPECT_NE(error.find("cannot load"), std::string::npos) << error;

  error.clear();
  EXPECT_EQ(omserver::Plugin::load(omtest::PluginPath("OMBodyOnly"), error), nullptr);
  EXPECT_NE(error.find("does not export GetPluginInfo"), std::string::npos) << error;
}

// The probe's information record is read through info(), and name() gives the plug-in's name as
// the tests expect it.
TEST(PluginLoading, ReadsTheInformationRecord) {
  auto probe = omtest::LoadPlugin("OMSessionProbe");
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->info().interfaceId, 73);
  EXPECT_STREQ(probe->info().version, "9.9.9r(probe)");
  EXPECT_EQ(probe->name(), "OMSessionProbe");
}

// Builds the request by hand instead of calling RunRequest, so the record FillHostApi writes can
// be inspected field by field. RequestState keeps host, incoming and result for the life of
// context.
TEST(HostRecord, CarriesTheRequestInItsDataWords) {
  TempDir data;
  Host host(data.path(), omtest::StoreSetting());
  RequestSpec incoming;
  incoming.kind = 2;
  incoming.pageUrl = "/OMJoin";
  incoming.clientAddress = 0x0A000102;
  incoming.clientPort = 4711;
  omserver::RequestResult result;
  omserver::RequestState state(host, incoming, result);
  omserver::RequestContext context{};
  context.state = &state;
  omserver::FillHostApi(context);
  const HostApi& api = context.api;
  EXPECT_EQ(api.RequestKind.value, 2);
  EXPECT_STREQ(api.PageUrl, "/OMJoin");
  EXPECT_EQ(api.ClientAddress.value, 0x0A000102);
  EXPECT_EQ(api.ClientPort.value, 4711);
  // The rest of an integer word is zero, and every word no plug-in uses is null.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(api.RequestKind.word), 2u);
  // Reads the HostApi record as an array of pointer-sized words, so the indices below are
  // positions in that layout. Inserting or widening a member before them shifts every index in
  // both lists.
  const void* const* words = reinterpret_cast<const void* const*>(&api);
  // These words must be null.
  for (int word : {0, 2, 4, 5, 8, 25, 29, 32, 34, 38, 44, 57, 63, 65, 67, 71, 75, 79, 80, 82, 84, 86, 87, 89, 95}) {
    EXPECT_EQ(words[word], nullptr) << "word " << word;
  }
  // These words must hold something; together with the null list they pin the record's layout word
  // by word.
  for (int word : {26, 27, 28, 30, 31, 33, 39, 40, 41, 42, 43, 45, 53, 62, 64, 66, 68, 72, 77, 81, 85, 88, 96}) {
    EXPECT_NE(words[word], nullptr) << "slot word " << word;
  }
  char address[512];
  EXPECT_EQ(api.FormatAddress(&context.api, api.ClientAddress.value, 4711, address, sizeof address), 0);
  EXPECT_STREQ(address, "10.0.1.2:4711");
}

TEST(Sessions, ANewSessionSetsItsCookieAndTheNextRequestFindsIt) {
  TempDir data;
  Host host(data.path(), omtest::StoreSetting());
  auto probe = omtest::LoadPlugin("OMSessionProbe");
  ASSERT_NE(probe, nullptr);
  // Browser keeps a cookie jar across visits, so the second visit sends back the PROBESESSION
  // cookie that the first one set.
  Browser browser(host, *probe);

  auto first = browser.visit({});
  ASSERT_EQ(first.sessions.size(), 1u);
  EXPECT_TRUE(first.sessions[0].isNew);
  EXPECT_EQ(first.sessions[0].tag, "Probe:SESSIONTAG");
  ASSERT_TRUE(first.cookie("PROBESESSION").has_value()) << "a created session sets its cookie";
  EXPECT_EQ(first.body, "visits=1 new=1");

  auto second = browser.visit({});
  EXPECT_FALSE(second.sessions[0].isNew);
  EXPECT_FALSE(second.cookie("PROBESESSION").has_value()) << "a known session sets no cookie";
  EXPECT_EQ(second.body, "visits=2 new=0");
  // The second request closed its session with end 0, which keeps the stored session. With end 1
  // it is discarded, as the next test shows.
  EXPECT_TRUE(second.sessions[0].closed);
  EXPECT_EQ(second.sessions[0].end, 0);
}

// A session id is "S" and 32 lower-case hexadecimal digits drawn from the operating system:
// no part of it counts, so every digit takes many values over a run of ids, and a "seed"
// setting an earlier version kept in the data makes no id repeat on another host.
TEST(Sessions, IdsAreOneHundredTwentyEightRandomBitsWithNoCounterInThem) {
  // Two hosts with separate data directories are given the same seed setting. If ids were derived
  // from it, both hosts would produce the same sequence.
  TempDir data;
  TempDir other;
  Host host(data.path(), omtest::StoreSetting());
  Host elsewhere(other.path(), omtest::StoreSetting());
  host.setConfig("seed", std::string("7"));
  elsewhere.setConfig("seed", std::string("7"));
  auto probe = omtest::LoadPlugin("OMSessionProbe");
  ASSERT_NE(probe, nullptr);
  std::vector<std::string> ids;
  // Three ids come through real requests, each from a new Browser with an empty jar. 200 more come
  // straight from newSessionId, so both routes are checked against the same format.
  for (int i = 0; i < 3; ++i) {
    Browser browser(host, *probe);
    auto first = browser.visit({});
    ASSERT_TRUE(first.cookie("PROBESESSION").has_value());
    ids.push_back(*first.cookie("PROBESESSION"));
  }
  for (int i = 0; i < 200; ++i) ids.push_back(host.newSessionId());
  std::set<std::string> distinct;
  std::vector<std::set<char>> digitsAt(32);
  for (const std::string& id : ids) {
    // 33 characters: the 'S' plus 32 hexadecimal digits, which is 16 bytes.
    ASSERT_EQ(id.size(), 33u) << id;
    ASSERT_EQ(id[0], 'S') << id;
    for (size_t at = 1; at < id.size(); ++at) {
      ASSERT_NE(std::string("0123456789abcdef").find(id[at]), std::string::npos) << id;
      // digitsAt[k] collects the characters seen at position k + 1, skipping the leading 'S'.
      digitsAt[at - 1].insert(id[at]);
    }
    distinct.insert(id);
  }
  EXPECT_EQ(distinct.size(), ids.size());
  for (size_t at = 0; at < digitsAt.size(); ++at) {
    // Over 203 ids, a random hexadecimal digit shows at least 10 of its 16 values. A counter or a
    // fixed prefix would leave its high positions with one or two values.
    EXPECT_GE(digitsAt[at].size(), 10u) << "digit " << at + 1 << " of the ids hardly changes";
  }
  // The other host, with the same seed, must neither reproduce the first id nor any of the 203.
  EXPECT_NE(elsewhere.newSessionId(), ids.front());
  EXPECT_EQ(distinct.count(elsewhere.newSessionId()), 0u);
}

TEST(Sessions, ClosingWithOneDiscardsTheSession) {
  TempDir data;
  Host host(data.path(), omtest::StoreSetting());
  auto probe = omtest::LoadPlugin("OMSessionProbe");
  ASSERT_NE(probe, nullptr);
  Browser browser(host, *probe);
  browser.visit({});
  // The second visit has the probe close with end 1. The id is read from the jar afterwards,
  // because the jar still holds the cookie although the stored session is gone.
  auto ending = browser.visit(Query({{"end", "1"}}));
  EXPECT_EQ(ending.sessions[0].end, 1);
  std::string id = browser.jar().get("PROBESESSION");
  EXPECT_FALSE(omserver::SessionExists(host, omserver::SessionKind::Browser, "Probe:SESSIONTAG", id));
  auto fresh = browser.visit({});
  EXPECT_TRUE(fresh.sessions[0].isNew);
  // The stale cookie finds nothing, so a new session starts and the visit counter restarts at 1.
  EXPECT_EQ(fresh.body, "visits=1 new=1");
}

TEST(Sessions, AnUnclosedSessionIsKeptAndNoted) {
  TempDir data;
  Host host(data.path(), omtest::StoreSetting());
  auto probe = omtest::LoadPlugin("OMSessionProbe");
  ASSERT_NE(probe, nullptr);
  Browser browser(host, *probe);
  // With noclose the probe leaves the session open. The host notes it as its last log line but
  // still keeps the session, so the next visit counts 2.
  auto open = browser.visit(Query({{"noclose", "1"}}));
  EXPECT_FALSE(open.sessions[0].closed);
  ASSERT_FALSE(open.hostLog.empty());
  EXPECT_NE(open.hostLog.back().find("not closed"), std::string::npos);
  EXPECT_EQ(browser.visit({}).body, "visits=2 new=0");
}

TEST(Sessions, AForgedSessionCookieGetsAFreshSession) {
  TempDir data;
  Host host(data.path(), omtest::StoreSetting());
  auto probe = omtest::LoadPlugin("OMSessionProbe");
  ASSERT_NE(probe, nullptr);
  RequestSpec incoming;
  // The cookie value does not have the form of a host id ('S' and 32 hex digits). It is treated as
  // unknown, and a new id is issued instead of the value being reused.
  incoming.cookies = {{"PROBESESSION", "'; drop table sessions; --"}};
  auto result = omserver::RunRequest(host, *probe, incoming);
  EXPECT_TRUE(result.sessions[0].isNew);
  ASSERT_TRUE(result.cookie("PROBESESSION").has_value());
  EXPECT_NE(*result.cookie("PROBESESSION"), "'; drop table sessions; --");
}

TEST(Sessions, KeyedSessionsAreNewOnlyOnceWithinTheirLifetime) {
  TempDir data;
  Host host(data.path(), omtest::StoreSetting());
  // The clock counts seconds. The keyed session's lifetime is 60000 ms, so moving the clock 61
  // seconds ahead below puts the session past its end.
  host.setClock(1'000'000);
  auto probe = omtest::LoadPlugin("OMSessionProbe");
  ASSERT_NE(probe, nullptr);
  Browser browser(host, *probe);
  auto first = browser.visit(Query({{"keyed", "K1"}}));
  // sessions[0] is the browser session; sessions[1] is the keyed one, "Probe:step" with key K1.
  ASSERT_EQ(first.sessions.size(), 2u);
  EXPECT_TRUE(first.sessions[1].keyed);
  EXPECT_TRUE(first.sessions[1].isNew);
  // Index 2 of the stored options holds the lifetime, in milliseconds, that the probe gave the
  // keyed session.
  EXPECT_EQ(omserver::StoredSessionOptions(host, omserver::SessionKind::Keyed, "Probe:step", "K1").at(2), 60000);
  EXPECT_FALSE(browser.visit(Query({{"keyed", "K1"}})).sessions[1].isNew);
  host.setClock(1'000'000 + 61);
  EXPECT_TRUE(browser.visit(Query({{"keyed", "K1"}})).sessions[1].isNew) << "a lifetime of 60000 ms has run out";
}

// How long an unused browser session lives: the configured lifetime (30 minutes unless set),
// or the idle lifetime the plug-in gave it; a visit within it keeps it alive.
TEST(Sessions, ABrowserSessionIdlePastItsLifetimeIsGone) {
  // One case per source of lifetime. nullopt for configured leaves session_lifetime unset, so the
  // 30-minute default applies. The idle option is in milliseconds, while lives is in seconds.
  struct Case {
    const char* name;
    std::optional<std::string> configured;  // session_lifetime, seconds
    const char* idle;                       // the plug-in's option 1, milliseconds; "" for none
    int64_t lives;                          // seconds a session lives unused
  };
  const Case cases[] = {
      {"the default", std::nullopt, "", 30 * 60},
      {"a configured lifetime", "600", "", 600},
      {"the plug-in's idle lifetime", std::nullopt, "120000", 120},
  };
  for (const Case& c : cases) {
    TempDir data;
    Host host(data.path(), omtest::StoreSetting());
    host.setConfig("session_lifetime", c.configured);
    auto probe = omtest::LoadPlugin("OMSessionProbe");
    ASSERT_NE(probe, nullptr);
    Browser browser(host, *probe);
    // The third case's idle of 120000 ms is 120 seconds, which the case's lives states.
    auto request = *c.idle ? Query({{"idle", c.idle}}) : Query({});
    host.setClock(1'000'000);
    ASSERT_TRUE(browser.visit(request).sessions[0].isNew) << c.name;
    const std::string id = browser.jar().get("PROBESESSION");

    // A visit exactly c.lives seconds after creation still finds the session, so the end is
    // inclusive. The visit restarts the idle time from 1000000 + lives.
    host.setClock(1'000'000 + c.lives);  // used again just in time: it lives on from here
    auto kept = browser.visit(request);
    EXPECT_FALSE(kept.sessions[0].isNew) << c.name;
    EXPECT_EQ(kept.body, "visits=2 new=0") << c.name;

    // 2 * lives + 1 is one second past the renewed end. For the default case, 1000000 + 3601 is
    // 1801 seconds after the visit at 1001800.
    host.setClock(1'000'000 + 2 * c.lives + 1);
    EXPECT_FALSE(omserver::SessionExists(host, omserver::SessionKind::Browser, "Probe:SESSIONTAG", id)) << c.name;
    auto fresh = browser.visit(request);
    EXPECT_TRUE(fresh.sessions[0].isNew) << c.name;
    EXPECT_EQ(fresh.body, "visits=1 new=1") << c.name << ": nothing of the expired session is read";
  }
}

// The sweep removes expired sessions from the store, and past the limit the ones nearest
// their end, so a flood of abandoned first visits cannot fill the disk while a visitor in
// the middle of a conversation keeps his session.
TEST(Sessions, TheSweepRemovesExpiredSessionsAndKeepsTheBusiestWithinTheLimit) {
  TempDir data;
  Host host(data.path(), omtest::StoreSetting());
  auto stored = [&](const std::string& key) {
    return omserver::SessionExists(host, omserver::SessionKind::Browser, "T", key);
  };
  host.setClock(1'000'000);
  // S-old is planted at 1000000. With the default 30-minute lifetime it has expired by the time
  // now starts, 1805 seconds later.
  omserver::PlantSession(host, omserver::SessionKind::Browser, "T", "S-old", {{"a", "1"}});
  int64_t now = 1'000'000 + 30 * 60 + 5;  // S-old has expired
  // S-1 to S-4 are planted one second apart, then S-1 is planted again last. Their order of last
  // use is S-2, S-3, S-4, S-1.
  for (const char* key : {"S-1", "S-2", "S-3", "S-4"}) {
    host.setClock(++now);
    omserver::PlantSession(host, omserver::SessionKind::Browser, "T", key, {{"a", "1"}});
  }
  host.setClock(++now);
  omserver::PlantSession(host, omserver::SessionKind::Browser, "T", "S-1", {{"a", "2"}});  // S-1 used again last
  // Without session_limit only expiry counts, so only S-old goes.
  EXPECT_EQ(omserver::SweepSessions(host), 1) << "only the expired one goes while under the limit";
  EXPECT_FALSE(stored("S-old"));

  // With a limit of 2, two of the four live sessions must go: the two nearest their end, S-2 and
  // S-3. S-4 and the re-used S-1 stay, and S-1 keeps its replanted value "2".
  host.setConfig("session_limit", "2");
  EXPECT_EQ(omserver::SweepSessions(host), 2);
  EXPECT_TRUE(stored("S-1"));
  EXPECT_TRUE(stored("S-4"));
  EXPECT_FALSE(stored("S-2"));
  EXPECT_FALSE(stored("S-3"));
  EXPECT_EQ(omserver::StoredSessionVars(host, omserver::SessionKind::Browser, "T", "S-1").at("a"), "2");
}

// The host's one random source: every number of a range can come, none outside it, also
// at the ends of the 64-bit numbers where a careless span overflows.
TEST(RandomSource, NumbersStayInTheirRangeAndReachEveryValueOfASmallOne) {
  struct Case {
    const char* name;
    int64_t low, high;
  } cases[] = {
      {"one value", 7, 7},
      {"a coin", 0, 1},
      {"a digit", 0, 9},
      {"around zero", -3, 3},
      {"the lowest two", INT64_MIN, INT64_MIN + 1},
      {"the highest two", INT64_MAX - 1, INT64_MAX},
  };
  for (const Case& c : cases) {
    std::set<int64_t> seen;
    // Each case is drawn 400 times. The largest range here has 7 values, so the chance of missing
    // one is negligible.
    for (int i = 0; i < 400; ++i) {
      int64_t value = omserver::RandomBetween(c.low, c.high);
      ASSERT_GE(value, c.low) << c.name;
      ASSERT_LE(value, c.high) << c.name;
      seen.insert(value);
    }
    // c.high - c.low is taken in int64. Every case spans at most 6, so this does not overflow even
    // at INT64_MIN and INT64_MAX.
    EXPECT_EQ(seen.size(), static_cast<size_t>(c.high - c.low) + 1) << c.name;
  }
  std::set<bool> signs;
  // For the whole range, high - low + 1 is 2^64, which no int64 holds. Seeing both signs in 100
  // draws shows both halves are reached.
  for (int i = 0; i < 100; ++i) signs.insert(omserver::RandomBetween(INT64_MIN, INT64_MAX) < 0);
  EXPECT_EQ(signs.size(), 2u) << "the whole 64-bit range";
  // An empty range (low above high) throws invalid_argument instead of returning a value.
  EXPECT_THROW(omserver::RandomBetween(2, 1), std::invalid_argument);
}

TEST(RandomSource, HexHasTwoLowerCaseDigitsPerByteAndNeverRepeats) {
  // Zero bytes give an empty string.
  EXPECT_EQ(omserver::RandomHex(0), "");
  for (size_t bytes : {1u, 16u, 64u, 65u, 200u}) {
    std::string first = omserver::RandomHex(bytes);
    ASSERT_EQ(first.size(), 2 * bytes);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
    // Only draws of 16 bytes or more are compared, since one-byte draws may legitimately repeat.
    if (bytes >= 16) {
      EXPECT_NE(omserver::RandomHex(bytes), first) << bytes << " bytes";
    }
  }
  // Past its first 64 bytes the text goes on drawing rather than repeat them.
  std::string text = omserver::RandomHex(200);
  // 200 bytes give 400 digits. Comparing digits 0-127 (the first 64 bytes) with digits 128-255
  // shows the output does not cycle after 64 bytes.
  EXPECT_NE(text.substr(0, 128), text.substr(128, 128));
}

// The host's counters go on from what is kept, start from nothing where nothing (or no
// number) is kept, and refuse to pass the largest number rather than start again and hand
// out numbers twice; a refused count leaves what was kept.
TEST(NamedValues, CountsGoOnFromWhatIsKeptAndNeverWrap) {
  TempDir data;
  Host host(data.path(), omtest::StoreSetting());
  struct Case {
    const char* name;
    std::optional<std::string> kept;
    int64_t amount;
    std::optional<int64_t> count;  // nothing: refused
  } cases[] = {
      {"nothing kept", std::nullopt, 1, 1},
      {"a block from nothing", std::nullopt, 64, 64},
      {"goes on", "41", 1, 42},
      {"not a number", "x7", 5, 5},
      {"up to the largest", std::to_string(INT64_MAX - 3), 3, INT64_MAX},
      {"past the largest", std::to_string(INT64_MAX - 2), 3, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<int64_t> count;
    bool refused = false;
    // The reset and the count run in one withState call. The overflow is caught inside the lambda,
    // so the call itself returns normally.
    host.withState([&](omserver::Database& db) {
      // Resets the counter to c.kept before each case, so no case inherits the previous one's
      // count.
      omserver::SetNamedValueIn(db, omserver::kCountersTable, "test", c.kept);
      try {
        count = omserver::CountIn(db, omserver::kCountersTable, "test", c.amount);
      } catch (const std::overflow_error&) {
        refused = true;
      }
    });
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_EQ(refused, !c.count.has_value()) << c.name;
    std::optional<std::string> kept =
        host.readState([](omserver::Database& db) { return omserver::NamedValueIn(db, omserver::kCountersTable, "test"); });
    // A successful count is stored as its decimal text. For example, "goes on" is 41 + 1 = 42,
    // stored as "42", and "not a number" is counted as nothing, giving 0 + 5 = 5. A refused count
    // leaves c.kept as it was.
    EXPECT_EQ(kept, c.count ? std::optional<std::string>(std::to_string(*c.count)) : c.kept) << c.name;
  }
}

TEST(Replies, ASecondReplyIsKeptAndNoted) {
  TempDir data;
  Host host(data.path(), omtest::StoreSetting());
  auto probe = omtest::LoadPlugin("OMSessionProbe");
  ASSERT_NE(probe, nullptr);
  // twice makes the probe reply twice. Both replies are recorded in order, and the host notes the
  // second reply rather than dropping either.
  auto result = omserver::RunRequest(host, *probe, Query({{"twice", "1"}}));
  ASSERT_EQ(result.replies.size(), 2u);
  EXPECT_EQ(result.replies[0].call, "Respond");
  EXPECT_EQ(result.replies[0].code, 3207);
  EXPECT_EQ(result.replies[1].call, "Redirect");
  EXPECT_EQ(result.replies[1].url, "nodb.htm");
  bool noted = false;
  // Scans every log line, since the note need not be the last.
  for (const auto& line : result.hostLog) noted = noted || line.find("second reply") != std::string::npos;
  EXPECT_TRUE(noted);
}

// The command line: a conversation spans processes through the data directory and the jar.
TEST(RequestCommand, AJarCarriesTheSessionAcrossProcesses) {
  TempDir dir;
  // Both runs share the data directory and the jar. The second process finds the session the first
  // stored through the cookie the first left in the jar.
  std::string common = "request --plugin " + omtest::PluginPath("OMSessionProbe") + " --data " +
                       (dir.path() / "data").string() + " --jar " + (dir.path() / "jar.json").string();
  auto first = omtest::RunOmserver(common);
  ASSERT_EQ(first.status, 0) << first.err;
  // The second run both replies twice and closes with end 1, so its JSON output shows the two
  // replies and the closing.
  auto second = omtest::RunOmserver(common + " --query twice=1 --query end=1");
  ASSERT_EQ(second.status, 0) << second.err;
  auto out = nlohmann::json::parse(second.out);
  EXPECT_EQ(out["body"], "visits=2 new=0");
  EXPECT_EQ(out["sessions"][0]["isNew"], false);
  EXPECT_EQ(out["sessions"][0]["end"], 1);
  ASSERT_EQ(out["replies"].size(), 2u);
  // The first reply carries msgbase and a null text; the second is the redirect's url.
  EXPECT_EQ(out["replies"][0]["msgbase"], "msg.htm");
  EXPECT_EQ(out["replies"][0]["text"], nullptr);
  EXPECT_EQ(out["replies"][1]["url"], "nodb.htm");

  std::ifstream jarFile(dir.path() / "jar.json");
  auto jar = nlohmann::json::parse(jarFile);
  // The jar still holds PROBESESSION after the session was closed with end 1.
  EXPECT_TRUE(jar.contains("PROBESESSION"));
}

TEST(RequestCommand, BadArgumentsGiveOneLineAndNoOutput) {
  TempDir dir;
  // Each case pairs an argument line with a piece of the one-line error it must produce.
  struct Case { std::string arguments; std::string says; } cases[] = {
      {"request", "--plugin PATH is required"},
      {"request --plugin /nonexistent.so", "cannot load"},
      {"request --plugin " + omtest::PluginPath("OMBodyOnly"), "does not export"},
      {"request --plugin " + omtest::PluginPath("OMPrepare") + " --query URL", "NAME=VALUE"},
      {"request --plugin " + omtest::PluginPath("OMPrepare") + " --kind two", "--kind"},
      {"request --plugin " + omtest::PluginPath("OMPrepare") + " --client localhost", "ADDR:PORT"},
      {"request --bogus", "unknown option"},
      {"frobnicate", "unknown subcommand"},
  };
  for (const Case& c : cases) {
    // Every case gets the same --data option appended.
    auto run = omtest::RunOmserver(c.arguments + " --data " + (dir.path() / "d").string());
    EXPECT_NE(run.status, 0) << c.arguments;
    // On failure nothing goes to standard output, so anything parsing it as JSON sees no partial
    // result.
    EXPECT_TRUE(run.out.empty()) << c.arguments << " printed " << run.out;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
  }
}

TEST(RequestCommand, AJarThatIsNotAJarIsRefusedAndLeftAlone) {
  TempDir dir;
  std::string jar = (dir.path() / "jar.json").string();
  { std::ofstream(jar) << "not json"; }
  auto run = omtest::RunOmserver("request --plugin " + omtest::PluginPath("OMPrepare") + " --query URL=/x --data " +
                                 (dir.path() / "d").string() + " --jar " + jar);
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(run.out.empty());
  std::ifstream in(jar);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The refused jar is not overwritten.
  EXPECT_EQ(content, "not json");
}

}  // namespace
