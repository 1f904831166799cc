// The outbox as the mail senders of several page servers work it: a mail is claimed by one
// sender at a time, oldest first, until its claim runs out; what became of it is written by
// the sender that holds it; an outbox of an earlier version gains its delivery columns with
// every mail kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "mail/outbox.h"
#include "services/admin.h"
#include "services/tables.h"
#include "slot_request.h"
#include "test_support.h"

namespace omserver::mail {
namespace {

namespace services = omserver::services;

class OutboxTest : public ::testing::Test {
 protected:
  // Queues mails through SendMail, as a plug-in does.
  void queue(const std::vector<std::string>& recipients) {
    omtest::SlotRequest request(host);
    for (const std::string& to : recipients) {
      request.api()->SendMail(request.api(), to.c_str(), ("To " + to).c_str(), "body");
    }
  }
  services::StoredMail stored(int64_t id) {
    for (const services::StoredMail& mail : services::Mails(host)) {
      if (mail.id == id) return mail;
    }
    ADD_FAILURE() << "no mail " << id;
    return {};
  }
  omtest::TempDir dir;
  Host host{dir.path(), omtest::StoreSetting()};
};

TEST_F(OutboxTest, SendersClaimTheOldestDueMailOnceAndAClaimRunsOut) {
  queue({"a@example.com", "not an address", "b@example.com"});
  EXPECT_TRUE(AnyMailDue(host, 100));

  auto first = ClaimMail(host, "one", 100, 300);
  auto second = ClaimMail(host, "two", 100, 300);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->to, "a@example.com");
  EXPECT_EQ(first->attempts, 1);
  EXPECT_EQ(first->subject, "To a@example.com");
  EXPECT_EQ(second->to, "b@example.com") << "a mail SendMail refused is never claimed";
  EXPECT_FALSE(ClaimMail(host, "three", 399, 300)) << "both are held until 400";
  EXPECT_FALSE(AnyMailDue(host, 399));

  // "one" died mid-send: its claim runs out, and another sender takes the mail up.
  auto again = ClaimMail(host, "three", 400, 300);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->attempts, 2);
  EXPECT_FALSE(FinishMail(host, first->id, "one", true, "")) << "a claim taken over is no longer one's";
  EXPECT_TRUE(FinishMail(host, again->id, "three", true, ""));
  EXPECT_FALSE(FinishMail(host, again->id, "three", false, "late")) << "a mail is finished once";
  EXPECT_EQ(stored(first->id).state, "sent");

  // A failed attempt waits for its next try, with its reason shown.
  EXPECT_TRUE(RequeueMail(host, second->id, "two", 700, "the mail server answered \"451 busy\""));
  services::StoredMail waiting = stored(second->id);
  EXPECT_EQ(waiting.state, "queued");
  EXPECT_EQ(waiting.attempts, 1);
  EXPECT_EQ(waiting.reason, "the mail server answered \"451 busy\"");
  EXPECT_FALSE(ClaimMail(host, "one", 699, 300));
  auto retried = ClaimMail(host, "one", 700, 300);
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->lastReason, "the mail server answered \"451 busy\"");
  EXPECT_TRUE(FinishMail(host, retried->id, "one", false, "not delivered within 2 days"));

  services::MailCounts counts = services::CountMails(host);
  EXPECT_EQ(counts.queued, 0);
  EXPECT_EQ(counts.sent, 1);
  EXPECT_EQ(counts.failed, 2) << "the refused one and the one given up";
  EXPECT_EQ(stored(retried->id).reason, "not delivered within 2 days");
}

// Several senders at once, each with a Host of its own (as page servers on one site have):
// every mail is claimed exactly once.
TEST_F(OutboxTest, SendersOfSeveralHostsAtOnceClaimEachMailOnce) {
  std::vector<std::string> recipients;
  for (int i = 0; i < 60; ++i) recipients.push_back("m" + std::to_string(i) + "@example.com");
  queue(recipients);

  std::mutex mutex;
  std::vector<int64_t> claimed;
  std::vector<std::thread> senders;
  for (int s = 0; s < 3; ++s) {
    senders.emplace_back([&, s] {
      Host own(dir.path(), omtest::StoreSetting());
      const std::string owner = "sender" + std::to_string(s);
      while (auto mail = ClaimMail(own, owner, 1000, 300)) {
        FinishMail(own, mail->id, owner, true, "");
        std::lock_guard<std::mutex> lock(mutex);
        claimed.push_back(mail->id);
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  std::set<int64_t> once(claimed.begin(), claimed.end());
  EXPECT_EQ(claimed.size(), 60u);
  EXPECT_EQ(once.size(), 60u) << "a mail was claimed twice";
  EXPECT_EQ(services::CountMails(host).sent, 60);
}

// The outbox of an earlier version: no delivery columns. Its mails are kept, the ones the
// host took queued (counted from when it took them), the refused ones failed.
TEST_F(OutboxTest, AnOutboxOfAnEarlierVersionGainsItsDeliveryColumns) {
  host.withState([](Database& db) {
    db.exec(db.engineDdl(
        "CREATE TABLE svc_mail (id {id}, request BIGINT NOT NULL, at BIGINT NOT NULL, "
        "recipient TEXT NOT NULL, subject TEXT NOT NULL, body TEXT NOT NULL, sent INTEGER NOT NULL, reason TEXT NOT NULL);"
        "CREATE TABLE svc_schema (version INTEGER NOT NULL); INSERT INTO svc_schema (version) VALUES (1);"
        "INSERT INTO svc_mail (request, at, recipient, subject, body, sent, reason) "
        "VALUES (7, 5000, 'kept@example.com', 'Kept', 'b', 1, '');"
        "INSERT INTO svc_mail (request, at, recipient, subject, body, sent, reason) "
        "VALUES (7, 5000, 'bad address', 'Refused', 'b', 0, 'not an address of the form name@domain');"));
  });
  std::vector<services::StoredMail> mails = services::Mails(host);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].state, "queued");
  EXPECT_EQ(mails[1].state, "failed");
  EXPECT_EQ(mails[1].reason, "not an address of the form name@domain");

  auto kept = ClaimMail(host, "one", 6000, 300);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->to, "kept@example.com");
  EXPECT_EQ(kept->queuedAt, 5000) << "given up counting from when the host took it";

  queue({"new@example.com"});
  mails = services::Mails(host);
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_GT(mails[2].id, 2);
  EXPECT_EQ(mails[2].state, "queued");
  // A second host on the same data finds the columns made.
  Host other(dir.path(), omtest::StoreSetting());
  EXPECT_EQ(services::CountMails(other).queued, 2);
}

}  // namespace
}  // namespace omserver::mail
