// A client that writes bytes to the page server exactly as given, for the tests of what the
// server does with clients that are slow, pipeline, half-close or send too much.
#ifndef OM_TESTS_OMSERVER_HTTP_RAW_CLIENT_H
#define OM_TESTS_OMSERVER_HTTP_RAW_CLIENT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace omtest {

class RawClient {
 public:
  // Connects to the server on the loopback; `from` names the client's own address ("127.0.0.2":
  // the loopback answers on all of 127.0.0.0/8), so that one test can be many clients.
  explicit RawClient(int port, const char* from = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ >= 0 && from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      if (inet_pton(AF_INET, from, &local.sin_addr) != 1 || bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd_);
        fd_ = -1;
      }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  // False once the server has closed the connection (reset or broken pipe).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }
  void shutdownSend() { shutdown(fd_, SHUT_WR); }

  // Reads what arrives until `done` says enough, the server closes, or the time is up.
  template <typename Done>
  std::string readUntil(Done done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!closed_ && !done(received_)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !receive(static_cast<int>(left.count()))) break;
    }
    return received_;
  }
  std::string readUntilClosed(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    return readUntil([this](const std::string&) { return closed_; }, limit);
  }
  // What has arrived so far, without waiting.
  std::string readAvailable() {
    while (!closed_ && receive(0)) {
    }
    return received_;
  }
  // True when the server closed the connection during a read.
  bool closedByServer() const { return closed_; }

 private:
  // Waits up to waitMs for bytes and takes them; false when none came or the server closed.
  bool receive(int waitMs) {
    pollfd wait{fd_, POLLIN, 0};
    if (poll(&wait, 1, waitMs) <= 0) return false;
    char chunk[65536];
    ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) {
      closed_ = true;
      return false;
    }
    received_.append(chunk, static_cast<size_t>(got));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// One answer cut from what a connection received.
struct RawAnswer {
  std::string statusLine;
  std::string head;  // the fields, each line ending in \r\n
  std::string body;
};

// Cuts the complete answers (by their Content-Length) from a connection's bytes.
inline std::vector<RawAnswer> SplitAnswers(const std::string& bytes) {
  std::vector<RawAnswer> answers;
  size_t at = 0;
  while (true) {
    size_t end = bytes.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    RawAnswer answer;
    size_t lineEnd = bytes.find("\r\n", at);
    answer.statusLine = bytes.substr(at, lineEnd - at);
    answer.head = bytes.substr(lineEnd + 2, end + 2 - lineEnd - 2);
    size_t length = 0;
    size_t field = answer.head.find("Content-Length: ");
    if (field != std::string::npos) length = std::strtoul(answer.head.c_str() + field + 16, nullptr, 10);
    if (bytes.size() < end + 4 + length) break;
    answer.body = bytes.substr(end + 4, length);
    answers.push_back(answer);
    at = end + 4 + length;
  }
  return answers;
}

}  // namespace omtest

#endif
