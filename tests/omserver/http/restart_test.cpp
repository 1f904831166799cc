// `omserver serve` killed outright in the middle of a conversation: after a restart on the
// same data directory the conversation goes on where it was, and every SQLite file of the
// data directory is intact.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <httplib.h>

#include "serve_process.h"
#include "sqlite_integrity.h"
#include "test_support.h"

namespace {

using omtest::IntegrityOf;
using omtest::ServeProcess;

TEST(ServeRestartTest, AServerKilledInAConversationContinuesItAfterARestartWithIntactFiles) {
  omtest::TempDir data;
  auto init = omtest::RunOmserver("init-db --demo --data " + data.path().string());
  ASSERT_EQ(init.status, 0) << init.err;
  const std::string login = "OMV=1001; OMI=1; OMD=1; CHAR=Fox";

  std::string session;
  {
    ServeProcess first(data.path());
    ASSERT_GT(first.port(), 0) << "the server did not say where it listens";
    httplib::Client client("127.0.0.1", first.port());
    client.set_read_timeout(10, 0);
    auto relay = client.Get(
        "/OMAccount?action=GetInfo&success=/account-info.html&failure=/f.htm&msgbase=/msgbase.html&relay=/relay.html",
        {{"Cookie", login}});
    ASSERT_TRUE(relay);
    ASSERT_EQ(relay->status, 200);
    auto range = relay->headers.equal_range("Set-Cookie");
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second.rfind("OMACCOUNTSESSIONTAG=", 0) == 0) session = it->second.substr(20, it->second.find(';') - 20);
    }
    ASSERT_FALSE(session.empty()) << relay->body;
    first.kill(SIGKILL);
  }

  ServeProcess second(data.path());
  ASSERT_GT(second.port(), 0);
  httplib::Client client("127.0.0.1", second.port());
  client.set_read_timeout(10, 0);
  auto work = client.Get("/OMAccount", {{"Cookie", login + "; OMACCOUNTSESSIONTAG=" + session}});
  ASSERT_TRUE(work);
  EXPECT_EQ(work->status, 302) << work->body;
  EXPECT_EQ(work->get_header_value("Location"), "/account-info.html") << "the second step of the conversation";
  second.kill(SIGTERM);

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
    if (entry.path().extension() == ".sqlite") files.push_back(entry.path());
  }
  EXPECT_GE(files.size(), 6u) << "host.sqlite and the five databases";
  for (const auto& file : files) EXPECT_EQ(IntegrityOf(file), "ok") << file;
}

}  // namespace
