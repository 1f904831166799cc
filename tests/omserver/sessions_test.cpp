// The session store past its limit: which sessions the sweep takes (the abandoned first
// visits of the client that holds the most, never a conversation under way or a place in a
// waiting line while one of those is left), and a store made before sessions knew their
// client and standing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostapi/run.h"
#include "sessions/sessions.h"
#include "test_support.h"

namespace {

using omserver::Host;
using omserver::RequestResult;
using omserver::RequestSpec;
using omserver::SessionKind;
using omtest::TempDir;

constexpr const char* kTag = "Probe:SESSIONTAG";

uint32_t Address(int last) { return 0x0A000000u | static_cast<uint32_t>(last); }

// One visit of the probe plug-in from a client; returns the session id it used.
std::string Visit(Host& host, const omserver::Plugin& probe, uint32_t client, const std::string& id = "",
                  bool inLine = false) {
  RequestSpec incoming;
  incoming.clientAddress = client;
  if (!id.empty()) incoming.cookies = {{"PROBESESSION", id}};
  if (inLine) incoming.query = {{"idle", "120000"}};
  RequestResult result = omserver::RunRequest(host, probe, incoming);
  EXPECT_TRUE(result.notKept.empty()) << result.notKept;
  return result.cookie("PROBESESSION").value_or(id);
}

TEST(SessionSweep, PastTheLimitTheFirstVisitsOfTheClientWithTheMostGoFirst) {
  TempDir data;
  Host host(data.path(), omtest::StoreSetting());
  auto probe = omtest::LoadPlugin("OMSessionProbe");
  ASSERT_NE(probe, nullptr);
  int64_t now = 1'000'000;
  auto tick = [&] { host.setClock(++now); };
  host.setClock(now);

  std::vector<std::string> flood, other;
  for (int i = 0; i < 6; ++i, tick()) flood.push_back(Visit(host, *probe, Address(1)));
  for (int i = 0; i < 2; ++i, tick()) other.push_back(Visit(host, *probe, Address(2)));
  // A conversation under way (its session used again) and a place in a waiting line, both
  // older than every first visit.
  host.setClock(now - 100);
  std::string conversation = Visit(host, *probe, Address(3));
  std::string waiting = Visit(host, *probe, Address(4), "", true);
  Visit(host, *probe, Address(3), conversation);
  Visit(host, *probe, Address(4), waiting, true);
  tick();
  auto stored = [&](const std::string& id) { return omserver::SessionExists(host, SessionKind::Browser, kTag, id); };

  struct Step {
    int64_t limit;
    int64_t removed;
    std::vector<std::string> kept, gone;
  };
  const std::vector<Step> steps = {
      // Ten stored, six allowed: the four oldest of the client that holds six go.
      {6, 4, {flood[4], flood[5], other[0], other[1], conversation, waiting}, {flood[0], flood[1], flood[2], flood[3]}},
      // Six stored, three allowed: both clients hold two; each loses its oldest, then the
      // one nearest its end of those left.
      {3, 3, {other[1], conversation, waiting}, {flood[4], other[0], flood[5]}},
      // One allowed: the last first visit, then the conversation; the waiting line stays.
      {1, 2, {waiting}, {other[1], conversation}},
  };
  for (const Step& step : steps) {
    host.setConfigNumber("session_limit", step.limit);
    EXPECT_EQ(omserver::SweepSessions(host), step.removed) << "limit " << step.limit;
    for (const std::string& id : step.kept) EXPECT_TRUE(stored(id)) << "limit " << step.limit << ": " << id << " is kept";
    for (const std::string& id : step.gone) EXPECT_FALSE(stored(id)) << "limit " << step.limit << ": " << id << " goes";
  }
  EXPECT_EQ(Visit(host, *probe, Address(4), waiting, true), waiting);
  EXPECT_EQ(omserver::StoredSessionVars(host, SessionKind::Browser, kTag, waiting).at("visits"), "3")
      << "the waiting visitor's session is whole";
}

// A flood from many addresses, each holding as many sessions as the next: the sweep still
// brings the store to its limit in one go, and a place in a waiting line stays.
TEST(SessionSweep, ManyClientsHoldingAFewEachAreTakenDownToTheLimitInOneSweep) {
  TempDir data;
  Host host(data.path(), omtest::StoreSetting());
  auto probe = omtest::LoadPlugin("OMSessionProbe");
  ASSERT_NE(probe, nullptr);
  host.setClock(1'000'000);
  std::string waiting = Visit(host, *probe, Address(0), "", true);
  for (int client = 1; client <= 300; ++client) {
    for (int i = 0; i < 2; ++i) Visit(host, *probe, 0x0B000000u | static_cast<uint32_t>(client));
  }
  host.setConfigNumber("session_limit", 301);
  EXPECT_EQ(omserver::SweepSessions(host), 300);
  EXPECT_TRUE(omserver::SessionExists(host, SessionKind::Browser, kTag, waiting));
  EXPECT_EQ(omserver::SweepSessions(host), 0) << "within the limit";
}

// A data directory whose sessions' table was made before sessions knew their client and
// standing: its sessions are kept and count as conversations under way, and the columns are
// added once, whichever host of the store comes first.
TEST(SessionSweep, AStoreMadeBeforeClientsAndStandingIsUpgradedInPlace) {
  const std::string kOld = "S" + std::string(32, 'a');
  TempDir data;
  {
    Host old(data.path(), omtest::StoreSetting());
    old.withState([](omserver::Database& db) {
      db.exec(db.engineDdl(R"sql(
        CREATE TABLE session_store (
          kind INTEGER NOT NULL, key TEXT NOT NULL, tag TEXT NOT NULL,
          created BIGINT NOT NULL, updated BIGINT NOT NULL, expires BIGINT NOT NULL,
          vars {bytes} NOT NULL, options TEXT NOT NULL,
          PRIMARY KEY (kind, key, tag)) {without-rowid};
        INSERT INTO session_store (kind, key, tag, created, updated, expires, vars, options)
          VALUES (0, 'Saaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 'Probe:SESSIONTAG', 1000000, 1000000, 9000000, '', '');
      )sql"));
    });
  }
  Host first(data.path(), omtest::StoreSetting());
  Host second(data.path(), omtest::StoreSetting());
  first.setClock(1'000'010);
  auto probe = omtest::LoadPlugin("OMSessionProbe");
  ASSERT_NE(probe, nullptr);
  std::string fresh = Visit(first, *probe, Address(1));
  std::string alsoFresh = Visit(second, *probe, Address(1));
  EXPECT_EQ(Visit(second, *probe, Address(2), kOld), kOld) << "the old session is read as it was";

  first.setConfigNumber("session_limit", 1);
  EXPECT_EQ(omserver::SweepSessions(first), 2);
  EXPECT_TRUE(omserver::SessionExists(second, SessionKind::Browser, kTag, kOld));
  EXPECT_FALSE(omserver::SessionExists(second, SessionKind::Browser, kTag, fresh));
  EXPECT_FALSE(omserver::SessionExists(second, SessionKind::Browser, kTag, alsoFresh));
}

}  // namespace
