// A flood of abandoned first requests from one client past the session limit, driven through
// the real plug-ins in the host (over HTTP it would take minutes): the store stays within
// its limit by removing the flood's own sessions, while a visitor of another client keeps
// his place in a waiting line and another finishes a conversation begun before the flood.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/cookie_jar.h"
#include "db/schema.h"
#include "hostapi/run.h"
#include "services/admin.h"
#include "sessions/sessions.h"
#include "test_support.h"

namespace {

using omserver::CookieJar;
using omserver::Host;
using omserver::NameValues;
using omserver::RequestResult;
using omserver::RequestSpec;

constexpr uint32_t kFlooder = 0x7F000001;  // 127.0.0.1
constexpr uint32_t kVisitor = 0x7F000002;  // 127.0.0.2
constexpr uint32_t kAhead = 0x7F000003;    // 127.0.0.3
constexpr int kFlood = 60000;
constexpr int64_t kLimit = 10000;

const NameValues kReplyPages = {{"success", "/ok.htm"}, {"failure", "/fail.htm"}, {"msgbase", "/msgbase.html"},
                                {"relay", "/relay.html"}};

NameValues With(NameValues query, const NameValues& more) {
  query.insert(query.end(), more.begin(), more.end());
  return query;
}

RequestResult Request(Host& host, const omserver::Plugin& plugin, uint32_t client, const NameValues& query,
                      CookieJar* jar = nullptr) {
  RequestSpec incoming;
  incoming.pageUrl = "/" + plugin.name();
  incoming.clientAddress = client;
  incoming.query = query;
  if (jar != nullptr) incoming.cookies = jar->cookies();
  RequestResult result = omserver::RunRequest(host, plugin, incoming);
  if (jar != nullptr) jar->absorb(result);
  return result;
}

std::string Word(const RequestResult& result) {
  if (result.replies.empty()) return "(no reply)";
  const omserver::ReplyCall& reply = result.replies.front();
  return reply.word.value_or("") + " " + std::to_string(reply.code) + " " + reply.text.value_or("");
}

int64_t StoredSessions(Host& host) {
  return host.readState([](omserver::Database& db) {
    return std::stoll(db.scalarText("SELECT count(*) FROM session_store").value_or("-1"));
  });
}

TEST(SessionFlood, AFloodFromOneClientLeavesOtherClientsTheirLineAndTheirConversation) {
  omtest::TempDir data;
  Host host(data.path(), omtest::StoreSetting());
  omserver::db::FillDemo(host);
  omserver::services::ServerConfig harbour;
  harbour.rid = 1;
  harbour.gsid = "OM-HARBOUR";
  harbour.name = "Orbitmere Harbour";
  harbour.fields = {{"own", 1}, {"queued", 1}, {"places", 0}, {"address", 0x7F000001}, {"port", 27901}, {"scramble-key", 4242}};
  omserver::services::AddServer(host, harbour);
  host.setClock(1'700'000'000);  // no session or place in line runs out while the test runs
  host.setConfigNumber("session_limit", kLimit);
  auto account = omtest::LoadPlugin("OMAccount");
  auto join = omtest::LoadPlugin("OMJoin");
  ASSERT_NE(account, nullptr);
  ASSERT_NE(join, nullptr);

  // Someone waits ahead; the visitor waits second in line.
  const NameValues joinForm = With(kReplyPages, {{"start", "/login.html"}, {"rid", "1"}, {"pfid", "27"}});
  CookieJar ahead, waiting;
  for (const auto& [name, value] : NameValues{{"OMV", "1001"}, {"OMI", "1"}, {"OMD", "1"}, {"CHAR", "Fox"}}) {
    waiting.set(name, value);
  }
  const NameValues anonymous = With(joinForm, {{"mode", "Anonymous"}});
  const NameValues login = With(joinForm, {{"mode", "Login"}});
  Request(host, *join, kAhead, anonymous, &ahead);
  ASSERT_EQ(Word(Request(host, *join, kAhead, anonymous, &ahead)).rfind("RELAY 0 <center>Waiting", 0), 0u);
  Request(host, *join, kVisitor, login, &waiting);
  const std::string second = Word(Request(host, *join, kVisitor, login, &waiting));
  ASSERT_NE(second.find("there is one person in front of you"), std::string::npos) << second;

  // A conversation begun before the flood: its interim page is shown, its next step comes after.
  CookieJar reading;
  for (const auto& [name, value] : NameValues{{"OMV", "1001"}, {"OMI", "1"}, {"OMD", "1"}}) reading.set(name, value);
  const NameValues getInfo = With(kReplyPages, {{"action", "GetInfo"}});
  ASSERT_EQ(Word(Request(host, *account, kVisitor, getInfo, &reading)).rfind("RELAY", 0), 0u);

  // The flood: first requests without cookies, each leaving a session it never comes back to.
  const NameValues activate = With(kReplyPages, {{"action", "ActivateAccount"}, {"email", "x@example.com"}});
  const auto start = std::chrono::steady_clock::now();
  int relays = 0;
  for (int i = 0; i < kFlood; ++i) {
    RequestResult flood = Request(host, *account, kFlooder, activate);
    relays += !flood.replies.empty() && flood.replies.front().word == "RELAY";
    if (i % 5000 == 0) {
      // While it lasts, the line goes on (each poll keeps the place) and the store stays near its limit.
      ASSERT_NE(Word(Request(host, *join, kAhead, anonymous, &ahead)).find("Waiting"), std::string::npos) << i;
      ASSERT_LT(StoredSessions(host), kLimit + 20000) << "after " << i << " requests";
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d flood requests in %.1f s\n", kFlood, seconds);
  EXPECT_EQ(relays, kFlood);
  omserver::SweepSessions(host);
  EXPECT_LE(StoredSessions(host), kLimit);

  const std::string after = Word(Request(host, *join, kVisitor, login, &waiting));
  EXPECT_NE(after.find("there is one person in front of you"), std::string::npos)
      << "the visitor keeps his place in the line: " << after;
  RequestResult finished = Request(host, *account, kVisitor, getInfo, &reading);
  ASSERT_EQ(finished.replies.size(), 1u);
  EXPECT_EQ(finished.replies.front().word, "SUCCESS") << Word(finished);
  EXPECT_EQ(finished.replyVar("address1"), "1 Harbour Road") << "the conversation read the personal data";
}

}  // namespace
