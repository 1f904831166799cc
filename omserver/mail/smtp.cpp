/*
 * Turns the --smtp value and a credentials file into an SmtpServer, and hands single mails to that
 * server through libcurl's multi interface. SmtpClient keeps one easy and one multi handle for its
 * life. For each mail, send() resets the easy handle's options, drives the transfer with a
 * perform-and-poll loop, and sorts the end into Accepted, Refused, Unreachable or Interrupted from
 * the last command verb and reply that Trace saw. libcurl opens and closes its sockets through
 * SocketCallbacks, which record them in sockets_, so interrupt() from another thread can shut them
 * down and end the poll loop within about a second.
 */
#include "mail/smtp.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace omserver::mail {
namespace {

// The server's answers kept for the outbox and the log: one line, printable, short.
constexpr size_t kReplyKept = 200;
// The most a credentials file may hold: two short lines.
constexpr size_t kCredentialsBytes = 4096;
// A kept connection older than this is not used again: the server may have dropped it.
constexpr long kConnectionAgeSeconds = 30;

// curl_global_init has to run once per process before any handle is made; call_once keeps that
// true when several clients are built, even on different threads.
void StartCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An absent part yields nullopt rather than an empty string, so ParseSmtpUrl can refuse a URL that
// holds a user, password or query at all.
std::optional<std::string> UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

bool Loopback(const std::string& host) {
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "[::1]" || host == "::1";
}

std::string Printable(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string out;
  for (unsigned char c : text.substr(0, kReplyKept)) out += c < 0x20 || c >= 0x7f ? '?' : static_cast<char>(c);
  return out;
}

}  // namespace

bool SmtpServer::tlsRequired() const { return !implicitTls && !user.empty() && !Loopback(host); }

SmtpServer ParseSmtpUrl(const std::string& text) {
  // The URL is not repeated in a message: a mistaken one may hold a password.
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  // CURLU_NON_SUPPORT_SCHEME lets the parse succeed for any scheme, so a wrong scheme reaches the
  // clearer message below instead of failing here.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    throw std::invalid_argument("the mail server needs a URL such as smtp://mail.example.com:587 or smtps://mail.example.com");
  }
  const std::string scheme = UrlPart(url.get(), CURLUPART_SCHEME).value_or("");
  if (scheme != "smtp" && scheme != "smtps") {
    throw std::invalid_argument("the mail server's URL begins with smtp:// or smtps://, not " + scheme + "://");
  }
  // Presence alone is refused, so server.url, which is handed to libcurl for every mail, never
  // carries a login.
  if (UrlPart(url.get(), CURLUPART_USER) || UrlPart(url.get(), CURLUPART_PASSWORD) ||
      UrlPart(url.get(), CURLUPART_OPTIONS)) {
    throw std::invalid_argument(
        "the mail server's URL holds a login: give the user and password in a file named by --smtp-credentials");
  }
  if (UrlPart(url.get(), CURLUPART_QUERY) || UrlPart(url.get(), CURLUPART_FRAGMENT)) {
    throw std::invalid_argument("the mail server's URL takes no query or fragment");
  }
  SmtpServer server;
  server.host = UrlPart(url.get(), CURLUPART_HOST).value_or("");
  if (server.host.empty()) throw std::invalid_argument("the mail server's URL names no host");
  server.url = text;
  server.implicitTls = scheme == "smtps";
  return server;
}

