// The bridge on its own, against a host of the test's making: the Windows build's probe DLL
// calls slots with the arguments whose passing must stay exact, faults, hangs and prints;
// files that are no plug-in DLL are refused by name; several requests run at once.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge_host.h"
#include "test_support.h"

namespace {

const std::string kProbeDir = OM_WIN32_BUILD_DIR "/tests/bridge/probe";
const std::string kProbe = kProbeDir + "/OMBridgeProbe.dll";

// A host that answers the probe's slot calls from fixed values and keeps what it was told.
struct FakeHost {
  HostApi api{};  // first, so a slot finds its host from the record's address
  std::string mode;
  // Starts as "unset" rather than empty, so a test can tell Respond given a null msgbase (nullopt)
  // from Respond never being called.
  std::optional<std::string> respondMsgbase = "unset";
  std::string respondText;
  std::string respondWord;
  int respondCount = 0;
  bool otherWasNull = false;
  // The probe reads its IsNew flag as byte 13 at the handle's address, and the handle is this
  // Session's address, so head must stay its first member.
  struct Session {
    uint8_t head[16] = {};
    std::string value;
  } session;
  // Holds each DbBindColumn (type, target) in call order, and counts the DbFetch calls so that
  // only the first one yields a row.
  struct Db {
    int fetched = 0;
    std::vector<std::pair<int32_t, void*>> bound;
  } db;

  // Only the slots set below are filled; the rest stay null from api{}, which is why the probe
  // reports "screen=none" for ScreenName.
  FakeHost() {
    // snprintf cuts a value to size less one: the probe's 8-byte buffer gets "abcdefg" from the
    // 12-letter "long". An unknown name returns -1 and leaves the buffer untouched, so "missing"
    // keeps "keep".
    api.GetVar = [](HostApi* api, int32_t, const char* name, char* buffer, int32_t size) -> int32_t {
      FakeHost& host = Of(api);
      std::string value;
      if (strcmp(name, "mode") == 0) {
        value = host.mode;
      } else if (strcmp(name, "long") == 0) {
        value = "abcdefghijkl";
      } else {
        return -1;
      }
      snprintf(buffer, static_cast<size_t>(size), "%s", value.c_str());
      return 0;
    };
    api.Respond = [](HostApi* api, const char* word, const char* msgbase, int32_t, const char* text, const char*,
                     int32_t) -> int32_t {
      FakeHost& host = Of(api);
      host.respondCount += 1;
      host.respondWord = word;
      host.respondMsgbase = msgbase == nullptr ? std::nullopt : std::optional<std::string>(msgbase);
      host.respondText = text == nullptr ? "(null)" : text;
      return 0;
    };
    api.OpenSession = [](HostApi* api, const char*, const char*) -> SessionHandle* {
      FakeHost& host = Of(api);
      host.session.head[SessionIsNewOffset] = 1;
      return reinterpret_cast<SessionHandle*>(&host.session);
    };
    api.SetSessionVar = [](SessionHandle* handle, const char*, const char* value) -> int32_t {
      reinterpret_cast<Session*>(handle)->value = value;
      return 0;
    };
    api.GetSessionVar = [](SessionHandle* handle, const char*, char* buffer, int32_t size) -> int32_t {
      snprintf(buffer, static_cast<size_t>(size), "%s", reinterpret_cast<Session*>(handle)->value.c_str());
      return 0;
    };
    // Any non-null handle gets `end` back, so close=1 comes from here. The expected bogus=-1 for a
    // handle the probe made up must therefore come from the bridge itself: it either refuses that
    // handle or passes it on as null.
    api.CloseSession = [](SessionHandle* handle, int32_t end) -> int32_t { return handle == nullptr ? -1 : end; };
    // Clears the error the probe preset to 99, so the report shows db=0.
    api.DbOpen = [](HostApi* api, int32_t, int32_t* error) -> DbHandle* {
      *error = 0;
      return reinterpret_cast<DbHandle*>(&Of(api).db);
    };
    api.DbSetTag = [](DbHandle*, const char*, int32_t, int32_t) -> int32_t { return 0; };
    api.DbSetQuery = [](DbHandle*, const char*) -> int32_t { return 0; };
    api.DbExecute = [](DbHandle*) -> int32_t { return 0; };
    api.DbNextResult = [](DbHandle*, int32_t* columns, int32_t* rows, int32_t) -> int32_t {
      *columns = 3;
      *rows = 1;
      return 0;
    };
    api.DbBindColumn = [](DbHandle* handle, int32_t type, int32_t, void* target) -> int32_t {
      reinterpret_cast<Db*>(handle)->bound.emplace_back(type, target);
      return 0;
    };
    // The first call writes 42, "row" and 'A' into the bound targets by column type and returns 0.
    // Later calls return -1 and write nothing, so the probe's second fetch must report the 11 and
    // "pre" it stored itself.
    api.DbFetch = [](DbHandle* handle) -> int32_t {
      Db& db = *reinterpret_cast<Db*>(handle);
      if (db.fetched++ > 0) return -1;  // one row only
      for (auto& [type, target] : db.bound) {
        if (type == DbColumnInt) {
          int32_t value = 42;
          memcpy(target, &value, 4);
        } else if (type == DbColumnText) {
          strcpy(static_cast<char*>(target), "row");
        } else {
          *static_cast<char*>(target) = 'A';
        }
      }
      return 0;
    };
    api.DbCloseCursor = [](DbHandle*) -> int32_t { return 0; };
    api.DbRelease = [](DbHandle*) -> int32_t { return 0; };
    // For pfid 7 this gives status 70 and key "key-7", and returns 1; the probe reports
    // "host=1:70,key-7".
    api.RegisterHost = [](HostApi*, HostRecord* record) -> int32_t {
      record->status = record->pfid * 10;
      snprintf(record->hostKey, sizeof record->hostKey, "key-%d", record->pfid);
      return 1;
    };
    api.QueryServerAccess = [](HostApi* api, const char*, int32_t* status, int32_t* other) -> int32_t {
      Of(api).otherWasNull = other == nullptr;
      *status = 2005;
      return 0;
    };
    api.FormatAddress = [](HostApi*, int32_t, int32_t port, char* buffer, int32_t size) -> int32_t {
      snprintf(buffer, static_cast<size_t>(size), "127.0.0.1:%d", port);
      return 0;
    };
    // Encode wraps the text in angle brackets and Decode strips the first and last character:
    // "plain" becomes "<plain>" and then "plain" again. Decode assumes a text at least two
    // characters long.
    api.EncodeText = [](HostApi*, const char* source, char* destination, int32_t size, const char*) -> int32_t {
      snprintf(destination, static_cast<size_t>(size), "<%s>", source);
      return 0;
    };
    api.DecodeText = [](HostApi*, char* text, const char*) -> int32_t {
      size_t length = strlen(text);
      memmove(text, text + 1, length - 2);
      text[length - 2] = '\0';
      return 0;
    };
  }

