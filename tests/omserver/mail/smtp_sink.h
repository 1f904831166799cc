// A real mail server run by a test (smtp_sink.py on Debian's python3-aiosmtpd): it listens
// on a loopback port, takes every mail and keeps it as a file in a directory, where the test
// reads what arrived. Stopped (SIGTERM) when the test is done with it, and may be started
// again on the same port to play a mail server that was away for a while.
#ifndef OM_TESTS_OMSERVER_MAIL_SMTP_SINK_H
#define OM_TESTS_OMSERVER_MAIL_SMTP_SINK_H

#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace omtest {

// One mail as the sink took it; subject and body decoded by Python's own mail reader.
struct ReceivedMail {
  std::string from;
  std::vector<std::string> to;
  std::vector<std::pair<std::string, std::string>> headers;  // as they arrived, in order
  std::string subject, body, raw;

  // The values of every header field of this name (any letter case).
  std::vector<std::string> header(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [field, value] : headers) {
      if (field.size() == name.size() &&
          std::equal(field.begin(), field.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        values.push_back(value);
      }
    }
    return values;
  }
};

class SmtpSink {
 public:
  // Starts a sink that keeps its mails in `dir`, with smtp_sink.py's options (--login,
  // --refuse, --delay) on a free port, or on `port`.
  explicit SmtpSink(std::filesystem::path dir, std::vector<std::string> options = {}, int port = 0)
      : dir_(std::move(dir)), options_(std::move(options)) {
    std::filesystem::create_directories(dir_);
    start(port);
  }
  ~SmtpSink() { stop(); }
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  int port() const { return port_; }
  std::string url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }

  // Starts it again (on the port it had): a mail server back after a while.
  void start(int port = -1) {
    if (pid_ > 0) return;
    if (port < 0) port = port_;
    int out[2];
    if (pipe(out) != 0) return;
    std::vector<std::string> args = {OM_SMTP_PYTHON, OM_SMTP_SINK, dir_.string(), "--port", std::to_string(port)};
    args.insert(args.end(), options_.begin(), options_.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string line;
    pollfd wait{out[0], POLLIN, 0};
    char c;
    while (line.find('\n') == std::string::npos && poll(&wait, 1, 20000) > 0 && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    port_ = std::atoi(line.c_str());
  }

  // Stops it: a mail server that went away.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::vector<ReceivedMail> received() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<ReceivedMail> mails;
    for (const auto& file : files) {
      nlohmann::json record = nlohmann::json::parse(std::ifstream(file));
      ReceivedMail mail;
      mail.from = record["from"];
      mail.to = record["to"].get<std::vector<std::string>>();
      for (const auto& field : record["headers"]) mail.headers.emplace_back(field[0], field[1]);
      mail.subject = record["subject"];
      mail.body = record["body"];
      mail.raw = record["raw"];
      mails.push_back(std::move(mail));
    }
    return mails;
  }

  // What arrived once at least `count` mails have (or the time is up).
  std::vector<ReceivedMail> waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    std::vector<ReceivedMail> mails = received();
    while (mails.size() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      mails = received();
    }
    return mails;
  }

 private:
  std::filesystem::path dir_;
  std::vector<std::string> options_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace omtest

#endif
