/*
 * Forwards loopback TCP connections to the test cluster's Unix socket on one background thread, so
 * a test can take the database away and bring it back. The constructor binds the listener and then
 * starts run(). cut() and restore() change the listener and the connection pairs under mutex_,
 * then write a byte to the wake pipe so run() rebuilds its poll set. The destructor stops and
 * joins the thread before closing whatever remains.
 */
#include "pg_proxy.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace omtest {
namespace {

// postgresql://USER@HOST/DB: the user, the host (percent-decoded) and the database.
struct UrlParts {
  std::string user, host, database;
};

UrlParts Parts(const std::string& url) {
  UrlParts parts;
  size_t scheme = url.find("://");
  size_t at = url.find('@', scheme + 3);
  size_t slash = url.find('/', at + 1);
  // If any of the three separators is absent, all three parts stay empty.
  if (scheme == std::string::npos || at == std::string::npos || slash == std::string::npos) return parts;
  parts.user = url.substr(scheme + 3, at - scheme - 3);
  std::string host = url.substr(at + 1, slash - at - 1);
  for (size_t i = 0; i < host.size(); ++i) {
    // A % followed by two more characters is read as one hex byte; a % too near the end is kept as
    // it is.
    if (host[i] == '%' && i + 2 < host.size()) {
      parts.host += static_cast<char>(std::strtol(host.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      parts.host += host[i];
    }
  }
  // Without a '?' the find returns npos, so the database runs to the end of the URL.
  parts.database = url.substr(slash + 1, url.find('?', slash) - slash - 1);
  return parts;
}

}  // namespace

std::string ClusterUrl() { return StoreSetting(); }

// With the decoded host /run/pg this gives /run/pg/.s.PGSQL.5432; the number in the file name is
// fixed here and never read from the URL.
std::string ClusterSocket() { return Parts(ClusterUrl()).host + "/.s.PGSQL.5432"; }

std::string ClusterUrlAt(int port) {
  UrlParts parts = Parts(ClusterUrl());
  // The user and the database are kept; the socket host and any query parameters are dropped.
  return "postgresql://" + parts.user + "@127.0.0.1:" + std::to_string(port) + "/" + parts.database;
}

PgProxy::PgProxy() : socket_(ClusterSocket()) {
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Listening before the thread starts fixes port_, so url() is valid as soon as construction
  // ends.
  listen();
  thread_ = std::thread([this] { run(); });
}

PgProxy::~PgProxy() {
  // The flag alone is seen only after poll's one-second timeout; the wake byte ends that wait at
  // once.
  stopping_ = true;
  char c = 0;
  if (write(wake_[1], &c, 1) != 1) {
  }
  thread_.join();
  // Closing after the join means no forwarding is in progress when the descriptors go.
  cut();
  close(wake_[0]);
  close(wake_[1]);
}

void PgProxy::listen() {
  // Every descriptor of the proxy is closed on exec: a server process a test starts must not
  // keep the proxy's port open after the proxy cuts it.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // port_ is 0 on the first call, so the kernel picks a port. restore() calls again with the port
  // it picked, and SO_REUSEADDR lets that bind succeed while closed connections still linger.
  address.sin_port = htons(static_cast<uint16_t>(port_));
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
    close(listener);
    throw std::runtime_error("the proxy cannot listen on port " + std::to_string(port_));
  }
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = listener;
}

void PgProxy::cut() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    for (const Pair& pair : pairs_) {
      // shutdown ends the connection for the peer even if another copy of the descriptor is still
      // open somewhere.
      shutdown(pair.client, SHUT_RDWR);
      close(pair.client);
      close(pair.server);
    }
    pairs_.clear();
  }
  char c = 0;
  // Wakes run(), whose current poll set still holds the descriptors that were just closed.
  if (write(wake_[1], &c, 1) != 1) {
  }
}

void PgProxy::restore() {
  listen();
  char c = 0;
  if (write(wake_[1], &c, 1) != 1) {
  }
}

void PgProxy::run() {
  char buffer[65536];
  // The watched set is rebuilt under the lock on each pass and polled without it, so cut() and
  // restore() can take the lock while run() waits.
  while (!stopping_) {
    std::vector<pollfd> watched{{wake_[0], POLLIN, 0}};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (listener_ >= 0) watched.push_back({listener_, POLLIN, 0});
      for (const Pair& pair : pairs_) {
        watched.push_back({pair.client, POLLIN, 0});
        watched.push_back({pair.server, POLLIN, 0});
      }
    }
    if (poll(watched.data(), watched.size(), 1000) <= 0) continue;
    if (watched[0].revents != 0) {
      if (read(wake_[0], buffer, sizeof buffer) < 0) {
      }
      // Any other readiness reported in this pass is left for the next poll.
      continue;  // the sets changed: poll them afresh
    }
    // The lock is held while data is forwarded, so cut() cannot close a pair in the middle of a
    // copy.
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 1; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      const int fd = watched[i].fd;
      if (fd == listener_) {
        int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un path{};
        path.sun_family = AF_UNIX;
        std::strncpy(path.sun_path, socket_.c_str(), sizeof path.sun_path - 1);
        // If the cluster socket refuses the connection, the client is closed at once and sees the
        // server as unreachable.
        if (connect(server, reinterpret_cast<sockaddr*>(&path), sizeof path) != 0) {
          close(client);
          close(server);
          continue;
        }
        pairs_.push_back({client, server});
        continue;
      }
      for (size_t p = 0; p < pairs_.size(); ++p) {
        // Copied by value, because the erase below would invalidate a reference.
        const Pair pair = pairs_[p];
        if (fd != pair.client && fd != pair.server) continue;
        const int to = fd == pair.client ? pair.server : pair.client;
        // Each ready descriptor gets one read, and the write loop handles partial writes. End of
        // file, a read error or a failed write ends the pair, and closing both sides passes that
        // end on to the other peer.
        ssize_t got = read(fd, buffer, sizeof buffer);
        bool ended = got <= 0;
        for (ssize_t sent = 0; !ended && sent < got;) {
          ssize_t wrote = write(to, buffer + sent, static_cast<size_t>(got - sent));
          if (wrote <= 0) ended = true;
          else sent += wrote;
        }
        if (ended) {
          close(pair.client);
          close(pair.server);
          pairs_.erase(pairs_.begin() + static_cast<long>(p));
        }
        // A descriptor belongs to only one pair, so the search stops at the match.
        break;
      }
    }
  }
}

}  // namespace omtest
