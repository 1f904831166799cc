/*
 * Delivers the outbox on one background thread: each round claims the oldest due mail, composes
 * it, hands it to client_ and keeps the outcome in pending_ until settle writes it to the store.
 * While an outcome cannot be written, no new mail is claimed. An unreachable mail server pauses
 * claiming through pausedUntil_, for longer with each such result in a row. stop sets stopping_,
 * interrupts the client and joins, and run settles once more before it ends.
 */
#include "mail/sender.h"

#include <algorithm>

#include "core/random.h"
#include "http/request_log.h"
#include "mail/message.h"
#include "services/admin.h"

namespace omserver::mail {
namespace {

// "2 days", "90 minutes", "45 seconds": a span as the log and the outbox say it.
std::string SpanText(int64_t seconds) {
  struct Unit {
    int64_t seconds;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}};
  for (const Unit& unit : kUnits) {
    // Picks the largest unit that divides the span exactly, falling back to seconds: 172800 gives
    // "2 days", 5400 gives "90 minutes", 0 gives "0 seconds".
    if ((seconds >= unit.seconds && seconds % unit.seconds == 0) || unit.seconds == 1) {
      const int64_t count = seconds / unit.seconds;
      return std::to_string(count) + " " + unit.name + (count == 1 ? "" : "s");
    }
  }
  return std::to_string(seconds) + " seconds";
}

std::string Escaped(std::string_view text) {
  std::string out;
  // Addresses and reasons come from the outbox and the mail server, so they pass through the
  // request log's escaping before reaching a log line.
  http::AppendLogEscaped(out, text, true);
  return out;
}

}  // namespace

// Doubles firstRetrySeconds (at least 1) once per attempt after the first, capped at
// longestRetrySeconds. With 60 and 3600, attempt 1 gives 60 and attempt 4 gives 480. The cap also
// ends the loop early.
int64_t RetryDelay(const SenderOptions& options, int64_t attempt) {
  int64_t delay = std::max<int64_t>(options.firstRetrySeconds, 1);
  for (int64_t i = 1; i < attempt && delay < options.longestRetrySeconds; ++i) delay *= 2;
  return std::min(delay, options.longestRetrySeconds);
}

MailSender::MailSender(Host& host, SenderOptions options, Log log)
    : host_(host),
      options_(std::move(options)),
      log_(std::move(log)),
      client_(options_.server, options_.connectTimeout, options_.transferTimeout),
      owner_(RandomHex(12)) {
  // The sending address is held to the same check as recipients, and a bad one stops the sender
  // being built.
  const std::string fault = services::MailFault(options_.server.from, "");
  if (!fault.empty()) throw std::invalid_argument("the sending address \"" + options_.server.from + "\": " + fault);
}

MailSender::~MailSender() { stop(); }

void MailSender::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Under the mutex, a stopped sender is never started, and a running one is not started twice.
  if (stopping_ || thread_.joinable()) return;
  note("mail: delivering the outbox through " + options_.server.url + " from " + options_.server.from +
       (options_.server.user.empty() ? "" : ", with a login") + "; a mail not delivered within " +
       SpanText(options_.giveUpSeconds) + " fails");
  thread_ = std::thread([this] { run(); });
}

void MailSender::stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // Interrupting the client makes a send under way return Interrupted, so the join below does not
  // wait out a transfer.
  client_.interrupt();
  // A call from the sender's own thread, such as from the log callback, only signals, because a
  // thread cannot join itself.
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  std::thread running = std::move(thread_);
  // run and wait take mutex_, so it is released before joining.
  lock.unlock();
  running.join();
}

int64_t MailSender::now() const {
  // options_.clock, when set, replaces the system clock.
  if (options_.clock) return options_.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void MailSender::note(const std::string& line) {
  if (log_) log_(line);
}

void MailSender::wait(std::chrono::milliseconds time) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, time, [this] { return stopping_; });
}

void MailSender::run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    // A stored outcome comes first: until it is written, the loop retries it every idlePoll.
    if (!settle()) {
      wait(options_.idlePoll);
      continue;
    }
    const int64_t time = now();
    if (time < pausedUntil_) {
      // Waits the rest of the pause or idlePoll, whichever is shorter.
      wait(std::min<std::chrono::milliseconds>(options_.idlePoll, std::chrono::seconds(pausedUntil_ - time)));
      continue;
    }
    std::optional<ClaimedMail> mail;
    try {
      // AnyMailDue only reads, so the write transaction of ClaimMail is taken only when something
      // is due.
      if (AnyMailDue(host_, time)) mail = ClaimMail(host_, owner_, time, options_.claimSeconds);
      // storeFailing_ makes the log say a store failure and its end once each, not every round.
      if (storeFailing_) note("mail: the outbox can be read again");
      storeFailing_ = false;
    } catch (const std::exception& error) {
      if (!storeFailing_) note(std::string("mail: cannot read the outbox: ") + error.what());
      storeFailing_ = true;
    }
    if (mail) {
      deliver(*mail);
    } else {
      wait(options_.idlePoll);
    }
  }
  // What was sent is marked so before the server goes, as far as the store lets it.
  settle();
}

