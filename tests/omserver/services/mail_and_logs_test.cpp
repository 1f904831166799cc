// Mail, the event log, event records and noted failures: what a request hands the host is
// in the request's outcome and stays listed in the data directory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "services/event_records.h"
#include "services/admin.h"
#include "services/tables.h"
#include "slot_request.h"
#include "test_support.h"

namespace {

namespace services = omserver::services;

// Fixture giving each test a fresh data directory and a Host on it. Members are built in
// declaration order, so dir must stay above host: host's constructor reads dir.path() and needs
// the directory to exist.
class MailAndLogsTest : public ::testing::Test {
 protected:
  // The subject carries quotes and the body carries CRLF, so every mail sent through here lets a
  // test check that both reach the outcome and the data directory byte for byte. Returns the
  // slot's answer, which the tests treat as 0 when sent and negative when refused.
  int32_t send(omtest::SlotRequest& request, const char* to) {
    return request.api()->SendMail(request.api(), to, "Welcome to Orbitmere \"fox\"!", "Line one\r\nLine two");
  }
  omtest::TempDir dir;
  omserver::Host host{dir.path(), omtest::StoreSetting()};
};

TEST_F(MailAndLogsTest, MailFailsFromTheNthMailOnCountedAcrossRequests) {
  // The count runs over the whole host, not per request. The first request sends mails 1 and 2.
  // The second request's mails are the 3rd and 4th, so both fail.
  services::SetMailFailFrom(host, 3);
  {
    omtest::SlotRequest request(host);
    EXPECT_EQ(send(request, "a@example.com"), 0);
    EXPECT_EQ(send(request, "b@example.com"), 0);
    ASSERT_EQ(request.result.mails.size(), 2u);
    EXPECT_TRUE(request.result.mails[1].sent);
    EXPECT_EQ(request.result.mails[1].body, "Line one\r\nLine two");
  }
  {
    omtest::SlotRequest request(host);
    // A failed mail still goes into the outcome, marked unsent and carrying a non-empty reason.
    EXPECT_LT(send(request, "c@example.com"), 0);
    EXPECT_LT(send(request, "d@example.com"), 0);
    ASSERT_EQ(request.result.mails.size(), 2u);
    EXPECT_FALSE(request.result.mails[0].sent);
    EXPECT_FALSE(request.result.mails[0].reason.empty());
  }
  // Passing nullopt lifts the limit, so the fifth mail across all requests is sent again.
  services::SetMailFailFrom(host, std::nullopt);
  {
    omtest::SlotRequest request(host);
    EXPECT_EQ(send(request, "e@example.com"), 0);
  }
  // Mails lists every mail of every request in order, failed ones included. That gives 2 + 2 + 1 =
  // 5 rows, checked against the sent pattern below.
  auto mails = services::Mails(host);
  ASSERT_EQ(mails.size(), 5u);
  const bool sent[] = {true, true, false, false, true};
  for (size_t i = 0; i < mails.size(); ++i) EXPECT_EQ(mails[i].sent, sent[i]) << mails[i].to;
  // Each row's request number groups mails by request: rows 0 and 1 share one, row 2 starts the
  // next.
  EXPECT_EQ(mails[0].request, mails[1].request);
  EXPECT_NE(mails[1].request, mails[2].request);
  EXPECT_EQ(mails[2].subject, "Welcome to Orbitmere \"fox\"!");
}

// The rows a request keeps carry its number. Numbers go on after those of the rows already
// kept: from the count a data directory of an earlier version holds, and after a restart.
TEST(RequestNumbersTest, GoOnAfterTheNumbersOfKeptRows) {
  omtest::TempDir dir;
  auto logOne = [](omserver::Host& host) {
    omtest::SlotRequest request(host);
    EXPECT_EQ(request.api()->LogEvent(request.api(), 1, 2, "TAG", "detail"), 0);
    request.finish();
  };
  {
    omserver::Host host(dir.path(), omtest::StoreSetting());
    // Stores the counter as a data directory of an earlier version would hold it, so the next two
    // requests are numbered 42 and 43.
    services::WithServices(host, [](omserver::Database& db) { services::SetValueIn(db, "request", "41"); });
    logOne(host);
    logOne(host);
  }
  // A new Host on the same directory must go on above 43. Only "greater" is checked, not exactly
  // 44.
  omserver::Host restarted(dir.path(), omtest::StoreSetting());
  logOne(restarted);
  auto log = services::EventLog(restarted);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].request, 42);
  EXPECT_EQ(log[1].request, 43);
  EXPECT_GT(log[2].request, 43);
}

TEST_F(MailAndLogsTest, AddressesThatCannotTakeAMailAreRefused) {
  // Each of these is refused: empty, no '@', empty local part or domain, two '@', a CRLF that
  // would add a header, and a comma list of two addresses.
  const char* const refused[] = {"", "no-at-sign", "@example.com", "fox@", "a@b@c", "fox@example.com\r\nBcc: x@y.z",
                                 "two@example.com, three@example.com"};
  for (const char* to : refused) {
    omtest::SlotRequest request(host);
    EXPECT_LT(send(request, to), 0) << to;
    // A refusal still leaves exactly one unsent mail in the outcome.
    ASSERT_EQ(request.result.mails.size(), 1u);
    EXPECT_FALSE(request.result.mails[0].sent) << to;
  }
  omtest::SlotRequest request(host);
  // The subject gets the same CRLF check as the address.
  EXPECT_LT(request.api()->SendMail(request.api(), "fox@example.com", "Hi\r\nBcc: x@y.z", "body"), 0);
}

