// The mail outbox (SendMail: the mail queued for the sender), the event log (LogEvent), event records (PostEventRecord)
// and noted failures (NoteFailure). Each output is kept in host.sqlite under the request's
// number as it happens, and in the request's outcome.
#include <chrono>
#include <cstring>

#include "services/admin.h"
#include "services/slots.h"
#include "services/service_slot.h"
#include "services/tables.h"

namespace omserver::services {
namespace {

// Seconds since 1970 by the machine's clock: when a mail was queued, for giving it up
// after the sender's time (the host clock may be a test's fixed one).
int64_t RealSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Counts the C0 controls (0x00 to 0x1f) and DEL. Bytes 0x80 and above are not controls here, so a
// caller that must refuse non-ASCII text tests for them separately, as MailFault does.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

// Returns an empty string when the mail may go out, otherwise the first fault found, checked in
// this order: empty address, length, bad bytes, separators, the shape of the @, then the subject.
// The body is never checked.
std::string MailFault(const std::string& to, const std::string& subject) {
  if (to.empty()) return "no address";
  if (to.size() > 254) return "the address is longer than 254 characters";
  for (unsigned char c : to) {
    if (IsControl(c) || c == ' ' || c >= 0x80) {
      return "the address holds a blank, a line break, a control character or a character beyond ASCII";
    }
  }
  // These characters are refused anywhere in the address, even when the rest of it would pass.
  if (to.find_first_of(",;<>\"") != std::string::npos) return "the address holds a separator";
  size_t at = to.find('@');
  // Exactly one @ with text on both sides: "a@b" passes; "@b" fails on at == 0, "a@" on at + 1 ==
  // size, and "a@b@c" on the second find.
  if (at == std::string::npos || at == 0 || at + 1 == to.size() || to.find('@', at + 1) != std::string::npos) {
    return "not an address of the form name@domain";
  }
  for (unsigned char c : subject) {
    if (IsControl(c)) return "the subject holds a line break or another control character";
  }
  return "";
}

// Reads every stored mail in insertion order; the sent column is stored as an integer, and any
// non-zero value reads back as true.
std::vector<StoredMail> Mails(Host& host) {
  return WithServices(host, [](Database& db) {
    std::vector<StoredMail> mails;
    Statement statement = db.prepare(
        "SELECT id, request, at, recipient, subject, body, sent, reason, state, attempts FROM svc_mail ORDER BY id");
    while (statement.step()) {
      mails.push_back({statement.columnInt(0), statement.columnInt(1), statement.columnInt(2), statement.columnText(3),
                       statement.columnText(4), statement.columnText(5), statement.columnInt(6) != 0,
                       statement.columnText(7), statement.columnText(8), statement.columnInt(9)});
    }
    return mails;
  });
}

// A state other than the three known ones is skipped. A known state with no rows leaves its field
// as MailCounts initialises it.
MailCounts CountMails(Host& host) {
  return ReadServices(host, [](Database& db) {
    MailCounts counts;
    Statement statement = db.prepare("SELECT state, COUNT(*) FROM svc_mail GROUP BY state");
    while (statement.step()) {
      const std::string state = statement.columnText(0);
      int64_t* count = state == kMailQueued ? &counts.queued
                       : state == kMailSent ? &counts.sent
                       : state == kMailFailed ? &counts.failed
                                              : nullptr;
      if (count != nullptr) *count = statement.columnInt(1);
    }
    return counts;
  });
}

// Refuses n below 1, then stores the setting and resets the mail_attempts counter in one
// transaction, so counting starts again. SendMail reads the setting with a default of 0, and 0
// turns the forced failures off. If the counter then yields 1, 2, 3, an n of 3 lets two mails
// through and fails the third and each one after.
void SetMailFailFrom(Host& host, std::optional<int32_t> n) {
  if (n && *n < 1) throw std::invalid_argument("the first failing mail is counted from 1");
  WithServices(host, [&](Database& db) {
    host.setConfigNumberIn(db, "mail_fail_from", n);
    SetValueIn(db, "mail_attempts", "0");
  });
}

// Only the mail rows go; the mail_attempts counter keeps its value.
void ClearMails(Host& host) {
  WithServices(host, [](Database& db) { db.exec("DELETE FROM svc_mail"); });
}

// Reads the event log in insertion order; the account and character ids are narrowed back to the
// 32-bit values LogEvent stored.
std::vector<StoredLogEntry> EventLog(Host& host) {
  return WithServices(host, [](Database& db) {
    std::vector<StoredLogEntry> entries;
    Statement statement =
        db.prepare("SELECT id, request, at, account_id, character_id, tag, detail FROM svc_event_log ORDER BY id");
    while (statement.step()) {
      entries.push_back({statement.columnInt(0), statement.columnInt(1), statement.columnInt(2),
                         static_cast<int32_t>(statement.columnInt(3)), static_cast<int32_t>(statement.columnInt(4)),
                         statement.columnText(5), statement.columnText(6)});
    }
    return entries;
  });
}

// Reads the event records in insertion order, each as the raw bytes PostEventRecord copied.
std::vector<StoredEventRecord> EventRecords(Host& host) {
  return WithServices(host, [](Database& db) {
    std::vector<StoredEventRecord> records;
    Statement statement = db.prepare("SELECT id, request, at, record FROM svc_event_records ORDER BY id");
    while (statement.step()) {
      records.push_back({statement.columnInt(0), statement.columnInt(1), statement.columnInt(2), statement.columnBlob(3)});
    }
    return records;
  });
}

// Reads the noted failures in insertion order, each with the page URL kept when its row was
// written.
std::vector<StoredFailure> NotedFailures(Host& host) {
  return WithServices(host, [](Database& db) {
    std::vector<StoredFailure> failures;
    Statement statement = db.prepare("SELECT id, request, at, page FROM svc_failures ORDER BY id");
    while (statement.step()) {
      failures.push_back({statement.columnInt(0), statement.columnInt(1), statement.columnInt(2), statement.columnText(3)});
    }
    return failures;
  });
}

}  // namespace omserver::services

namespace omserver::slots {

using namespace omserver::services;

// Returns 0 when the mail is queued and -1 when it is refused. Unlike the other slots here, it
// writes its row at once inside WithServices rather than deferring it to the end of the request.
int32_t SendMail(HostApi* api, const char* to, const char* subject, const char* body) {
  return ServiceSlot(api, "SendMail", -1, [&](SlotCall& call) -> int32_t {
    std::optional<std::string> toText = PluginText(to);
    std::optional<std::string> subjectText = PluginText(subject);
    std::optional<std::string> bodyText = PluginText(body);
    // PluginText yields nothing for a null or unterminated string; then no row is written and the
    // attempt counter does not move.
    if (!toText || !subjectText || !bodyText) {
      call.misuse("a null (or unterminated) address, subject or body");
      return -1;
    }
    MailOutcome mail{*toText, *subjectText, *bodyText, false, MailFault(*toText, *subjectText)};
    // A malformed address is reported as misuse but still counted, stored as failed and returned
    // as -1.
    if (!mail.reason.empty()) call.misuse(mail.reason + ": \"" + *toText + "\"");
    int64_t now = call.host().now();
    int64_t request = RequestNumber(call.state);
    WithServices(call.host(), [&](Database& db) {
      // The counter advances on every call that reaches this point, including ones with a faulty
      // address, so those calls count toward mail_fail_from.
      int64_t attempt = NextCountIn(db, "mail_attempts");
      int64_t failFrom = call.host().configNumber("mail_fail_from", 0);
      if (mail.reason.empty() && failFrom > 0 && attempt >= failFrom) {
        mail.reason = "sending made to fail from mail " + std::to_string(failFrom) + " on";
      }
      // An accepted mail is stored in the queued state, not the sent state, with queued_at taken
      // from the machine clock. A refused one is stored as failed with its reason.
      mail.sent = mail.reason.empty();
      db.prepare(
            "INSERT INTO svc_mail (request, at, recipient, subject, body, sent, reason, state, queued_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
          .bind(1, request)
          .bind(2, now)
          .bind(3, mail.to)
          .bind(4, mail.subject)
          .bind(5, mail.body)
          .bind(6, int64_t{mail.sent ? 1 : 0})
          .bind(7, mail.reason)
          .bind(8, mail.sent ? kMailQueued : kMailFailed)
          .bind(9, RealSeconds())
          .run();
    });
    call.state.result.mails.push_back(mail);
    call.trace(mail.to + " -> " + (mail.sent ? "0" : "-1 (" + mail.reason + ")"));
    return mail.sent ? 0 : -1;
  });
}

// Only a missing tag refuses the call. A missing detail is reported as misuse, and the entry is
// still logged with an empty detail.
int32_t LogEvent(HostApi* api, int32_t accountId, int32_t characterId, const char* tag, const char* detail) {
  return ServiceSlot(api, "LogEvent", -1, [&](SlotCall& call) -> int32_t {
    std::optional<std::string> tagText = PluginText(tag);
    std::optional<std::string> detailText = PluginText(detail);
    if (!tagText) {
      call.misuse("null (or unterminated) tag");
      return -1;
    }
    if (!detailText) {
      call.misuse("null (or unterminated) detail, kept as empty");
      detailText = "";
    }
    LogEntry entry{accountId, characterId, *tagText, *detailText};
    int64_t now = call.host().now();
    int64_t request = RequestNumber(call.state);
    // Everything is captured by value, because the write runs when the request ends, after this
    // call has returned.
    call.state.deferWrite([request, entry, now, accountId, characterId](Database& db) {
      EnsureSchema(db);
      db.prepare("INSERT INTO svc_event_log (request, at, account_id, character_id, tag, detail) VALUES (?, ?, ?, ?, ?, ?)")
          .bind(1, request)
          .bind(2, now)
          .bind(3, int64_t{accountId})
          .bind(4, int64_t{characterId})
          .bind(5, entry.tag)
          .bind(6, entry.detail)
          .run();
    });
    call.state.result.eventLog.push_back(entry);
    call.trace(entry.tag + " -> 0");
    return 0;
  });
}

// Keeps the posted record as a raw copy of all sizeof(EventRecord) bytes, stored as a blob and
// added to the outcome.
int32_t PostEventRecord(HostApi* api, EventRecord* record) {
  return ServiceSlot(api, "PostEventRecord", record, [&](SlotCall& call, EventRecord& posted) -> int32_t {
    std::string raw(sizeof(EventRecord), '\0');
    std::memcpy(raw.data(), &posted, sizeof(EventRecord));
    int64_t now = call.host().now();
    int64_t request = RequestNumber(call.state);
    call.state.deferWrite([request, raw, now](Database& db) {
      EnsureSchema(db);
      Statement insert = db.prepare("INSERT INTO svc_event_records (request, at, record) VALUES (?, ?, ?)");
      insert.bind(1, request).bind(2, now).bindBlob(3, raw).run();
    });
    call.state.result.eventRecords.push_back(raw);
    int32_t code;
    // Reads the event code back out of the byte copy at its offset; it is used only for the trace
    // line.
    std::memcpy(&code, raw.data() + offsetof(EventRecord, eventCode), sizeof code);
    call.trace(std::to_string(code) + " -> 0");
    return 0;
  });
}

int32_t NoteFailure(HostApi* api) {
  return ServiceSlot(api, "NoteFailure", -1, [&](SlotCall& call) -> int32_t {
    // The row is written when the request ends, after this call: it keeps the request.
    RequestState& state = call.state;
    int64_t now = state.host.now();
    int64_t request = RequestNumber(state);
    // The state is captured by reference, so pageUrl is read when the deferred write runs, not at
    // the time of this call.
    state.deferWrite([&state, request, now](Database& db) {
      EnsureSchema(db);
      db.prepare("INSERT INTO svc_failures (request, at, page) VALUES (?, ?, ?)")
          .bind(1, request)
          .bind(2, now)
          .bind(3, state.incoming.pageUrl)
          .run();
    });
    // The outcome holds only a count of noted failures; the page URL lives in the row alone.
    ++state.result.failuresNoted;
    call.trace("-> 0");
    return 0;
  });
}

}  // namespace omserver::slots
