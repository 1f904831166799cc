// The outbox delivered to a real mail server the test runs (smtp_sink.h): an activation
// mail asked for through `omserver serve` arrives as the plug-in wrote it; a mail server that
// was away, or refused for a while, gets the mail once when it takes it; one never taken is
// given up and failed; two servers on one site send each mail once; a value of a plug-in
// adds no header and no recipient; the login comes from its file; the sender stops at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <httplib.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "mail/sender.h"
#include "serve_process.h"
#include "services/admin.h"
#include "services/tables.h"
#include "slot_request.h"
#include "smtp_sink.h"
#include "test_support.h"

namespace omserver::mail {
namespace {

using namespace std::chrono_literals;
namespace services = omserver::services;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

template <typename Check>
bool WaitUntil(Check check, std::chrono::milliseconds timeout = 20s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!check()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class DeliveryTest : public ::testing::Test {
 protected:
  // A sender's options for the sink at url: quick to retry and to notice new mail.
  SenderOptions Options(const std::string& url) {
    SenderOptions options;
    options.server = ParseSmtpUrl(url);
    options.server.from = "accounts@orbitmere.example";
    options.firstRetrySeconds = 1;
    options.idlePoll = 50ms;
    options.connectTimeout = 5s;
    options.transferTimeout = 20s;
    return options;
  }
  std::unique_ptr<MailSender> Sender(SenderOptions options) {
    return std::make_unique<MailSender>(host, std::move(options), [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(logMutex);
      log += std::string(line) + "\n";
    });
  }
  std::string Log() {
    std::lock_guard<std::mutex> lock(logMutex);
    return log;
  }
  int32_t Queue(const std::string& to, const std::string& subject, const std::string& body) {
    omtest::SlotRequest request(host);
    return request.api()->SendMail(request.api(), to.c_str(), subject.c_str(), body.c_str());
  }
  services::StoredMail Mail(size_t index) {
    std::vector<services::StoredMail> mails = services::Mails(host);
    return index < mails.size() ? mails[index] : services::StoredMail{};
  }

  omtest::TempDir dir;
  Host host{dir.path(), omtest::StoreSetting()};
  std::mutex logMutex;
  std::string log;
};

TEST_F(DeliveryTest, AMailServerAwayForAWhileGetsTheMailOnceItIsBack) {
  omtest::SmtpSink sink(dir.path() / "sink");
  ASSERT_GT(sink.port(), 0) << "the test's mail server did not start (python3-aiosmtpd: bash scripts/deps.sh)";
  sink.stop();
  ASSERT_EQ(Queue("fox@example.com", "Your code", "Code 7\r\n"), 0);

  auto sender = Sender(Options(sink.url()));
  sender->start();
  ASSERT_TRUE(WaitUntil([&] { return Mail(0).attempts >= 2; })) << Log();
  services::StoredMail waiting = Mail(0);
  EXPECT_EQ(waiting.state, "queued");
  EXPECT_NE(waiting.reason, "") << "the outbox says why it waits";
  EXPECT_TRUE(sink.received().empty());

  sink.start();
  ASSERT_TRUE(WaitUntil([&] { return Mail(0).state == "sent"; })) << Log();
  std::this_thread::sleep_for(1500ms);
  std::vector<omtest::ReceivedMail> got = sink.received();
  ASSERT_EQ(got.size(), 1u) << Log();
  EXPECT_EQ(got[0].to, std::vector<std::string>{"fox@example.com"});
  EXPECT_EQ(got[0].body, "Code 7\r\n");
  EXPECT_NE(Log().find("mail 1 to fox@example.com: not sent (attempt 1)"), std::string::npos) << Log();
  EXPECT_NE(Log().find("mail 1 to fox@example.com: sent (attempt"), std::string::npos) << Log();
}

TEST_F(DeliveryTest, ARefusedMailIsTriedAgainUntilItIsTakenOrGivenUp) {
  {
    omtest::SmtpSink sink(dir.path() / "busy", {"--refuse", "2"});
    ASSERT_GT(sink.port(), 0);
    ASSERT_EQ(Queue("fox@example.com", "Third time", "lucky"), 0);
    auto sender = Sender(Options(sink.url()));
    sender->start();
    ASSERT_TRUE(WaitUntil([&] { return Mail(0).state == "sent"; })) << Log();
    EXPECT_EQ(Mail(0).attempts, 3);
    EXPECT_EQ(sink.received().size(), 1u);
    EXPECT_NE(Log().find("not sent (attempt 2), the mail server answered \"451 4.3.0 Mailbox busy"), std::string::npos)
        << Log();
  }
  // A server that never takes it: once the give-up time has passed since it was queued,
  // the mail fails, with the last refusal as its reason.
  omtest::SmtpSink sink(dir.path() / "never", {"--refuse", "1000"});
  ASSERT_EQ(Queue("owl@example.com", "Never", "taken"), 0);
  std::atomic<int64_t> clock{Now()};
  SenderOptions options = Options(sink.url());
  options.giveUpSeconds = 3600;
  options.clock = [&clock] { return clock.load(); };
  auto sender = Sender(options);
  sender->start();
  ASSERT_TRUE(WaitUntil([&] { return Mail(1).attempts >= 1 && Mail(1).reason != ""; })) << Log();
  EXPECT_EQ(Mail(1).state, "queued");
  clock += 3600;
  ASSERT_TRUE(WaitUntil([&] { return Mail(1).state == "failed"; })) << Log();
  EXPECT_EQ(Mail(1).reason.rfind("not delivered within 1 hour: the mail server answered \"451", 0), 0u) << Mail(1).reason;
  EXPECT_NE(Log().find("mail 2 to owl@example.com: failed, not delivered within 1 hour"), std::string::npos) << Log();
  EXPECT_EQ(sink.received().size(), 0u);
}

// What a visitor types reaches SendMail's address; what a plug-in writes its subject and
// body. None of it adds a header, a recipient or a second mail.
TEST_F(DeliveryTest, APluginValueAddsNoHeaderNoRecipientAndNoMail) {
  omtest::SmtpSink sink(dir.path() / "sink");
  ASSERT_GT(sink.port(), 0);
  // Refused when queued: SendMail answers -1 and the outbox says why.
  EXPECT_LT(Queue("victim@example.com\r\nBcc: spy@example.net", "Hi", "b"), 0);
  EXPECT_LT(Queue("victim@example.com", "Hi\r\nBcc: spy@example.net", "b"), 0);
  EXPECT_LT(Queue("victim@example.com", "Hi\nBcc: spy@example.net", "b"), 0);
  // A mail put in the outbox another way (an earlier version's host, a tool) is held to the
  // same rule by the sender.
  services::WithServices(host, [](Database& db) {
    db.prepare(
          "INSERT INTO svc_mail (request, at, recipient, subject, body, sent, reason, state, queued_at) "
          "VALUES (0, 0, 'victim@example.com', ?, 'b', 1, '', 'queued', ?)")
        .bind(1, "Hi\r\nBcc: spy@example.net")
        .bind(2, Now())
        .run();
  });
  // The body may try to end the mail and start another: it stays this mail's body.
  const std::string smuggled =
      "Hello\r\n.\r\nMAIL FROM:<spy@example.net>\r\nRCPT TO:<spy@example.net>\r\nDATA\r\nSubject: forged\r\n\r\n"
      "x\n.\nQUIT\r\n";
  ASSERT_EQ(Queue("victim@example.com", "Smuggled", smuggled), 0);
  ASSERT_EQ(Queue("after@example.com", "After", "last"), 0);

  auto sender = Sender(Options(sink.url()));
  sender->start();
  ASSERT_TRUE(WaitUntil([&] { return services::CountMails(host).queued == 0; })) << Log();
  std::this_thread::sleep_for(500ms);
  std::vector<omtest::ReceivedMail> got = sink.received();
  ASSERT_EQ(got.size(), 2u) << Log();
  EXPECT_EQ(got[0].to, std::vector<std::string>{"victim@example.com"});
  EXPECT_EQ(got[0].subject, "Smuggled");
  EXPECT_EQ(got[0].body,
            "Hello\r\n.\r\nMAIL FROM:<spy@example.net>\r\nRCPT TO:<spy@example.net>\r\nDATA\r\nSubject: forged\r\n\r\n"
            "x\r\n.\r\nQUIT\r\n");
  EXPECT_EQ(got[1].to, std::vector<std::string>{"after@example.com"});
  for (const omtest::ReceivedMail& mail : got) {
    EXPECT_TRUE(mail.header("Bcc").empty()) << mail.raw;
    EXPECT_EQ(mail.header("Subject").size(), 1u) << mail.raw;
    for (const auto& [field, value] : mail.headers) EXPECT_EQ(value.find("spy"), std::string::npos) << field << ": " << value;
  }

  std::vector<services::StoredMail> mails = services::Mails(host);
  ASSERT_EQ(mails.size(), 6u);
  const char* states[] = {"failed", "failed", "failed", "failed", "sent", "sent"};
  for (size_t i = 0; i < mails.size(); ++i) EXPECT_EQ(mails[i].state, states[i]) << "mail " << mails[i].id;
  EXPECT_NE(mails[0].reason.find("line break"), std::string::npos) << mails[0].reason;
  EXPECT_NE(mails[1].reason.find("line break"), std::string::npos) << mails[1].reason;
  EXPECT_NE(mails[3].reason.find("line break"), std::string::npos) << "failed by the sender: " << mails[3].reason;
  EXPECT_EQ(mails[3].attempts, 1);
}

TEST_F(DeliveryTest, TheLoginComesFromItsFileAndIsNeverLogged) {
  omtest::SmtpSink sink(dir.path() / "sink", {"--login", "mailer:s3cret-Pw"});
  ASSERT_GT(sink.port(), 0);
  const std::filesystem::path file = dir.path() / "smtp-login";
  auto login = [&](const std::string& password) {
    std::ofstream(file, std::ios::trunc) << "mailer\n" << password << "\n";
    chmod(file.c_str(), 0600);
    SenderOptions options = Options(sink.url());
    ReadCredentials(file, options.server);
    return options;
  };
  ASSERT_EQ(Queue("fox@example.com", "Logged in", "b"), 0);
  {
    auto wrong = Sender(login("wrong-Pw"));
    wrong->start();
    ASSERT_TRUE(WaitUntil([&] { return Mail(0).attempts >= 1 && Mail(0).reason != ""; })) << Log();
  }
  EXPECT_EQ(Mail(0).state, "queued");
  EXPECT_NE(Mail(0).reason.find("535"), std::string::npos) << Mail(0).reason;
  EXPECT_TRUE(sink.received().empty());

  auto right = Sender(login("s3cret-Pw"));
  right->start();
  ASSERT_TRUE(WaitUntil([&] { return Mail(0).state == "sent"; })) << Log();
  EXPECT_EQ(sink.received().size(), 1u);
  EXPECT_NE(Log().find("with a login"), std::string::npos);
  for (const char* secret : {"s3cret-Pw", "wrong-Pw"}) {
    EXPECT_EQ(Log().find(secret), std::string::npos) << Log();
    for (const services::StoredMail& mail : services::Mails(host)) EXPECT_EQ(mail.reason.find(secret), std::string::npos);
  }
}

TEST_F(DeliveryTest, StoppingCutsASendShortAndLeavesTheMailForAnySender) {
  omtest::SmtpSink sink(dir.path() / "slow", {"--delay", "10"});
  ASSERT_GT(sink.port(), 0);
  ASSERT_EQ(Queue("fox@example.com", "Slow", "b"), 0);
  auto sender = Sender(Options(sink.url()));
  sender->start();
  ASSERT_TRUE(WaitUntil([&] { return Mail(0).attempts == 1; }));
  std::this_thread::sleep_for(300ms);  // the text is on its way, the server not answering
  const auto before = std::chrono::steady_clock::now();
  sender->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(Mail(0).state, "queued");
  EXPECT_TRUE(ClaimMail(host, "another", Now(), 300)) << "the claim was given back";
  EXPECT_NE(Log().find("queued again, the mail sender is stopping"), std::string::npos) << Log();
}

// ---- Through `omserver serve` ----------------------------------------------------------

// A browser over real HTTP that keeps its cookies and follows the plug-ins' relay pages.
class Visitor {
 public:
  explicit Visitor(int port) : client_("127.0.0.1", port) { client_.set_read_timeout(20, 0); }
  httplib::Result post(const std::string& path, const httplib::Params& form) {
    httplib::Result result = client_.Post(path, headers(), form);
    keep(result);
    // A relay page brings the browser back to the plug-in, whose session goes on.
    for (int i = 0; i < 5 && result && result->body.find("id=\"relay\"") != std::string::npos; ++i) {
      result = client_.Get(path, headers());
      keep(result);
    }
    return result;
  }
  httplib::Result get(const std::string& path) { return client_.Get(path, headers()); }

 private:
  httplib::Headers headers() const {
    std::string cookie;
    for (const auto& [name, value] : cookies_) cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
    return {{"Cookie", cookie}};
  }
  void keep(const httplib::Result& result) {
    if (!result) return;
    auto range = result->headers.equal_range("Set-Cookie");
    for (auto it = range.first; it != range.second; ++it) {
      const std::string& line = it->second;
      const size_t equals = line.find('='), end = line.find(';');
      if (equals != std::string::npos) cookies_[line.substr(0, equals)] = line.substr(equals + 1, end - equals - 1);
    }
  }
  httplib::Client client_;
  std::map<std::string, std::string> cookies_;
};

TEST_F(DeliveryTest, AnActivationMailAskedForThroughServeArrivesAsThePluginWroteIt) {
  omtest::CommandResult init = omtest::RunOmserver("init-db --demo --data " + dir.path().string());
  ASSERT_EQ(init.status, 0) << init.err;
  omtest::SmtpSink sink(dir.path() / "sink");
  ASSERT_GT(sink.port(), 0);
  omtest::ServeProcess server(dir.path(), "serve.log", {"--smtp", sink.url(), "--smtp-from", "accounts@orbitmere.example"});
  ASSERT_GT(server.port(), 0);

  Visitor visitor(server.port());
  httplib::Result done = visitor.post(
      "/OMAccount", {{"success", "/done.html"}, {"failure", "/account.html"}, {"msgbase", "/msgbase.html"},
                     {"relay", "/relay.html"}, {"nodb", "/nodb.html"}, {"start", "/login.html"},
                     {"action", "ForgotActivationCode"}, {"email", "bruno@example.com"}});
  ASSERT_TRUE(done);
  EXPECT_NE(done->body.find("has been sent to your email address"), std::string::npos) << done->body;

  std::vector<omtest::ReceivedMail> got = sink.waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  const omtest::ReceivedMail& mail = got[0];
  EXPECT_EQ(mail.from, "accounts@orbitmere.example");
  EXPECT_EQ(mail.to, std::vector<std::string>{"bruno@example.com"});
  EXPECT_EQ(mail.header("To"), std::vector<std::string>{"bruno@example.com"});
  EXPECT_EQ(mail.header("From"), std::vector<std::string>{"accounts@orbitmere.example"});
  EXPECT_EQ(mail.subject, "Requested Orbitmere Account Information");
  const std::string link = "https://www.orbitmere.example/activateaccount.htm?email=bruno@example.com&activationcode=424242";
  EXPECT_EQ(mail.body,
            "This message has been automatically generated by\r\nOrbitmere account servers. \r\n\r\nYour Orbitmere "
            "Account Activation Code is \"424242\".\r\n\r\nYou can activate your account by clicking on the following "
            "link:\r\n<a href=\"" + link + "\">" + link + "</a>\r\n\r\nThank you for playing in Orbitmere!\r\n");

  ASSERT_TRUE(WaitUntil([&] { return Mail(0).state == "sent"; }));
  httplib::Result outbox = visitor.get("/mail.html");
  ASSERT_TRUE(outbox);
  EXPECT_NE(outbox->body.find("<span class=\"state\">sent</span>"), std::string::npos) << outbox->body;
}

TEST_F(DeliveryTest, TwoServersOnOneSiteSendEachMailOnce) {
  omtest::SmtpSink sink(dir.path() / "sink", {"--delay", "0.05"});
  ASSERT_GT(sink.port(), 0);
  const std::vector<std::string> mailOptions = {"--smtp", sink.url(), "--smtp-from", "accounts@orbitmere.example"};
  omtest::ServeProcess first(dir.path(), "first.log", mailOptions);
  omtest::ServeProcess second(dir.path(), "second.log", mailOptions);
  ASSERT_GT(first.port(), 0);
  ASSERT_GT(second.port(), 0);

  constexpr int kMails = 24;
  for (int i = 0; i < kMails; ++i) {
    ASSERT_EQ(Queue("player" + std::to_string(i) + "@example.com", "Mail " + std::to_string(i), "b"), 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return services::CountMails(host).sent == kMails; }, 60s));
  std::this_thread::sleep_for(1s);
  std::vector<omtest::ReceivedMail> got = sink.received();
  std::multiset<std::string> subjects;
  for (const omtest::ReceivedMail& mail : got) subjects.insert(mail.subject);
  EXPECT_EQ(got.size(), static_cast<size_t>(kMails));
  for (int i = 0; i < kMails; ++i) EXPECT_EQ(subjects.count("Mail " + std::to_string(i)), 1u) << "Mail " << i;

  first.kill(SIGTERM);
  second.kill(SIGTERM);
  auto sentBy = [&](const std::string& name) {
    std::ifstream in(dir.path() / name);
    std::string line;
    int sent = 0;
    while (std::getline(in, line)) sent += line.find(": sent (attempt") != std::string::npos;
    return sent;
  };
  EXPECT_EQ(sentBy("first.log") + sentBy("second.log"), kMails);
  std::cout << "sent by the first server " << sentBy("first.log") << ", by the second " << sentBy("second.log") << "\n";
}

TEST_F(DeliveryTest, ServeRefusesAMailServerItCannotUseBeforeItServes) {
  const std::filesystem::path login = dir.path() / "smtp-login";
  std::ofstream(login) << "mailer\nhunter2-pw\n";
  chmod(login.c_str(), 0644);
  struct Case {
    std::string options;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"--smtp http://mail.example.com", 2, "smtp://"},
      {"--smtp smtp://mailer:hunter2-pw@mail.example.com", 2, "--smtp-credentials"},
      {"--smtp-credentials " + login.string(), 2, "--smtp"},
      {"--smtp smtp://mail.example.com --smtp-from nobody", 2, "name@domain"},
      {"--smtp smtp://mail.example.com --mail-give-up 2w", 2, "90m or 2d"},
      {"--smtp smtp://mail.example.com --smtp-credentials " + login.string(), 1, "chmod 600"},
  };
  for (const Case& c : cases) {
    omtest::CommandResult result =
        omtest::RunOmserver("serve --listen 127.0.0.1:0 " + c.options + " --data " + dir.path().string());
    EXPECT_EQ(result.status, c.status) << c.options << ": " << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << c.options << ": " << result.err;
    EXPECT_EQ(result.err.find("hunter2-pw"), std::string::npos) << c.options << ": " << result.err;
  }
}

}  // namespace
}  // namespace omserver::mail
