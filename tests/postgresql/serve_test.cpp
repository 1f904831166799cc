// Two `omserver serve` processes on one PostgreSQL site, as behind one address: a browser's
// conversation goes on whichever server its next request reaches, also after the first
// server was killed outright; visitors polling a full server's waiting line through both are
// admitted in the order they entered it; and two servers creating one player name at once
// make one player. A server whose database server goes away answers a relay request with 503
// and Retry-After, not with a relay page whose next step could only fail.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/host.h"
#include "db_client.h"
#include "pg_proxy.h"
#include "serve_process.h"
#include "test_support.h"
#include "writers_held.h"

namespace {

using omtest::ServeProcess;

// A browser: its cookies go with every request, whichever server it reaches.
class HttpBrowser {
 public:
  // The cookies given here go with the first request; after that the jar changes only through the
  // Set-Cookie headers of responses.
  explicit HttpBrowser(std::map<std::string, std::string> cookies = {}) : cookies_(std::move(cookies)) {}

  // GET path on the server at port; the response, or a status 0 when none came.
  httplib::Response get(int port, const std::string& path) {
    // A new client for each request, so the Cookie header is all that ties two requests together
    // and each may go to either server's port.
    httplib::Client client("127.0.0.1", port);
    // A request that waits longer than 20 s ends with no result, for example when its writes stay
    // held in the race test.
    client.set_read_timeout(20, 0);
    std::string header;
    // Joins the jar as "a=1; b=2" in name order; with an empty jar the Cookie header is still
    // sent, with an empty value.
    for (const auto& [name, value] : cookies_) header += (header.empty() ? "" : "; ") + name + "=" + value;
    httplib::Result result = client.Get(path, {{"Cookie", header}});
    // No response came (connection refused or timed out): an empty Response goes back and the jar
    // stays as it was.
    if (!result) return httplib::Response{};
    auto range = result->headers.equal_range("Set-Cookie");
    for (auto it = range.first; it != range.second; ++it) {
      const std::string& line = it->second;
      // Name is what comes before the first '=', value runs up to the first ';'; with no ';' end
      // is npos and substr takes the rest of the line. For "OMACCOUNTSESSIONTAG=ab12; Path=/" that
      // gives name OMACCOUNTSESSIONTAG and value ab12.
      size_t equals = line.find('='), end = line.find(';');
      if (equals == std::string::npos) continue;
      std::string name = line.substr(0, equals), value = line.substr(equals + 1, end - equals - 1);
      // A Max-Age=0 anywhere in the line is the server deleting the cookie, so it leaves the jar
      // instead of being stored.
      if (line.find("Max-Age=0") != std::string::npos) {
        cookies_.erase(name);
      } else {
        cookies_[name] = value;
      }
    }
    return *result;
  }
  // An empty string when the jar holds no such cookie, which is what the tests compare against to
  // check for presence.
  std::string cookie(const std::string& name) const {
    auto found = cookies_.find(name);
    return found == cookies_.end() ? "" : found->second;
  }

 private:
  // A std::map, so the Cookie header lists its cookies in the same order on every request.
  std::map<std::string, std::string> cookies_;
};

const std::map<std::string, std::string> kAlice = {{"OMV", "1001"}, {"OMI", "1"}, {"OMD", "1"}, {"CHAR", "Fox"}};
// An account conversation: the first request answers with a relay page (200), and the work request
// after it redirects to the success page.
const std::string kGetInfo =
    "/OMAccount?action=GetInfo&success=/account-info.html&failure=/f.htm&msgbase=/msgbase.html&relay=/relay.html";

class TwoServers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fills the data directory once, before either server starts, so both serve the same site.
    omtest::CommandResult init = omtest::RunOmserver("init-db --demo --data " + dir_.path().string());
    ASSERT_EQ(init.status, 0) << init.err;
    // Each server sends its stderr to its own log in the data directory.
    first_ = std::make_unique<ServeProcess>(dir_.path(), "first.log");
    second_ = std::make_unique<ServeProcess>(dir_.path(), "second.log");
    ASSERT_GT(first_->port(), 0) << "the first server did not say where it listens";
    ASSERT_GT(second_->port(), 0) << "the second server did not say where it listens";
  }
  // Runs an omserver command on the same data directory while both servers keep running; it fails
  // the test on a nonzero exit.
  void command(const std::string& arguments) {
    omtest::CommandResult result = omtest::RunOmserver(arguments + " --data " + dir_.path().string());
    ASSERT_EQ(result.status, 0) << arguments << ": " << result.err;
  }
  // Even numbers pick the first server and odd the second, so port(v) and port(v + 1) always
  // differ: port(2) is the first, port(3) the second.
  int port(int server) const { return server % 2 == 0 ? first_->port() : second_->port(); }

  omtest::TempDir dir_;
  std::unique_ptr<ServeProcess> first_, second_;
};

