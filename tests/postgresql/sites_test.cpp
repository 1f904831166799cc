// Several hosts on one site, as several page servers are: the settings a command changes
// reach a running host, the numbers the host hands out never repeat whichever host hands
// them out, and two hosts creating the same player name at once make one player.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "conversations.h"
#include "core/host.h"
#include "db/faults.h"
#include "db/schema.h"
#include "db_client.h"
#include "test_support.h"
#include "writers_held.h"

namespace {

TEST(PostgresSite, ASettingACommandChangesReachesARunningHost) {
  omtest::TempDir dir;
  omserver::Host host(dir.path(), omtest::StoreSetting());
  ASSERT_FALSE(omserver::DatabasesOffline(host));
  omtest::CommandResult set = omtest::RunOmserver("db-fault offline on --data " + dir.path().string());
  ASSERT_EQ(set.status, 0) << set.err;
  // The host looks at the settings' version once a second; allow for a slow machine.
  bool seen = false;
  for (int waited = 0; waited < 50 && !seen; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen = omserver::DatabasesOffline(host);
  }
  EXPECT_TRUE(seen) << "the running host never saw the command's setting";
}

TEST(PostgresSite, NumbersTwoHostsHandOutAtOnceNeverRepeat) {
  omtest::TempDir dir;
  omserver::Host first(dir.path(), omtest::StoreSetting());
  omserver::Host second(dir.path(), omtest::StoreSetting());
  std::unique_ptr<omserver::Plugin> plugin = omtest::LoadPlugin("OMHost");
  ASSERT_NE(plugin, nullptr);
  const omtest::ConversationRow* visit = nullptr;
  for (const omtest::ConversationRow& row : omtest::Conversations()) {
    if (std::string(row.name) == "host visit") visit = &row;
  }
  ASSERT_NE(visit, nullptr);

  constexpr int kThreadsPerHost = 2, kVisits = 25;
  // Every visitor's login is known, so each registration hands out a host key.
  omserver::db::CreateDatabases(first);
  std::string logins;
  for (int t = 0; t < 2 * kThreadsPerHost; ++t) {
    for (int v = 0; v < kVisits; ++v) logins += (logins.empty() ? "" : ", ") + ("(" + std::to_string(1000 + t * 1000 + v) + ", 31)");
  }
  omtest::Exec(first, 1, "INSERT INTO loginvalue (cid, value) VALUES " + logins);
  std::mutex errorsMutex;
  std::vector<std::string> errors;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2 * kThreadsPerHost; ++t) {
    threads.emplace_back([&, t] {
      omserver::Host& host = t % 2 == 0 ? first : second;
      for (int v = 0; v < kVisits; ++v) {
        const int visitor = t * 1000 + v;
        omtest::Browser browser(host, *plugin);
        for (const omtest::ConversationStep& step : visit->steps(visitor)) {
          std::string error = step.check(browser.visit(step.request));
          if (error.empty()) continue;
          std::lock_guard<std::mutex> lock(errorsMutex);
          errors.push_back("visitor " + std::to_string(visitor) + ": " + error);
          break;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(errors.empty()) << errors.size() << " conversations went wrong, the first: " << errors.front();

  std::set<int64_t> ids, requests;
  std::set<std::string> keys;
  int rows = 0;
  first.readState([&](omserver::Database& db) {
    for (auto row = db.prepare("SELECT id, request, host_key FROM svc_host_registrations"); row.step(); ++rows) {
      ids.insert(row.columnInt(0));
      requests.insert(row.columnInt(1));
      keys.insert(row.columnText(2).substr(0, 8));  // "HK" and the key's serial number
    }
  });
  EXPECT_EQ(rows, 2 * kThreadsPerHost * kVisits);
  EXPECT_EQ(ids.size(), static_cast<size_t>(rows)) << "a registration id repeated";
  EXPECT_EQ(requests.size(), static_cast<size_t>(rows)) << "a request number repeated";
  EXPECT_EQ(keys.size(), static_cast<size_t>(rows)) << "a host key's serial repeated";
}

TEST(PostgresSite, TwoHostsCreatingOnePlayerNameAtOnceMakeOnePlayer) {
  omtest::TempDir dir;
  omserver::Host first(dir.path(), omtest::StoreSetting());
  omserver::Host second(dir.path(), omtest::StoreSetting());
  omserver::db::FillDemo(first);
  std::unique_ptr<omserver::Plugin> plugin = omtest::LoadPlugin("OMCharacter");
  ASSERT_NE(plugin, nullptr);
  const omserver::NameValues alice = {{"OMV", "1001"}, {"OMI", "1"}, {"OMD", "1"}, {"CHAR", "Fox"}};
  for (int round = 0; round < 8; ++round) {
    const std::string name = "Twin" + std::to_string(round);
    SCOPED_TRACE(name);
    omtest::Browser one(first, *plugin), other(second, *plugin);
    omserver::RequestSpec create;
    create.query = {{"action", "NEW"}, {"newcharactername", name}, {"success", "/s.htm"}, {"failure", "/f.htm"},
                    {"msgbase", "/m.htm"}, {"relay", "/r.htm"}};
    create.cookies = alice;
    ASSERT_EQ(omtest::OnlyReply(one.visit(create)).word, "RELAY");
    ASSERT_EQ(omtest::OnlyReply(other.visit(create)).word, "RELAY");
    // Both work requests at once, each through its own host, both past the check that the
    // name is free before either writes.
    omtest::WritersHeld held(first, omserver::db::kAccountDatabase);
    omserver::RequestResult results[2];
    omtest::Browser* browsers[2] = {&one, &other};
    std::thread racers[2];
    for (int i = 0; i < 2; ++i) {
      racers[i] = std::thread([&, i] {
        omserver::RequestSpec again;
        again.cookies = alice;
        results[i] = browsers[i]->visit(again);
      });
    }
    EXPECT_TRUE(held.waitFor(2)) << "the two creations never both waited to write";
    held.release();
    for (std::thread& racer : racers) racer.join();
    int succeeded = 0;
    for (const omserver::RequestResult& result : results) {
      ASSERT_EQ(result.replies.size(), 1u);
      succeeded += result.replies[0].word == "SUCCESS" ? 1 : 0;
    }
    EXPECT_EQ(succeeded, 1) << "one creation succeeds, the other is refused";
    EXPECT_EQ(omtest::Query(first, 1, "select count(*) from character where name = '" + name + "'"), "1");
    // Room for the next round: alice may hold four players.
    omtest::Exec(first, 1, "delete from character where name = '" + name + "'");
  }
}

}  // namespace
