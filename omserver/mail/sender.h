// The mail sender of a page server: a thread that delivers the outbox to the site's mail
// server, oldest mail first. A mail is marked sent only once the server has accepted it; a
// refused or undelivered one is tried again after a delay that doubles each time (at most
// an hour) until the give-up time has passed since it was queued, when it is marked failed
// and the log says so. While the mail server cannot be reached at all the sender tries no
// other mail either, and waits as long as it would for that mail. Several page servers on
// one site may each run one: a mail is claimed in the store before it is sent (outbox.h).
#ifndef OM_OMSERVER_MAIL_SENDER_H
#define OM_OMSERVER_MAIL_SENDER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/host.h"
#include "mail/outbox.h"
#include "mail/smtp.h"

namespace omserver::mail {

struct SenderOptions {
  SmtpServer server;
  int64_t giveUpSeconds = 2 * 24 * 3600;
  int64_t firstRetrySeconds = 15;  // then 30, 60 ... up to longestRetrySeconds
  int64_t longestRetrySeconds = 3600;
  std::chrono::seconds connectTimeout{15};
  std::chrono::seconds transferTimeout{120};  // a send takes no longer; well within a claim
  int64_t claimSeconds = 300;
  std::chrono::milliseconds idlePoll{1000};  // how often an idle sender looks for new mail
  // Seconds since 1970; the machine's clock when empty. Every server of a site reads a clock
  // set alike, as claims and delays are compared across them.
  std::function<int64_t()> clock;
};

// The wait after the attempt-th failed attempt (1 for the first): the first delay, doubled
// for each attempt after it, at most the longest.
int64_t RetryDelay(const SenderOptions& options, int64_t attempt);

class MailSender {
 public:
  using Log = std::function<void(std::string_view)>;
  // Throws std::runtime_error when libcurl cannot start.
  MailSender(Host& host, SenderOptions options, Log log);
  ~MailSender();  // stops
  MailSender(const MailSender&) = delete;
  MailSender& operator=(const MailSender&) = delete;

  // Starts the thread (once).
  void start();
  // Ends the thread within a second: a send in progress is cut short and its mail queued
  // again for any sender. Safe from any thread, and more than once.
  void stop();

 private:
  // What became of a claimed mail, until the outbox has it.
  struct Outcome {
    int64_t id = 0;
    enum class Kind { Sent, Failed, Requeued } kind = Kind::Sent;
    int64_t nextTry = 0;
    std::string reason;
  };
  void run();
  void deliver(const ClaimedMail& mail);
  bool settle();
  void wait(std::chrono::milliseconds time);
  int64_t now() const;
  void note(const std::string& line);

  Host& host_;
  SenderOptions options_;
  Log log_;
  SmtpClient client_;
  std::string owner_;  // this sender's mark on the mails it claims
  std::optional<Outcome> pending_;
  int64_t pausedUntil_ = 0;       // the mail server could not be reached: no mail before then
  int64_t unreachableInRow_ = 0;  // attempts in a row the server could not be reached
  bool storeFailing_ = false;     // the last reading of the outbox failed (said once in the log)

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace omserver::mail

#endif