TEST_F(TwoServers, AConversationBegunOnOneServerEndsOnTheOther) {
  HttpBrowser browser(kAlice);
  httplib::Response relay = browser.get(first_->port(), kGetInfo);
  ASSERT_EQ(relay.status, 200) << relay.body;
  // The session tag set by the relay is what carries the conversation over to the second server.
  ASSERT_NE(browser.cookie("OMACCOUNTSESSIONTAG"), "");
  httplib::Response work = browser.get(second_->port(), "/OMAccount");
  EXPECT_EQ(work.status, 302) << work.body;
  EXPECT_EQ(work.get_header_value("Location"), "/account-info.html") << "the conversation's second step";
}

TEST_F(TwoServers, ConversationsOfAServerKilledOutrightAreFinishedByTheOther) {
  // Five copies of one browser, each with a jar of its own, so five separate conversations.
  std::vector<HttpBrowser> browsers(5, HttpBrowser(kAlice));
  for (HttpBrowser& browser : browsers) {
    httplib::Response relay = browser.get(first_->port(), kGetInfo);
    ASSERT_EQ(relay.status, 200) << relay.body;
  }
  // SIGKILL gives the first server no chance to shut down, so its conversations must already be
  // kept where the second server reads them.
  first_->kill(SIGKILL);
  for (size_t i = 0; i < browsers.size(); ++i) {
    httplib::Response work = browsers[i].get(second_->port(), "/OMAccount");
    EXPECT_EQ(work.status, 302) << "browser " << i << ": " << work.body;
    EXPECT_EQ(work.get_header_value("Location"), "/account-info.html") << "browser " << i;
  }
}

TEST_F(TwoServers, AFullServersLineAdmitsInTheOrderOfEntryWhicheverServerIsPolled) {
  command("server add --rid 100 --gsid gs-full --name Full --own 1 --queued 1 --places 0 --scramble-key 4242 "
          "--address 10.0.0.1:7000 --app-id 12");
  const std::string join = "/OMJoin?mode=Auth&rid=100&pfid=27&start=/login.html&success=/joined.html&failure=/f.htm"
                           "&msgbase=/msgbase.html&relay=/relay.html";
  // Four visitors enter the line one after the other, through alternate servers.
  constexpr int kVisitors = 4;
  std::vector<HttpBrowser> visitors(kVisitors, HttpBrowser(kAlice));
  for (int v = 0; v < kVisitors; ++v) {
    // Each visitor relays through one server and is put in line through the other: visitor 0
    // relays on the first and waits through the second, visitor 1 the other way round.
    ASSERT_EQ(visitors[v].get(port(v), join).status, 200) << "visitor " << v << ": the first relay";
    httplib::Response waiting = visitors[v].get(port(v + 1), join);
    ASSERT_EQ(waiting.status, 200) << "visitor " << v;
    ASSERT_NE(waiting.body.find("Waiting to join"), std::string::npos) << "visitor " << v << ": " << waiting.body;
  }
  // One place at a time: every waiting visitor polls, the last to enter first and each
  // through the other server than before; only the first in line is let in.
  std::vector<bool> admitted(kVisitors, false);
  for (int round = 0; round < kVisitors; ++round) {
    // Opens exactly one place before each round's polls.
    command("queue places 100 1");
    // The later entrants poll first, so a server that let in whoever polled first would admit the
    // wrong visitor and fail the check below.
    for (int v = kVisitors - 1; v >= 0; --v) {
      if (admitted[v]) continue;
      // Each visitor changes server every round: visitor 3 polls port(3), the second server, at
      // round 0 and port(4), the first, at round 1.
      httplib::Response poll = visitors[v].get(port(v + round), join);
      if (poll.status == 302) {
        // At round 2 only visitor 2 may be let in, since visitors 0 and 1 were admitted in rounds
        // 0 and 1.
        EXPECT_EQ(v, round) << "visitor " << v << " was let in at round " << round;
        admitted[v] = true;
      } else {
        EXPECT_EQ(poll.status, 200) << "visitor " << v << ": " << poll.body;
        EXPECT_NE(poll.body.find("Waiting to join"), std::string::npos) << "visitor " << v << ": " << poll.body;
      }
    }
    // A round that let nobody in left its place unused.
    EXPECT_TRUE(admitted[round]) << "round " << round << " let nobody in";
  }
}

