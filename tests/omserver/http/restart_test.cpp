// `omserver serve` killed outright in the middle of a conversation: after a restart on the
// same data directory the conversation goes on where it was, and every SQLite file of the
// data directory is intact.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <httplib.h>

#include "test_support.h"

namespace {

// One `omserver serve` process on a free loopback port, its request log in the data directory.
class ServeProcess {
 public:
  explicit ServeProcess(const std::filesystem::path& data) {
    int out[2];
    if (pipe(out) != 0) return;
    std::string dataDir = data.string();
    std::string logFile = (data / "serve.log").string();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (log >= 0) dup2(log, 2);
      close(out[0]);
      execl(OM_SERVER_BIN, "omserver", "serve", "--data", dataDir.c_str(), "--listen", "127.0.0.1:0", "--plugins",
            OM_PLUGIN_DIR, "--threads", "2", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    // "Serving the Orbitmere site on http://127.0.0.1:PORT/"
    std::string line;
    pollfd wait{out[0], POLLIN, 0};
    char c;
    while (line.find('\n') == std::string::npos && poll(&wait, 1, 20000) > 0 && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    size_t colon = line.rfind(':');
    if (colon != std::string::npos) port_ = std::atoi(line.c_str() + colon + 1);
  }
  ~ServeProcess() { kill(SIGTERM); }

  int port() const { return port_; }
  void kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

std::string IntegrityOf(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  std::string result = "(cannot open)";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK && sqlite3_step(check) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    }
    sqlite3_finalize(check);
  }
  sqlite3_close(db);
  return result;
}

TEST(ServeRestartTest, AServerKilledInAConversationContinuesItAfterARestartWithIntactFiles) {
  omtest::TempDir data;
  auto init = omtest::RunOmserver("init-db --demo --data " + data.path().string());
  ASSERT_EQ(init.status, 0) << init.err;
  const std::string login = "OMV=1001; OMI=1; OMD=1; CHAR=Fox";

  std::string session;
  {
    ServeProcess first(data.path());
    ASSERT_GT(first.port(), 0) << "the server did not say where it listens";
    httplib::Client client("127.0.0.1", first.port());
    client.set_read_timeout(10, 0);
    auto relay = client.Get(
        "/OMAccount?action=GetInfo&success=/account-info.html&failure=/f.htm&msgbase=/msgbase.html&relay=/relay.html",
        {{"Cookie", login}});
    ASSERT_TRUE(relay);
    ASSERT_EQ(relay->status, 200);
    auto range = relay->headers.equal_range("Set-Cookie");
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second.rfind("OMACCOUNTSESSIONTAG=", 0) == 0) session = it->second.substr(20, it->second.find(';') - 20);
    }
    ASSERT_FALSE(session.empty()) << relay->body;
    first.kill(SIGKILL);
  }

  ServeProcess second(data.path());
  ASSERT_GT(second.port(), 0);
  httplib::Client client("127.0.0.1", second.port());
  client.set_read_timeout(10, 0);
  auto work = client.Get("/OMAccount", {{"Cookie", login + "; OMACCOUNTSESSIONTAG=" + session}});
  ASSERT_TRUE(work);
  EXPECT_EQ(work->status, 302) << work->body;
  EXPECT_EQ(work->get_header_value("Location"), "/account-info.html") << "the second step of the conversation";
  second.kill(SIGTERM);

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
    if (entry.path().extension() == ".sqlite") files.push_back(entry.path());
  }
  EXPECT_GE(files.size(), 6u) << "host.sqlite and the five databases";
  for (const auto& file : files) EXPECT_EQ(IntegrityOf(file), "ok") << file;
}

}  // namespace
