// The outbox as the mail senders work it. A sender claims the oldest queued mail that is
// due, in one write transaction of the host's state, so that of several page servers on one
// site exactly one holds it; the claim lasts a while (longer than any send may take), so a
// mail whose server died mid-send is taken up again by another once it runs out. What became
// of the mail is written back only by the sender that still holds it.
#ifndef OM_OMSERVER_MAIL_OUTBOX_H
#define OM_OMSERVER_MAIL_OUTBOX_H

#include <cstdint>
#include <optional>
#include <string>

#include "core/host.h"

namespace omserver::mail {

struct ClaimedMail {
  int64_t id = 0;
  std::string to, subject, body;
  int64_t attempts = 0;   // this one included
  int64_t queuedAt = 0;   // seconds since 1970, by the machine's clock
  std::string lastReason; // why the attempt before failed; empty for the first
};

// Times are seconds since 1970 by the machine's clock, as the sender reads it.
// True when a queued mail is due and held by nobody (a read, without waiting for writers).
bool AnyMailDue(Host& host, int64_t now);
// Claims the queued mail of lowest id that is due and held by nobody (or by a claim that
// ran out), for `owner` until now + claimSeconds, and counts the attempt.
std::optional<ClaimedMail> ClaimMail(Host& host, const std::string& owner, int64_t now, int64_t claimSeconds);
// Ends the claim: the mail is sent, or failed for the reason. False when the owner no
// longer held it (the claim ran out and another took it, or the outbox was cleared).
bool FinishMail(Host& host, int64_t id, const std::string& owner, bool sent, const std::string& reason);
// Ends the claim with the mail queued again, due at nextTry, with the reason of the failed attempt.
bool RequeueMail(Host& host, int64_t id, const std::string& owner, int64_t nextTry, const std::string& reason);

}  // namespace omserver::mail

#endif
