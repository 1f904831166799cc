// An `omserver serve` process of a test: the five plug-ins, a free loopback port, its log in
// a file of the data directory. It inherits the test's environment (OM_STORE too), so on the
// PostgreSQL variants it serves from the test's cluster.
#ifndef OM_TESTS_SERVE_PROCESS_H
#define OM_TESTS_SERVE_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace omtest {

class ServeProcess {
 public:
  // Starts the server on `data` (with `extra` arguments after the usual ones) and waits (up
  // to 20 s) for the line that names its port; port() is 0 when it never came.
  explicit ServeProcess(const std::filesystem::path& data, const std::string& logName = "serve.log",
                        const std::vector<std::string>& extra = {}) {
    int out[2];
    if (pipe(out) != 0) return;
    const std::string logFile = (data / logName).string();
    std::vector<std::string> arguments = {"omserver", "serve", "--data", data.string(), "--listen", "127.0.0.1:0",
                                          "--plugins", OM_PLUGIN_DIR, "--threads", "2"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (log >= 0) dup2(log, 2);
      close(out[0]);
      execv(OM_SERVER_BIN, argv.data());
      _exit(127);
    }
    close(out[1]);
    // "Metrics on http://127.0.0.1:PORT/metrics ..." when asked for, then
    // "Serving the Orbitmere site on http://127.0.0.1:PORT/".
    std::string line;
    pollfd wait{out[0], POLLIN, 0};
    char c;
    while (poll(&wait, 1, 20000) > 0 && read(out[0], &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      size_t colon = line.rfind(':');
      int port = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
      if (line.rfind("Metrics on ", 0) == 0) {
        metricsPort_ = port;
      } else if (line.rfind("Serving ", 0) == 0) {
        port_ = port;
        break;
      }
      line.clear();
    }
    close(out[0]);
  }
  ~ServeProcess() { kill(SIGTERM); }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  int metricsPort() const { return metricsPort_; }
  // Sends the signal and waits for the process to end.
  void kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Sends the signal and goes on.
  void signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
  }
  // Waits up to `limit` for the process to end: its exit status (128 + the signal when a
  // signal ended it), or -1 when it is still running.
  int waitForExit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= until) return -1;
      usleep(10000);
    }
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int metricsPort_ = 0;
};

}  // namespace omtest

#endif
