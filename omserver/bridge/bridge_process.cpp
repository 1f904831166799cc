/*
 * Drives one bridge process over two pipes. CheckPortableExecutable and WindowsPath vet a plug-in
 * file and give its path on the Wine side. start spawns wine with the bridge program and the DLL's
 * Windows path, then waits for the bridge's first "loaded" frame, retrying a few times when the
 * bridge ends early. After that, send writes whole frames and receive reads length-prefixed frames
 * against a deadline. end closes the bridge's input and waits for it to exit, while kill signals
 * it first; both then reap it.
 */
#include "bridge_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

namespace ombridge {

namespace {

// Spawns tried in all when each bridge ends before sending its first frame.
constexpr int kStartAttempts = 3;

int64_t NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // A monotonic clock, so deadlines are not moved by changes to the wall clock.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Writes all bytes to a pipe. A bridge that has ended makes the write fail instead of
// raising SIGPIPE in the host: the signal is blocked on this thread for the write and a
// pending one is taken away afterwards.
bool WriteAll(int fd, const std::string& bytes) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    // A zero-byte write is treated as a failure too, so the loop cannot spin without making
    // progress.
    if (written <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(written);
  }
  if (!ok) {
    timespec zero{};
    // A zero timeout takes any SIGPIPE this write left pending without waiting, so restoring the
    // old mask does not deliver it.
    sigtimedwait(&pipeSignal, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

}  // namespace

// ---- The file: a 32-bit Windows DLL or nothing ----

std::string CheckPortableExecutable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot load plug-in " + path + ": the file cannot be read";
  unsigned char head[64] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  std::string notPlugin = "not a plug-in DLL: " + path;
  // A file shorter than the 64-byte header, or one without the MZ mark, is rejected before any
  // seek.
  if (in.gcount() != static_cast<std::streamsize>(sizeof head) || head[0] != 'M' || head[1] != 'Z') {
    return notPlugin + " is not a Windows DLL";
  }
  // The header field at 0x3C holds the offset of the PE signature.
  uint32_t peOffset = Reader(reinterpret_cast<const char*>(head + 0x3C), 4).u32();
  unsigned char pe[24] = {};
  in.seekg(peOffset);
  in.read(reinterpret_cast<char*>(pe), sizeof pe);
  // A seek past the end or a short read leaves the stream failed, which is reported like a missing
  // signature.
  if (!in || memcmp(pe, "PE\0\0", 4) != 0) return notPlugin + " is not a Windows DLL";
  // Both fields are little-endian: machine is at bytes 4–5 after the signature and characteristics
  // at bytes 22–23.
  uint32_t machine = pe[4] | pe[5] << 8;
  uint32_t characteristics = pe[22] | pe[23] << 8;
  if (machine != 0x14C) return notPlugin + " is not a 32-bit (i386) Windows DLL";
  if ((characteristics & 0x2000) == 0) return notPlugin + " is a Windows program, not a DLL";
  // An empty result means the file passed every check.
  return "";
}

// The path is made absolute, normalized and put on drive Z: with backslashes. For example,
// /opt/p/../a.dll becomes Z:\opt\a.dll.
std::string WindowsPath(const std::string& path) {
  std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
  std::string windows = "Z:";
  for (char c : absolute) windows += c == '/' ? '\\' : c;
  return windows;
}

// ---- One bridge process ----

std::unique_ptr<BridgeProcess> BridgeProcess::start(const BridgeOptions& options, const std::string& path,
                                                    const std::string& windowsPath, std::string& error) {
  std::unique_ptr<BridgeProcess> process;
  std::string frame;
  std::string why;
  // A Wine process that ends before a word of its own met a Wine server on its way out
  // (one that had no process left to serve): the next start gets a new server.
  for (int attempt = 1;; ++attempt) {
    process.reset(new BridgeProcess());
    if (!process->spawn(options, windowsPath, error)) {
      error = "cannot load plug-in " + path + ": " + error;
      return nullptr;
    }
    // The first frame must arrive within startMilliseconds. A bridge that ends first is retried,
    // and any other failure stops at once.
    if (process->receive(frame, options.startMilliseconds, why)) break;
    if (why != kBridgeEnded || attempt == kStartAttempts) {
      error = "cannot load plug-in " + path + ": the bridge program did not start (" + why + ")";
      return nullptr;
    }
    process->kill();
    // The waits grow with each attempt: 100 ms after the first, 200 ms after the second.
    usleep(100000 * attempt);
  }
  // The "loaded" frame is kind, protocol version, load outcome and a Windows error code, in that
  // order.
  Reader loaded(frame);
  uint32_t kind = loaded.u32();
  uint32_t version = loaded.u32();
  int32_t outcome = loaded.i32();
  uint32_t code = loaded.u32();
  if (!loaded.ok() || kind != kLoaded || version != kProtocolVersion) {
    error = "cannot load plug-in " + path + ": the bridge program speaks another protocol";
    return nullptr;
  }
  switch (outcome) {
    case kLoadOk:
      return process;
    case kLoadNoBody:
      error = "not a page plug-in: " + path + " does not export Body";
      return nullptr;
    case kLoadNoInfo:
      error = "not a page plug-in: " + path + " does not export GetPluginInfo";
      return nullptr;
    default:
      error = "cannot load plug-in " + path + ": Windows refused to load it (error " + std::to_string(code) + ")";
      return nullptr;
  }
}

bool BridgeProcess::send(Writer& message) { return WriteAll(toBridge_, message.finish()); }

bool BridgeProcess::receive(std::string& frame, int32_t milliseconds, std::string& why) {
  // One deadline covers the length and the body, so a frame cannot take twice the limit.
  int64_t deadline = NowMilliseconds() + milliseconds;
  char head[4];
  if (!readAll(head, 4, deadline, why)) return false;
  uint32_t length = Reader(head, 4).u32();
  // The bound is checked before the resize, so a damaged length never causes a huge allocation.
  if (length < 4 || length > kMostFrameBytes) {
    why = "the bridge sent a damaged message";
    return false;
  }
  frame.resize(length);
  return readAll(frame.data(), length, deadline, why);
}

void BridgeProcess::end() {
  // A pid of zero or less means the bridge was never spawned or was already reaped, so end and
  // kill can be called again safely.
  if (pid_ <= 0) return;
  // Closing the bridge's input lets it see end of input and exit by itself; reap then waits up to
  // five seconds.
  closeInput();
  reap(true);
}

void BridgeProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  closeInput();
  reap(false);
}

void BridgeProcess::closeInput() {
  if (toBridge_ >= 0) close(toBridge_);
  toBridge_ = -1;
}

bool BridgeProcess::spawn(const BridgeOptions& options, const std::string& windowsPath, std::string& error) {
  int input[2], output[2];
  // Close-on-exec keeps these pipe ends out of processes spawned by other threads. The dup2 onto 0
  // and 1 in the child gives copies without that flag.
  if (pipe2(input, O_CLOEXEC) != 0) {
    error = std::string("no pipe: ") + strerror(errno);
    return false;
  }
  if (pipe2(output, O_CLOEXEC) != 0) {
    error = std::string("no pipe: ") + strerror(errno);
    close(input[0]);
    close(input[1]);
    return false;
  }
  // Wine's diagnostics and whatever the plug-in prints go to a log in the prefix, never
  // into a reply.
  std::string logPath = options.winePrefix + "/bridge-errors.log";
  int diagnostics = open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // When neither file opens, no dup2 is added and the bridge keeps the host's standard error.
  if (diagnostics < 0) diagnostics = open("/dev/null", O_WRONLY | O_CLOEXEC);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  if (diagnostics >= 0) posix_spawn_file_actions_adddup2(&actions, diagnostics, 2);
  // Nothing else of the host's: a connection or listening socket a bridge inherited would
  // stay open for as long as the bridge lives.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The host's environment is copied without the three Wine variables so that the values set below
  // are the only ones.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (text.rfind("WINEPREFIX=", 0) == 0 || text.rfind("WINEDEBUG=", 0) == 0 ||
        text.rfind("WINEDLLOVERRIDES=", 0) == 0) {
      continue;
    }
    environment.push_back(text);
  }
  environment.push_back("WINEPREFIX=" + options.winePrefix);
  environment.push_back("WINEDEBUG=-all");
  environment.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
  std::vector<char*> envp;
  for (std::string& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  // These are copies because argv needs non-const char pointers.
  std::string wine = options.wine, program = options.bridgeProgram, dll = windowsPath;
  char* argv[] = {wine.data(), program.data(), dll.data(), nullptr};

  pid_t pid = 0;
  // posix_spawnp looks up wine on PATH and returns an error number rather than setting errno.
  int spawned = posix_spawnp(&pid, wine.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends so that reading sees end of file once the bridge exits.
  close(input[0]);
  close(output[1]);
  if (diagnostics >= 0) close(diagnostics);
  if (spawned != 0) {
    close(input[1]);
    close(output[0]);
    error = "cannot start " + options.wine + ": " + strerror(spawned);
    return false;
  }
  pid_ = pid;
  toBridge_ = input[1];
  fromBridge_ = output[0];
  return true;
}

bool BridgeProcess::readAll(char* out, size_t length, int64_t deadline, std::string& why) {
  size_t done = 0;
  while (done < length) {
    if (fromBridge_ < 0) {
      why = kBridgeEnded;
      return false;
    }
    int64_t left = deadline - NowMilliseconds();
    if (left <= 0) {
      why = "the bridge did not answer in time";
      return false;
    }
    pollfd ready{fromBridge_, POLLIN, 0};
    // Each wait is capped at 60 seconds. The loop then works out the remaining time again and
    // reports the timeout itself.
    int polled = poll(&ready, 1, static_cast<int>(left > 60000 ? 60000 : left));
    if (polled < 0 && errno == EINTR) continue;
    // A poll that timed out or failed returns to the deadline check rather than to a read.
    if (polled <= 0) continue;
    ssize_t got = read(fromBridge_, out + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes means the bridge closed its output. The descriptor is closed so later reads fail
    // at once with kBridgeEnded.
    if (got <= 0) {
      why = kBridgeEnded;
      close(fromBridge_);
      fromBridge_ = -1;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

void BridgeProcess::reap(bool patient) {
  if (fromBridge_ >= 0) close(fromBridge_);
  fromBridge_ = -1;
  int status = 0;
  // A bridge that was let go exits within moments; one that does not is killed.
  int64_t deadline = NowMilliseconds() + (patient ? 5000 : 0);
  // waitpid returns 0 while the child is running. An exit or an error ends the loop, and the
  // bridge is checked every 2 ms.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (NowMilliseconds() >= deadline) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(2000);
  }
  pid_ = -1;
}

}  // namespace ombridge
