// The mail server the outbox is delivered to, and one connection to it (libcurl's SMTP):
// a mail handed to it is accepted, refused, or could not be handed over at all.
#ifndef OM_OMSERVER_MAIL_SMTP_H
#define OM_OMSERVER_MAIL_SMTP_H

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace omserver::mail {

struct SmtpServer {
  std::string url;   // smtp://HOST[:PORT] or smtps://HOST[:PORT], without user or password
  std::string host;  // as the URL names it
  bool implicitTls = false;  // smtps: TLS from the first byte; smtp: STARTTLS when offered
  std::string user, password;  // empty user: no login
  std::string from;            // the envelope sender and the From header
  // A login over smtp:// to another machine goes only after STARTTLS: a password never
  // crosses a network in the clear.
  bool tlsRequired() const;
};

// The server a --smtp value names. Throws std::invalid_argument naming the mistake: another
// scheme, no host, a user or password in the URL (they belong in the credentials file), a
// query or fragment.
SmtpServer ParseSmtpUrl(const std::string& text);
// Reads the login from a file: the user on its first line, the password on its second (line
// ends dropped; nothing else is trimmed). Throws std::runtime_error when the file cannot be
// read, holds no user, or others may read or write it, or its group write it.
void ReadCredentials(const std::filesystem::path& file, SmtpServer& server);

// What became of one mail.
struct Delivery {
  enum class Outcome {
    Accepted,     // the server took it for delivery
    Refused,      // the server answered its sender, recipient or text with a refusal
    Unreachable,  // no connection, no TLS, no login, or the connection broke: every mail would fare so
    Interrupted,  // interrupt() cut it short
  };
  Outcome outcome = Outcome::Unreachable;
  std::string reason;  // the server's last answer or the connection's failure; empty when accepted
};

// One connection to the mail server (made on first use, kept between mails while it stays
// open and young). Used by one thread; interrupt() from any thread.
class SmtpClient {
 public:
  SmtpClient(SmtpServer server, std::chrono::seconds connectTimeout, std::chrono::seconds transferTimeout);
  ~SmtpClient();
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  // Hands one mail (the whole message text, lines ending CR LF) to the server for one
  // recipient, and waits for its answer, at most the transfer timeout.
  Delivery send(const std::string& to, const std::string& message);
  // Ends a send in progress at once, and every later one: the sender is stopping.
  void interrupt();

 private:
  struct Transfer;
  friend struct SocketCallbacks;
  SmtpServer server_;
  std::chrono::seconds connectTimeout_, transferTimeout_;
  void* multi_;  // CURLM*
  void* easy_;   // CURL*
  std::atomic<bool> interrupted_{false};
  // The connection's socket while libcurl has it open: interrupt() shuts it down, as libcurl
  // waits for some answers (the one after a mail's text) inside its own calls.
  std::mutex socketMutex_;
  std::set<int> sockets_;
};

}  // namespace omserver::mail

#endif