TEST_F(TwoServers, TwoServersCreatingOnePlayerNameAtOnceMakeOnePlayer) {
  // A host of the test's own on the same data directory and store, used only to hold writers and
  // to read and clear the character table.
  omserver::Host host(dir_.path(), omtest::StoreSetting());
  for (int round = 0; round < 4; ++round) {
    const std::string name = "Gemini" + std::to_string(round);
    SCOPED_TRACE(name);
    const std::string create = "/OMCharacter?action=NEW&newcharactername=" + name +
                               "&success=/players.html&failure=/f.htm&msgbase=/msgbase.html&relay=/relay.html";
    HttpBrowser one(kAlice), other(kAlice);
    ASSERT_EQ(one.get(first_->port(), create).status, 200);
    ASSERT_EQ(other.get(second_->port(), create).status, 200);
    // Both servers past the check that the name is free before either writes.
    omtest::WritersHeld held(host, 1);
    httplib::Response replies[2];
    std::thread racers[2];
    HttpBrowser* browsers[2] = {&one, &other};
    for (int i = 0; i < 2; ++i) {
      // Thread i sends browser i's work request to port(i): browser one to the first server, the
      // other to the second.
      racers[i] = std::thread([&, i] { replies[i] = browsers[i]->get(port(i), "/OMCharacter"); });
    }
    // Both creations waiting on the lock shows both have got past the check that the name is free.
    EXPECT_TRUE(held.waitFor(2)) << "the two creations never both waited to write";
    // Released before the joins; otherwise the threads would wait until their 20 s read timeout.
    held.release();
    for (std::thread& racer : racers) racer.join();
    int created = 0;
    for (const httplib::Response& reply : replies) {
      ASSERT_NE(reply.status, 0) << "no answer";
      // Only a redirect to the success page counts as a creation; whatever status the other reply
      // has does not.
      created += reply.status == 302 && reply.get_header_value("Location") == "/players.html" ? 1 : 0;
    }
    EXPECT_EQ(created, 1) << "one server makes the player, the other refuses";
    // The table must hold exactly one such player, whatever the replies said.
    EXPECT_EQ(omtest::Query(host, 1, "select count(*) from character where name = '" + name + "'"), "1");
    omtest::Exec(host, 1, "delete from character where name = '" + name + "'");
  }
}

TEST(ServeWithoutItsStore, ARelayRequestGets503WithRetryAfterNotARelayPage) {
  omtest::PgProxy proxy;
  omtest::TempDir dir;
  // The server reaches the cluster through the proxy only.
  const std::string cluster = std::getenv("OM_STORE") != nullptr ? std::getenv("OM_STORE") : "";
  // Set before ServeProcess forks, so only the server inherits the proxy's URL; the test's own
  // code goes on with the direct setting.
  setenv("OM_STORE", proxy.url().c_str(), 1);
  ServeProcess server(dir.path());
  setenv("OM_STORE", cluster.c_str(), 1);
  // Reads the whole serve.log each time, so failure messages show what the server wrote.
  auto log = [&] {
    std::ifstream file(dir.path() / "serve.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  };
  ASSERT_GT(server.port(), 0) << log();
  const std::string activate =
      "/OMAccount?action=ActivateAccount&email=x@example.com&success=/s.htm&failure=/f.htm&msgbase=/msgbase.html"
      "&relay=/relay.html";
  HttpBrowser browser;
  httplib::Response relay = browser.get(server.port(), activate);
  ASSERT_EQ(relay.status, 200);
  ASSERT_NE(relay.body.find("id=\"relay\""), std::string::npos);

  // From here the server's connections to the database can't get through; a new browser brings no
  // session cookie.
  proxy.cut();
  HttpBrowser other;
  httplib::Response refused = other.get(server.port(), activate);
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_EQ(refused.get_header_value("Retry-After"), "5");
  EXPECT_EQ(refused.body.find("id=\"relay\""), std::string::npos);
  EXPECT_EQ(other.cookie("OMACCOUNTSESSIONTAG"), "") << "no cookie names a session that was not stored";

  proxy.restore();
  int status = 0;
  // Polls every 200 ms until a 200 comes or 10 s pass, each time with a fresh browser so no cookie
  // from an earlier reply goes along.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       status != 200 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    status = HttpBrowser().get(server.port(), activate).status;
  }
  EXPECT_EQ(status, 200) << "served again once the database server is back";
  // Waits for the process to end so the log is complete before it is searched.
  server.kill(SIGTERM);
  EXPECT_NE(log().find("GET /OMAccount 503 not kept: "), std::string::npos) << log();
}

}  // namespace
