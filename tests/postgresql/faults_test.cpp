// The database server away: unreachable when a command starts (named, exit status 1), gone
// while a host serves (DbOpen -6, IsDbOffline 1 and the plug-ins' 4005 until it is back, when
// the pool connects again by itself), and a batch whose connection the server ends halfway
// (nothing of it kept, and the next request served).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/host.h"
#include "db/schema.h"
#include "db_client.h"
#include "pg_proxy.h"
#include "store/postgres.h"
#include "test_support.h"

namespace {

using omtest::DbClient;
using omtest::RunStep;

// A loopback port nothing listens on.
int ClosedPort() {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

// The host's state straight on the cluster, the service databases through the proxy: a test
// takes the service databases away while sessions go on.
class SplitStore : public omserver::Store {
 public:
  SplitStore(const std::filesystem::path& dir, const std::string& servicesUrl)
      : state_(omserver::OpenPostgresStore(omtest::ClusterUrl(), dir)), services_(omserver::OpenPostgresStore(servicesUrl, dir)) {}
  std::unique_ptr<omserver::Database> connect(int32_t database) override {
    return database == omserver::kHostState ? state_->connect(database) : services_->connect(database);
  }
  std::string describe() const override { return state_->describe(); }

 private:
  std::unique_ptr<omserver::Store> state_, services_;
};

TEST(PostgresFaults, AServerThatCannotBeReachedAtStartIsNamedAndTheCommandEndsWithOne) {
  omtest::TempDir dir;
  const std::string url = omtest::ClusterUrlAt(ClosedPort());
  for (const std::string command : {"init-db --demo", "mail list", "serve --listen 127.0.0.1:0 --plugins " OM_PLUGIN_DIR}) {
    SCOPED_TRACE(command);
    omtest::CommandResult result = omtest::RunOmserver(command + " --data " + dir.path().string() + " --store " + url);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("cannot reach the PostgreSQL server at " + url), std::string::npos) << result.err;
  }
}

TEST(PostgresFaults, ServicesGoneWhileServingAreOfflineUntilTheyAreBackAndThePoolConnectsAgain) {
  omtest::PgProxy proxy;
  omtest::TempDir dir;
  omserver::Host host(dir.path(), std::make_unique<SplitStore>(dir.path(), proxy.url()));
  omserver::db::FillDemo(host);
  const std::vector<std::string> alice{"alice"};
  auto readAlice = [&] { DbClient client(host); return RunStep(client.api(), 1, "Test:Fault", {"select handle from login where cid = 1 "}, {"t"}); };
  auto offline = [&] { DbClient client(host); return client.api()->IsDbOffline(client.api()); };
  ASSERT_EQ(readAlice().results, alice);
  EXPECT_EQ(offline(), 0);

  // A handle lent before the server went fails its statement; no handle is lent while away.
  DbClient during(host);
  HostApi* api = during.api();
  int32_t error = 0;
  DbHandle* lent = api->DbOpen(api, 1, &error);
  ASSERT_NE(lent, nullptr);
  proxy.cut();
  api->DbSetTag(lent, "Test:Fault", 1, 0);
  api->DbSetQuery(lent, "select handle from login ");
  EXPECT_LT(api->DbExecute(lent), 0);
  api->DbRelease(lent);
  for (int32_t database : omserver::db::kDatabases) {
    DbClient client(host);
    error = 0;
    EXPECT_EQ(client.api()->DbOpen(client.api(), database, &error), nullptr) << database;
    EXPECT_EQ(error, -6) << database;
  }
  EXPECT_EQ(offline(), 1);
  EXPECT_EQ(offline(), 1) << "still, while the server is away";

  // A conversation begun before the outage: the sessions are still there, the databases are
  // not, and the plug-in answers 4005.
  std::unique_ptr<omserver::Plugin> account = omtest::LoadPlugin("OMAccount");
  ASSERT_NE(account, nullptr);
  omserver::RequestSpec getInfo;
  getInfo.query = {{"action", "GetInfo"}, {"success", "/s.htm"}, {"failure", "/f.htm"}, {"msgbase", "/m.htm"}, {"relay", "/r.htm"}};
  getInfo.cookies = {{"OMV", "1001"}, {"OMI", "1"}, {"OMD", "1"}, {"CHAR", "Fox"}};
  omserver::RequestSpec postBack;
  postBack.cookies = getInfo.cookies;
  omtest::Browser browser(host, *account);
  EXPECT_EQ(omtest::OnlyReply(browser.visit(getInfo)).word, "RELAY");
  const omserver::ReplyCall refused = omtest::OnlyReply(browser.visit(postBack));
  EXPECT_EQ(refused.word, "FAILURE");
  EXPECT_EQ(refused.code, 4005);

  proxy.restore();
  // A server that could not be reached is tried again a second later.
  int online = 1;
  for (int waited = 0; waited < 50 && online != 0; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    online = offline();
  }
  EXPECT_EQ(online, 0) << "still offline after the server came back";
  EXPECT_EQ(readAlice().results, alice) << "the pool connected again by itself";
  omtest::Browser again(host, *account);
  EXPECT_EQ(omtest::OnlyReply(again.visit(getInfo)).word, "RELAY");
  const omserver::ReplyCall served = omtest::OnlyReply(again.visit(postBack));
  EXPECT_EQ(served.word, "SUCCESS") << served.code;
}

TEST(PostgresFaults, ABatchCutOffHalfwayLeavesNothingAndTheNextRequestIsServed) {
  omtest::TempDir dir;
  omserver::Host host(dir.path(), omtest::StoreSetting());
  omtest::LoadFixture(host);
  // Another connection holds the customer row, so the batch's second statement waits there
  // after its first has run; then the server ends the batch's connection.
  std::unique_ptr<omserver::Database> holder = host.store().connect(omserver::db::kAccountDatabase);
  holder->begin(omserver::Database::Mode::Read);
  holder->exec("SELECT 1 FROM customer WHERE parentcid = 1 FOR UPDATE");
  auto batch = std::async(std::launch::async, [&] {
    DbClient client(host);
    return RunStep(client.api(), 1, "Test:Cut",
                   {"update login set fname = 'Cut' where cid = 1 update customer set fname = 'CutOff' where parentcid = 1 "},
                   {"", ""});
  });
  std::string ended;
  for (int attempt = 0; attempt < 200 && ended != "1"; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ended = holder->scalarText(
                      "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                      "AND query LIKE '%UPDATE \"customer\" SET%'")
                .value_or("");
  }
  ASSERT_EQ(ended, "1") << "the batch never waited on the held row";
  omtest::StepOutcome cut = batch.get();
  EXPECT_EQ(cut.failedAt, "DbExecute");
  holder->rollback();
  EXPECT_EQ(omtest::Query(host, 1, "select fname from login where cid = 1"), "Alice") << "nothing of the batch stays";
  DbClient client(host);
  EXPECT_EQ(RunStep(client.api(), 1, "Test:After", {"select fname from customer where parentcid = 1 "}, {"t"}).results,
            std::vector<std::string>{"Alicia"});
}

}  // namespace