void ReadCredentials(const std::filesystem::path& file, SmtpServer& server) {
  const std::string name = "the mail server's credentials file " + file.string();
  // O_CLOEXEC keeps the descriptor out of any child process started meanwhile; O_NOCTTY keeps a
  // terminal device from becoming the controlling terminal.
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw std::runtime_error("cannot open " + name + ": " + std::strerror(errno));
  std::string text;
  struct stat status {};
  // The checks use fstat on the open descriptor, so they apply to the very file that is read, not
  // to whatever the path names a moment later.
  bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  // Group read is allowed, but group write and any permission for others is not: mode 0640 passes,
  // while 0644 and 0660 fail. Nothing is read from a file that fails.
  bool ownerOnly = regular && (status.st_mode & (S_IWGRP | S_IRWXO)) == 0;
  if (ownerOnly) {
    // One byte more than the limit is read so that over-length can be told apart: a 4096-byte file
    // gives total 4096 and is accepted, while a longer one gives 4097 and is refused below.
    char buffer[kCredentialsBytes + 1];
    ssize_t got = 0;
    size_t total = 0;
    while (total < sizeof buffer && (got = read(fd, buffer + total, sizeof buffer - total)) > 0) total += static_cast<size_t>(got);
    text.assign(buffer, total);
    // The stack copy of the login is overwritten before it goes out of scope, leaving text as the
    // only copy until it is wiped below.
    std::fill(buffer, buffer + sizeof buffer, '\0');
  }
  // Closed before any of the throws below, so no error path keeps the descriptor open.
  close(fd);
  if (!regular) throw std::runtime_error(name + " is not a file");
  if (!ownerOnly) {
    throw std::runtime_error(name + " may be read or changed by others; make it readable by its owner alone (chmod 600)");
  }
  if (text.size() > kCredentialsBytes) throw std::runtime_error(name + " is longer than two lines of a user and a password");
  // Takes the text from at up to the next '\n' or the end, drops one trailing '\r', and moves at
  // past the newline. Example: "ann\r\nsecret" gives user "ann" with at 5, then password "secret"
  // with at 12, past the end.
  auto takeLine = [&text](size_t& at) {
    size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    return line;
  };
  size_t at = 0;
  server.user = takeLine(at);
  // A file with only a user line ("ann" or "ann\n") leaves the password empty rather than failing;
  // any text after the second line does not reach the server struct.
  server.password = at < text.size() ? takeLine(at) : std::string();
  std::fill(text.begin(), text.end(), '\0');
  if (server.user.empty()) throw std::runtime_error(name + " holds no user on its first line");
}

// What one send keeps between libcurl's calls.
struct SmtpClient::Transfer {
  // Holds a reference to the caller's message, which must outlive the transfer; send() keeps both
  // on its own stack.
  explicit Transfer(const std::string& text) : message(text) {}
  const std::string& message;
  size_t offset = 0;
  std::string lastReply;  // the server's last answer line
  std::string lastVerb;   // the command it answered: only its verb is kept (an AUTH line holds the login)
  char error[CURL_ERROR_SIZE] = {};

  // libcurl asks for at most size*count bytes; once offset reaches the end of the message, this
  // returns 0, which libcurl takes as the end of the upload.
  static size_t Read(char* buffer, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const size_t n = std::min(size * count, transfer->message.size() - transfer->offset);
    std::memcpy(buffer, transfer->message.data() + transfer->offset, n);
    transfer->offset += n;
    return n;
  }
  // A nonzero return makes libcurl abort the transfer, so setting interrupted_ ends a send at the
  // next progress call even when no socket was shut down.
  static int Progress(void* interrupted, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(interrupted)->load() ? 1 : 0;
  }
  // HEADER_IN lines are the server's replies, so lastReply ends as the last line received.
  // HEADER_OUT lines are commands cut to their first four characters: "RCPT TO:<x@y>" keeps
  // "RCPT", and an AUTH line keeps only "AUTH".
  static int Trace(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::string_view text(data, size);
    if (type == CURLINFO_HEADER_IN) {
      transfer->lastReply = Printable(text);
    } else if (type == CURLINFO_HEADER_OUT) {
      std::string_view verb = text.substr(0, text.find_first_of(" \r\n"));
      transfer->lastVerb = std::string(verb.substr(0, 4));
    }
    return 0;
  }
};

SmtpClient::SmtpClient(SmtpServer server, std::chrono::seconds connectTimeout, std::chrono::seconds transferTimeout)
    : server_(std::move(server)), connectTimeout_(connectTimeout), transferTimeout_(transferTimeout) {
  StartCurl();
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
  // Whichever handle was made is cleaned up before the throw, because the destructor does not run
  // for a constructor that throws.
  if (multi_ == nullptr || easy_ == nullptr) {
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
    throw std::runtime_error("libcurl could not start a connection to the mail server");
  }
}

SmtpClient::~SmtpClient() {
  curl_easy_cleanup(easy_);
  curl_multi_cleanup(multi_);
}

// The connection's socket, opened and closed for libcurl so that interrupt() can shut it down.
struct SocketCallbacks {
  // Once interrupted, new sockets are refused, so a connection libcurl tries after interrupt()
  // fails at once. Every socket that is opened is recorded for interrupt().
  static curl_socket_t Open(void* self, curlsocktype, curl_sockaddr* address) {
    auto* client = static_cast<SmtpClient*>(self);
    std::lock_guard<std::mutex> lock(client->socketMutex_);
    if (client->interrupted_) return CURL_SOCKET_BAD;
    const int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd >= 0) client->sockets_.insert(fd);
    return fd;
  }
  static int Close(void* self, curl_socket_t fd) {
    auto* client = static_cast<SmtpClient*>(self);
    // Closed under the lock, so interrupt() never shuts down a number another file has taken.
    std::lock_guard<std::mutex> lock(client->socketMutex_);
    // The number is removed before it is closed, so sockets_ only holds descriptors that libcurl
    // still owns.
    client->sockets_.erase(fd);
    return close(fd);
  }
};