  static FakeHost& Of(HostApi* api) { return *reinterpret_cast<FakeHost*>(api); }
};

std::unique_ptr<ombridge::DllPlugin> Open(const std::string& path, ombridge::BridgeOptions options, std::string& error) {
  return ombridge::DllPlugin::open(path, options, error);
}

// Uses EXPECT_NE because a gtest ASSERT cannot return a value from a non-void function; each
// caller ASSERTs on the pointer it gets back. The answer limit defaults to 30 seconds.
std::unique_ptr<ombridge::DllPlugin> OpenProbe(int32_t answerMilliseconds = 30000) {
  ombridge::BridgeOptions options = ombridge::DefaultOptions(kProbe);
  options.bridgeProgram = OM_WIN32_BUILD_DIR "/bin/ombridge.exe";
  options.winePrefix = OM_WIN32_BUILD_DIR "/wine-prefix";
  options.answerMilliseconds = answerMilliseconds;
  std::string error;
  auto plugin = Open(kProbe, options, error);
  EXPECT_NE(plugin, nullptr) << error;
  return plugin;
}

// Runs one request of the probe's mode "wait" and checks that it was served.
void ExpectServed(ombridge::DllPlugin& plugin) {
  // Uses a fresh host each time, so respondText shows only this request's answer.
  FakeHost host;
  host.mode = "wait";
  std::string failure;
  EXPECT_EQ(plugin.body(&host.api, &failure), 0) << failure;
  EXPECT_EQ(host.respondText, "waited");
}

TEST(BridgeTest, SlotArgumentsPassExactly) {
  auto plugin = OpenProbe();
  ASSERT_NE(plugin, nullptr);
  FakeHost host;
  host.mode = "slots";
  std::string failure;
  ASSERT_EQ(plugin->body(&host.api, &failure), 0) << failure;
  EXPECT_EQ(host.respondText,
            "cut=0:abcdefg missing=-1:keep isNew=1 session=stored close=1 bogus=-1 "
            "db=0,3,1 fetch=0:42,row,A again=-1:11,pre,A host=1:70,key-7 access=0:2005 address=127.0.0.1 "
            "cipher=plain screen=none");
  // The probe passes a null msgbase; nullopt here, rather than "unset" or an empty text, shows the
  // null arrived as null.
  EXPECT_EQ(host.respondMsgbase, std::nullopt) << "a null text arrives as null";
  EXPECT_TRUE(host.otherWasNull) << "a null pointer arrives as null";
}

TEST(BridgeTest, GetPluginInfoFillsTheRecordOrRefusesNull) {
  auto plugin = OpenProbe();
  ASSERT_NE(plugin, nullptr);
  PluginInfo info;
  // The 0x5A fill makes any field getPluginInfo leaves unwritten show up. The %s in the probe's
  // version format arrives as "r".
  memset(&info, 0x5A, sizeof info);
  ASSERT_EQ(plugin->getPluginInfo(&info), 0);
  EXPECT_EQ(info.interfaceId, 73);
  EXPECT_STREQ(info.version, "9.9.9r(bridge probe)");
  EXPECT_EQ(plugin->getPluginInfo(nullptr), -1);
}

TEST(BridgeTest, AFaultEndsTheBridgeAndTheNextRequestGetsAFreshOne) {
  auto plugin = OpenProbe();
  ASSERT_NE(plugin, nullptr);
  FakeHost crash;
  crash.mode = "crash";
  std::string failure;
  EXPECT_EQ(plugin->body(&crash.api, &failure), ombridge::kBodyFailed);
  EXPECT_NE(failure.find("faulted in Body (exception 0xC0000005"), std::string::npos) << failure;
  // Nothing was answered, and processCount 0 shows the faulted bridge was not kept; ExpectServed
  // then needs a newly started one.
  EXPECT_EQ(crash.respondCount, 0);
  EXPECT_EQ(plugin->processCount(), 0u);

  ExpectServed(*plugin);
}

TEST(BridgeTest, ABridgeThatStopsAnsweringIsEndedAfterTheTimeLimit) {
  // A 1.5-second limit keeps the test short, since the probe's "hang" mode sleeps forever.
  auto plugin = OpenProbe(1500);
  ASSERT_NE(plugin, nullptr);
  FakeHost hang;
  hang.mode = "hang";
  std::string failure;
  EXPECT_EQ(plugin->body(&hang.api, &failure), ombridge::kBodyFailed);
  EXPECT_NE(failure.find("did not answer in time"), std::string::npos) << failure;
  EXPECT_EQ(plugin->processCount(), 0u);

  ExpectServed(*plugin);
}

// Ends the bridge processes this test started (the children of this process).
int KillOwnBridges() {
  int killed = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // In /proc/<pid>/stat the command name sits in parentheses and may itself contain ')' or
    // spaces, so the state and parent pid are parsed after the last ')'.
    size_t afterName = stat.rfind(')');
    if (afterName == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    // Every child of this test process is killed, not only bridges.
    if (sscanf(stat.c_str() + afterName + 1, " %c %d", &state, &parent) != 2 || parent != getpid()) continue;
    killed += kill(std::stoi(name), SIGKILL) == 0 ? 1 : 0;
  }
  return killed;
}

TEST(BridgeTest, AnIdleBridgeThatEndedIsReplacedWithoutFailingTheRequest) {
  auto plugin = OpenProbe();
  ASSERT_NE(plugin, nullptr);
  // Opening the plug-in leaves exactly one idle bridge running. Killing it and still being served,
  // with one process afterwards, shows the dead bridge was replaced.
  ASSERT_EQ(KillOwnBridges(), 1);
  ExpectServed(*plugin);
  EXPECT_EQ(plugin->processCount(), 1u);
}

TEST(BridgeTest, AWineProcessThatEndsBeforeAWordIsStartedAgain) {
  // The first start ends at once, as a Wine client that met its server on the way out.
  omtest::TempDir dir;
  std::string wine = (dir.path() / "flaky-wine").string();
  // The marker file lies next to the script in the temporary directory, so only the first start
  // fails and every later start execs the real wine.
  std::ofstream(wine) << "#!/bin/sh\n"
                         "if [ ! -e \"$0.tried\" ]; then touch \"$0.tried\"; exit 1; fi\n"
                         "exec wine \"$@\"\n";
  std::filesystem::permissions(wine, std::filesystem::perms::owner_all);
  // bridgeProgram and winePrefix are left to DefaultOptions here; the last test checks what it
  // derives.
  ombridge::BridgeOptions options = ombridge::DefaultOptions(kProbe);
  options.wine = wine;
  std::string error;
  auto plugin = Open(kProbe, options, error);
  ASSERT_NE(plugin, nullptr) << error;
  ExpectServed(*plugin);

  // A Wine that never starts is given up after a few tries, with the reason.
  options.wine = "/bin/false";
  EXPECT_EQ(Open(kProbe, options, error), nullptr);
  EXPECT_EQ(error, "cannot load plug-in " + kProbe + ": the bridge program did not start (the bridge process has ended)");
}

TEST(BridgeTest, WhatThePlugInPrintsNeverReachesTheHost) {
  auto plugin = OpenProbe();
  ASSERT_NE(plugin, nullptr);
  FakeHost host;
  host.mode = "print";
  std::string failure;
  ASSERT_EQ(plugin->body(&host.api, &failure), 0) << failure;
  EXPECT_EQ(host.respondText, "printed");
  // The stray stdout and stderr output turns into no extra reply and leaves the one real answer
  // intact.
  EXPECT_EQ(host.respondCount, 1);
}

TEST(BridgeTest, RequestsRunAtOnceInAsManyBridges) {
  auto plugin = OpenProbe();
  ASSERT_NE(plugin, nullptr);
  constexpr int kRequests = 3;
  // The vectors are sized before any thread starts and never grow, so each thread's element stays
  // where it is. Results start at -7 so a thread that never wrote shows up.
  std::vector<FakeHost> hosts(kRequests);
  std::vector<int32_t> results(kRequests, -7);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    hosts[i].mode = "wait";
    threads.emplace_back([&, i] { results[i] = plugin->body(&hosts[i].api); });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(results[i], 0) << i;
    EXPECT_EQ(hosts[i].respondText, "waited") << i;
  }
  // Each probe request sleeps 300 ms, so all three overlap; three processes afterwards means one
  // bridge per overlapping request, and none was dropped.
  EXPECT_EQ(plugin->processCount(), static_cast<size_t>(kRequests)) << "one bridge per request at once, kept";
}