void MailSender::deliver(const ClaimedMail& mail) {
  const std::string who = "mail " + std::to_string(mail.id) + " to " + Escaped(mail.to);
  const std::string attempt = " (attempt " + std::to_string(mail.attempts) + ")";
  // For a mail queued at 1000 with giveUpSeconds 172800, the attempt from 173800 on fails with the
  // last reason attached.
  const int64_t deadline = mail.queuedAt + options_.giveUpSeconds;
  auto fail = [&](const std::string& reason) {
    pending_ = Outcome{mail.id, Outcome::Kind::Failed, 0, reason};
    note(who + ": failed, " + Escaped(reason));
  };

  if (now() >= deadline) {
    fail("not delivered within " + SpanText(options_.giveUpSeconds) +
         (mail.lastReason.empty() ? std::string() : ": " + mail.lastReason));
    settle();
    return;
  }
  const std::string& from = options_.server.from;
  // The Message-ID is random hex followed by the "@" part of the sending address.
  const std::string messageId = RandomHex(16) + from.substr(from.find('@'));
  ComposedMail composed = ComposeMail({mail.to, mail.subject, mail.body}, from, now(), messageId);
  // A mail that cannot be composed fails at once and is not retried.
  if (!composed.fault.empty()) {
    fail(composed.fault);
    settle();
    return;
  }

  const Delivery delivery = client_.send(mail.to, composed.text);
  const int64_t time = now();
  switch (delivery.outcome) {
    case Delivery::Outcome::Accepted:
      unreachableInRow_ = 0;
      pending_ = Outcome{mail.id, Outcome::Kind::Sent, 0, ""};
      note(who + ": sent" + attempt);
      break;
    case Delivery::Outcome::Interrupted:
      // Not an attempt that failed: any sender may take the mail up at once.
      pending_ = Outcome{mail.id, Outcome::Kind::Requeued, time, mail.lastReason};
      note(who + ": queued again, the mail sender is stopping");
      break;
    case Delivery::Outcome::Refused:
    // Unreachable also counts the failures in a row and takes the longer wait. With 60 and 3600,
    // attempt 3 gives 240, but a fifth unreachable in a row gives 960 and pauses every claim.
    case Delivery::Outcome::Unreachable: {
      int64_t wait = RetryDelay(options_, mail.attempts);
      if (delivery.outcome == Delivery::Outcome::Unreachable) {
        wait = std::max(wait, RetryDelay(options_, ++unreachableInRow_));
        pausedUntil_ = time + wait;
      }
      // The next try is never later than the deadline, so a mail due to give up is taken once more
      // then and fails.
      const int64_t next = std::min(time + wait, deadline);
      pending_ = Outcome{mail.id, Outcome::Kind::Requeued, next, delivery.reason};
      note(who + ": not sent" + attempt + ", " + Escaped(delivery.reason) + "; next try in " + SpanText(next - time));
      break;
    }
  }
  settle();
}

bool MailSender::settle() {
  // True when nothing waits or the outcome was written. False keeps pending_ for the next round.
  if (!pending_) return true;
  const Outcome& outcome = *pending_;
  try {
    const bool held = outcome.kind == Outcome::Kind::Requeued
                          ? RequeueMail(host_, outcome.id, owner_, outcome.nextTry, outcome.reason)
                          : FinishMail(host_, outcome.id, owner_, outcome.kind == Outcome::Kind::Sent, outcome.reason);
    // A false result means the claim was lost. Only Sent is noted, since that mail went out
    // regardless.
    if (!held && outcome.kind == Outcome::Kind::Sent) {
      note("mail " + std::to_string(outcome.id) + ": sent, but no longer held by this server (its claim ran out, or the "
           "outbox was cleared)");
    }
    if (storeFailing_) note("mail: the outbox can be written again");
    storeFailing_ = false;
    // pending_ is cleared only after a write that did not throw.
    pending_.reset();
    return true;
  } catch (const std::exception& error) {
    if (!storeFailing_) {
      note("mail " + std::to_string(outcome.id) + ": cannot write what became of it to the outbox yet: " + error.what());
    }
    storeFailing_ = true;
    return false;
  }
}

}  // namespace omserver::mail
