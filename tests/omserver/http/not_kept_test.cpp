// Nothing is shown as done that was not stored: when the host's state refuses to keep a
// request's session (a full disk, here a store that refuses every new session), the relay
// page is not shown, since its next step would only fail; the visitor gets 503 with
// Retry-After and the request log says why. The login answers the same way when the account
// database refuses the login value.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "page_server_fixture.h"
#include "store/database.h"

namespace omserver::site {
namespace {

constexpr const char* kForm = "application/x-www-form-urlencoded";
constexpr const char* kActivate =
    "/OMAccount?action=ActivateAccount&email=x@example.com&success=/s.htm&failure=/f.htm&msgbase=/msgbase.html"
    "&relay=/relay.html";

TEST_F(PageServerTest, WhatTheStoreCannotKeepIsAnsweredWith503NotWithARelayPage) {
  start();
  db::FillDemo(server->host());
  auto c = client();
  auto relay = c.Get(kActivate);
  ASSERT_TRUE(relay);
  ASSERT_EQ(relay->status, 200);
  ASSERT_NE(relay->body.find("id=\"relay\""), std::string::npos) << "the relay page, while the store keeps sessions";

  server->host().withState([](Database& db) {
    db.exec("CREATE TRIGGER refuse_sessions BEFORE INSERT ON session_store BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  });
  db::OpenDatabase(server->host(), db::kAccountDatabase)
      ->exec("CREATE TRIGGER refuse_logins BEFORE INSERT ON loginvalue BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  auto refused = c.Get(kActivate);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->get_header_value("Retry-After"), "5");
  EXPECT_EQ(refused->body.find("id=\"relay\""), std::string::npos) << refused->body;
  EXPECT_EQ(refused->get_header_value("Set-Cookie").find("OMACCOUNTSESSIONTAG"), std::string::npos)
      << "no cookie names a session that was not stored";
  auto login = c.Post("/login", "handle=alice&password=wonder1", kForm);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 503);
  EXPECT_EQ(login->get_header_value("Retry-After"), "5");
  EXPECT_FALSE(login->has_header("Location"));

  server->host().withState([](Database& db) { db.exec("DROP TRIGGER refuse_sessions;"); });
  auto again = c.Get(kActivate);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200) << "served again once the store keeps sessions";

  server->stop();
  thread.join();
  const std::string lines = log.str();
  EXPECT_NE(lines.find("GET /OMAccount 503 not kept: database or disk is full"), std::string::npos) << lines;
  EXPECT_NE(lines.find("POST /login 503 store unavailable: "), std::string::npos) << lines;
}

}  // namespace
}  // namespace omserver::site