TEST_F(MailAndLogsTest, LogEntriesAndNotedFailuresAreKept) {
  {
    // The page given to the request is what NotedFailures reports for each noted failure.
    omtest::SlotRequest request(host, "/OMAccount");
    // The detail is kept verbatim, password text included. An empty detail comes back as an empty
    // string.
    request.api()->LogEvent(request.api(), 1001, 0, "CHGPSSWD", "oldpassword=a, newpassword=b");
    request.api()->LogEvent(request.api(), 1001, 0, "SETINFO", "");
    request.api()->NoteFailure(request.api());
    request.api()->NoteFailure(request.api());
    ASSERT_EQ(request.result.eventLog.size(), 2u);
    EXPECT_EQ(request.result.eventLog[0].tag, "CHGPSSWD");
    EXPECT_EQ(request.result.eventLog[0].detail, "oldpassword=a, newpassword=b");
    // Each NoteFailure call adds one to the request's count. Two calls give 2, and two rows in the
    // data directory.
    EXPECT_EQ(request.result.failuresNoted, 2);
  }
  auto log = services::EventLog(host);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].accountId, 1001);
  EXPECT_EQ(log[1].tag, "SETINFO");
  EXPECT_EQ(log[1].detail, "");
  auto failures = services::NotedFailures(host);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].page, "/OMAccount");
}

// A join's record as OMJoin fills it, read back field by field from the request's outcome
// and from the data directory.
TEST_F(MailAndLogsTest, EventRecordsReadBackFieldByField) {
  EventRecord record;
  // Zeroing first leaves unset fields such as lastName empty and pins every padding byte. That is
  // what lets the memcmp at the end compare the whole record.
  std::memset(&record, 0, sizeof record);
  record.accountId = 1001;
  record.eventCode = 32767;
  record.loginValue = 55;
  std::strcpy(record.accountName, "foxhandle");
  std::memset(record.firstName, 'F', sizeof record.firstName);  // a full field without its zero
  std::strcpy(record.email, "fox@example.com");
  record.characterId = 9;
  std::strcpy(record.characterName, "Fox[ABC]");
  record.clientAddress = 0x7F000001;
  record.clientPort = 50000;
  record.pfid = 26;
  record.pfid2 = 27;
  std::strcpy(record.pcid, "PC-1");
  record.featureMask = 0x11;
  std::strcpy(record.source, "OMJoin::ServerUpPage");
  std::strcpy(record.userIdText, "uid-text");
  {
    omtest::SlotRequest request(host);
    EXPECT_EQ(request.api()->PostEventRecord(request.api(), &record), 0);
    ASSERT_EQ(request.result.eventRecords.size(), 1u);
    // The outcome keeps the record as raw bytes, 932 of them, not as decoded fields.
    EXPECT_EQ(request.result.eventRecords[0].size(), 932u);
  }
  auto stored = services::EventRecords(host);
  ASSERT_EQ(stored.size(), 1u);
  // Decodes the stored raw bytes into one JSON key per field. Text fields end at their zero or at
  // the field's end, so the unterminated firstName reads as exactly 32 'F's.
  nlohmann::ordered_json fields = services::EventRecordJson(stored[0].raw);
  EXPECT_EQ(fields["accountId"], 1001);
  EXPECT_EQ(fields["eventCode"], 32767);
  EXPECT_EQ(fields["loginValue"], 55);
  EXPECT_EQ(fields["accountName"], "foxhandle");
  EXPECT_EQ(fields["firstName"], std::string(32, 'F'));
  EXPECT_EQ(fields["lastName"], "");
  EXPECT_EQ(fields["email"], "fox@example.com");
  EXPECT_EQ(fields["characterId"], 9);
  EXPECT_EQ(fields["characterName"], "Fox[ABC]");
  EXPECT_EQ(fields["clientAddress"], 0x7F000001);
  EXPECT_EQ(fields["clientPort"], 50000);
  EXPECT_EQ(fields["pfid"], 26);
  EXPECT_EQ(fields["pfid2"], 27);
  EXPECT_EQ(fields["pcid"], "PC-1");
  EXPECT_EQ(fields["featureMask"], 0x11);
  EXPECT_EQ(fields["source"], "OMJoin::ServerUpPage");
  EXPECT_EQ(fields["userIdText"], "uid-text");
  // 17 keys: the sixteen fields set above plus the zeroed lastName.
  EXPECT_EQ(fields.size(), 17u);
  // The stored bytes match the record that was passed in, byte for byte.
  EXPECT_EQ(std::memcmp(stored[0].raw.data(), &record, sizeof record), 0);
}

}  // namespace
