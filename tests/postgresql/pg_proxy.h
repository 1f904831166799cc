// A loopback TCP port in front of the test cluster's socket, which a test can cut (every
// connection through it closed and new ones refused, as when the database server goes
// away) and restore (on the same port, as when it is back).
#ifndef OM_TESTS_POSTGRESQL_PG_PROXY_H
#define OM_TESTS_POSTGRESQL_PG_PROXY_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace omtest {

// The store URL the test runs with (OM_STORE); empty when there is none.
std::string ClusterUrl();
// The cluster's socket file, from the URL's socket directory.
std::string ClusterSocket();
// The cluster's URL through a loopback port: postgresql://USER@127.0.0.1:PORT/DB.
std::string ClusterUrlAt(int port);

class PgProxy {
 public:
  PgProxy();
  ~PgProxy();
  PgProxy(const PgProxy&) = delete;
  PgProxy& operator=(const PgProxy&) = delete;

  int port() const { return port_; }
  std::string url() const { return ClusterUrlAt(port_); }
  // Closes every connection through the proxy and refuses new ones.
  void cut();
  // Accepts connections on the same port again.
  void restore();

 private:
  void listen();
  void run();

  struct Pair {
    int client;
    int server;
  };
  std::string socket_;  // the cluster's, as the test started with it
  int port_ = 0;
  std::mutex mutex_;
  int listener_ = -1;
  std::vector<Pair> pairs_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace omtest

#endif