TEST(BridgeTest, ABridgeHoldsNoneOfTheHostsFiles) {
  // A connection the host closes must close, though a bridge started while it was open.
  int connection[2];
  // The pipe is opened before the bridge starts. If the bridge inherited the write end, closing it
  // here would not bring end-of-file to the read end.
  ASSERT_EQ(pipe(connection), 0);  // inheritable, as a socket of a library may be
  auto plugin = OpenProbe();
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->processCount(), 1u);
  close(connection[1]);
  pollfd end{connection[0], POLLIN, 0};
  // poll reports the read end ready once every write end is closed, and read then returns 0 for
  // end-of-file.
  ASSERT_EQ(poll(&end, 1, 2000), 1) << "the bridge keeps the host's end open";
  char byte;
  EXPECT_EQ(read(connection[0], &byte, 1), 0);
  close(connection[0]);
}

TEST(BridgeTest, FilesThatAreNoPlugInDllAreRefusedByName) {
  omtest::TempDir dir;
  std::string text = (dir.path() / "Text.dll").string();
  std::ofstream(text) << "not a program";
  std::string program = (dir.path() / "Program.dll").string();
  std::filesystem::copy_file(OM_WIN32_BUILD_DIR "/bin/ombridge.exe", program);
  std::string elf = (dir.path() / "Elf.dll").string();
  // A copy of the host's own OMPrepare plug-in, named .dll, must be refused in the same way as a
  // text file.
  std::filesystem::copy_file(omtest::PluginPath("OMPrepare"), elf);
  struct Case {
    std::string path;
    std::string error;
  } const cases[] = {
      {text, "not a plug-in DLL: " + text + " is not a Windows DLL"},
      {elf, "not a plug-in DLL: " + elf + " is not a Windows DLL"},
      {program, "not a plug-in DLL: " + program + " is a Windows program, not a DLL"},
      {kProbeDir + "/OMBodyOnly.dll", "not a page plug-in: " + kProbeDir + "/OMBodyOnly.dll does not export GetPluginInfo"},
      {kProbeDir + "/OMInfoOnly.dll", "not a page plug-in: " + kProbeDir + "/OMInfoOnly.dll does not export Body"},
      {kProbeDir + "/OMNothing.dll", "cannot load plug-in " + kProbeDir + "/OMNothing.dll: the file cannot be read"},
  };
  // Each case is expected to fail to open, and its error to name the file and the reason exactly.
  for (const Case& c : cases) {
    ombridge::BridgeOptions options = ombridge::DefaultOptions(kProbe);
    options.bridgeProgram = OM_WIN32_BUILD_DIR "/bin/ombridge.exe";
    options.winePrefix = OM_WIN32_BUILD_DIR "/wine-prefix";
    std::string error;
    EXPECT_EQ(Open(c.path, options, error), nullptr) << c.path;
    EXPECT_EQ(error, c.error);
  }
}

TEST(BridgeTest, TheBridgeProgramIsFoundInTheWindowsBuild) {
  // Takes one DLL from the plug-ins directory and one from the probe directory, at different
  // depths, so the derived paths cannot depend on where the DLL lies in the build.
  for (const char* dll : {"/plugins/OMPrepare.dll", "/tests/bridge/probe/OMBridgeProbe.dll"}) {
    ombridge::BridgeOptions options = ombridge::DefaultOptions(OM_WIN32_BUILD_DIR + std::string(dll));
    EXPECT_EQ(options.bridgeProgram, OM_WIN32_BUILD_DIR "/bin/ombridge.exe") << dll;
    EXPECT_EQ(options.winePrefix, OM_WIN32_BUILD_DIR "/wine-prefix") << dll;
  }
}

}  // namespace