// The flag is set before the shutdowns, so a socket opened in between is refused by Open.
// Shutdown, unlike close, leaves each descriptor with libcurl, which closes it through Close.
// curl_multi_wakeup ends a poll in progress.
void SmtpClient::interrupt() {
  interrupted_ = true;
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    for (int fd : sockets_) shutdown(fd, SHUT_RDWR);
  }
  curl_multi_wakeup(multi_);
}

Delivery SmtpClient::send(const std::string& to, const std::string& message) {
  // Once interrupted, every later send returns at once without touching the connection.
  if (interrupted_) return {Delivery::Outcome::Interrupted, "the mail sender is stopping"};
  CURL* easy = easy_;
  CURLM* multi = multi_;
  // The handle's options point into transfer, from and recipients on this stack frame, so the
  // handle is detached and its error buffer unset before the function returns.
  Transfer transfer(message);
  const std::string from = "<" + server_.from + ">";
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> recipients(curl_slist_append(nullptr, ("<" + to + ">").c_str()),
                                                                curl_slist_free_all);
  // Reset clears the previous mail's options, which pointed into a stack frame that is gone. The
  // handles themselves are kept, so a connection still open and younger than kConnectionAgeSeconds
  // can carry this mail.
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, server_.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeout_.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(transferTimeout_.count()));
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kConnectionAgeSeconds);
  if (!server_.implicitTls) {
    curl_easy_setopt(easy, CURLOPT_USE_SSL, static_cast<long>(server_.tlsRequired() ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  }
  if (!server_.user.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, server_.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, server_.password.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(easy, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::Read);
  curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &SocketCallbacks::Open);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &SocketCallbacks::Close);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  // Where libcurl waits inside its own calls it still asks this about once a second.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::Progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &interrupted_);
  // The conversation is watched for the server's answers; nothing of it is printed.
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &Transfer::Trace);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &transfer);

  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return {Delivery::Outcome::Unreachable, "libcurl refused the transfer"};
  std::optional<CURLcode> result;
  // Each turn lets libcurl advance, collects a finished result, and otherwise waits up to 1000 ms,
  // so a stop is seen within about a second even if the wakeup is missed. If curl_multi_perform
  // fails, the loop ends with no result, which is reported as Unreachable.
  while (!result && !interrupted_) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    int left = 0;
    while (CURLMsg* done = curl_multi_info_read(multi, &left)) {
      if (done->msg == CURLMSG_DONE) result = done->data.result;
    }
    if (!result) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  long code = 0;
  // code is the last SMTP reply code, or 0 when none arrived.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  curl_multi_remove_handle(multi, easy);
  // transfer.error goes out of scope on return, so the handle must not keep a pointer to it.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);

  if (result == CURLE_OK) return {Delivery::Outcome::Accepted, ""};
  if (interrupted_) return {Delivery::Outcome::Interrupted, "the mail sender stopped during the transfer"};
  if (!result) return {Delivery::Outcome::Unreachable, "libcurl failed during the transfer"};
  // A refusal of this mail's sender, recipient or text is this mail's; anything before
  // (connecting, TLS, login) or a connection lost on the way is every mail's.
  const std::string& verb = transfer.lastVerb;
  // Example: a 550 after RCPT is Refused and concerns this mail alone, while a 535 after AUTH, or
  // a TLS failure with no code, is Unreachable. Trace records commands only, so an answer to the
  // message text still counts under DATA.
  const bool refused = code >= 400 && (verb == "MAIL" || verb == "RCPT" || verb == "DATA");
  std::string reason;
  // The server's own words are used when it refused; otherwise libcurl's error text, or the
  // generic text for the code when the buffer stayed empty. *result is set here, because a missing
  // result already returned above.
  if (code >= 400 && !transfer.lastReply.empty()) {
    reason = "the mail server answered \"" + transfer.lastReply + "\"";
  } else {
    reason = Printable(transfer.error[0] != '\0' ? transfer.error : curl_easy_strerror(*result));
  }
  return {refused ? Delivery::Outcome::Refused : Delivery::Outcome::Unreachable, reason};
}

}  // namespace omserver::mail
