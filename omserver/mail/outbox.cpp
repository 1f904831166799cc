#include "mail/outbox.h"

#include "services/admin.h"
#include "services/tables.h"

namespace omserver::mail {
namespace {

using services::ReadServices;
using services::WithServices;

// A mail a sender may take: queued, taken by SendMail (a host of an earlier version may have
// queued one it refused), due, and held by nobody or by a claim that ran out.
constexpr const char* kDue = "state = 'queued' AND sent = 1 AND next_try <= ? AND claim_until <= ?";

}  // namespace

bool AnyMailDue(Host& host, int64_t now) {
  return ReadServices(host, [&](Database& db) {
    Statement due = db.prepare(std::string("SELECT id FROM svc_mail WHERE ") + kDue + " ORDER BY id LIMIT 1");
    return due.bind(1, now).bind(2, now).step();
  });
}

std::optional<ClaimedMail> ClaimMail(Host& host, const std::string& owner, int64_t now, int64_t claimSeconds) {
  return WithServices(host, [&](Database& db) -> std::optional<ClaimedMail> {
    Statement next = db.prepare(std::string("SELECT id, recipient, subject, body, attempts, queued_at, at, reason "
                                            "FROM svc_mail WHERE ") +
                                kDue + " ORDER BY id LIMIT 1");
    if (!next.bind(1, now).bind(2, now).step()) return std::nullopt;
    ClaimedMail mail{next.columnInt(0),     next.columnText(1),     next.columnText(2), next.columnText(3),
                     next.columnInt(4) + 1, next.columnInt(5),      next.columnText(7)};
    // Mails of the outbox from before it kept the time of queuing count from when they were taken.
    if (mail.queuedAt == 0) mail.queuedAt = next.columnInt(6);
    next.reset();
    db.prepare("UPDATE svc_mail SET claim = ?, claim_until = ?, attempts = ? WHERE id = ?")
        .bind(1, owner)
        .bind(2, now + claimSeconds)
        .bind(3, mail.attempts)
        .bind(4, mail.id)
        .run();
    return mail;
  });
}

bool FinishMail(Host& host, int64_t id, const std::string& owner, bool sent, const std::string& reason) {
  return WithServices(host, [&](Database& db) {
    Statement finish = db.prepare(
        "UPDATE svc_mail SET state = ?, reason = ?, claim = '', claim_until = 0 "
        "WHERE id = ? AND claim = ? AND state = 'queued'");
    finish.bind(1, sent ? services::kMailSent : services::kMailFailed).bind(2, reason).bind(3, id).bind(4, owner).run();
    return finish.changes() > 0;
  });
}

bool RequeueMail(Host& host, int64_t id, const std::string& owner, int64_t nextTry, const std::string& reason) {
  return WithServices(host, [&](Database& db) {
    Statement requeue = db.prepare(
        "UPDATE svc_mail SET next_try = ?, reason = ?, claim = '', claim_until = 0 "
        "WHERE id = ? AND claim = ? AND state = 'queued'");
    requeue.bind(1, nextTry).bind(2, reason).bind(3, id).bind(4, owner).run();
    return requeue.changes() > 0;
  });
}

}  // namespace omserver::mail
