/*
 * Runs a 32-bit Windows page plug-in DLL in bridge processes started through Wine and carries its
 * calls over a pair of pipes. DllPlugin::open checks the file's PE header and starts a first
 * bridge. After that, take hands out an idle bridge or starts a new one, and giveBack keeps at
 * most mostIdle of them and lets the rest end. For each Body, the host sends the slot mask and
 * request fields, then BodyRun serves every kSlotCall frame by calling the host's slot until
 * kBodyDone or a fault arrives. Host handles cross as small ids, and column buffers stay
 * host-owned until the request ends.
 */
#include "bridge_host.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "protocol.h"

// The host's own environment, copied into each bridge's environment with the Wine variables
// replaced.
extern char** environ;

namespace ombridge {

namespace {

// Compared by value in start and body: only this reason allows a retry, so the text must stay
// identical everywhere it is set.
constexpr char kBridgeEnded[] = "the bridge process has ended";
// The first spawn plus at most two more, tried only when the bridge ends before sending its first
// frame.
constexpr int kStartAttempts = 3;

// ---- The file: a 32-bit Windows DLL or nothing ----

std::string CheckPortableExecutable(const std::string& path) {
  // Returns an empty string for a 32-bit DLL, else the message open passes on. It reads only the
  // 64-byte DOS header and 24 bytes at the PE offset.
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot load plug-in " + path + ": the file cannot be read";
  unsigned char head[64] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  std::string notPlugin = "not a plug-in DLL: " + path;
  // A file shorter than 64 bytes, or one without the "MZ" mark, is refused before any seek.
  if (in.gcount() != static_cast<std::streamsize>(sizeof head) || head[0] != 'M' || head[1] != 'Z') {
    return notPlugin + " is not a Windows DLL";
  }
  // Offset 0x3C of the DOS header holds the file offset of the "PE\0\0" signature.
  uint32_t peOffset = Reader(reinterpret_cast<const char*>(head + 0x3C), 4).u32();
  unsigned char pe[24] = {};
  in.seekg(peOffset);
  in.read(reinterpret_cast<char*>(pe), sizeof pe);
  // A seek past the end leaves the read failing, so a truncated file also lands here.
  if (!in || memcmp(pe, "PE\0\0", 4) != 0) return notPlugin + " is not a Windows DLL";
  // The COFF fields after the 4-byte signature are little-endian: machine at bytes 4-5 and
  // characteristics at 22-23.
  uint32_t machine = pe[4] | pe[5] << 8;
  uint32_t characteristics = pe[22] | pe[23] << 8;
  // 0x14C is the i386 machine value, and bit 0x2000 of the characteristics marks a DLL.
  if (machine != 0x14C) return notPlugin + " is not a 32-bit (i386) Windows DLL";
  if ((characteristics & 0x2000) == 0) return notPlugin + " is a Windows program, not a DLL";
  return "";
}

// The path under which the Windows side finds a file of this machine: drive Z: is the root.
std::string WindowsPath(const std::string& path) {
  // For example, "plugins/a.dll" read in /srv becomes "Z:\srv\plugins\a.dll".
  std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
  std::string windows = "Z:";
  for (char c : absolute) windows += c == '/' ? '\\' : c;
  return windows;
}

int64_t NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The monotonic clock keeps deadlines steady when the wall clock is set.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Writes all bytes to a pipe. A bridge that has ended makes the write fail instead of
// raising SIGPIPE in the host: the signal is blocked on this thread for the write and a
// pending one is taken away afterwards.
bool WriteAll(int fd, const std::string& bytes) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // The previous mask is saved so it can be restored exactly at the end.
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure as well, so the loop cannot spin.
    if (written <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(written);
  }
  if (!ok) {
    timespec zero{};
    // A zero timeout takes away a SIGPIPE left pending by the failed write, so it is not delivered
    // once the mask is restored.
    sigtimedwait(&pipeSignal, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

}  // namespace

// ---- One bridge process ----

class BridgeProcess {
 public:
  // Destruction lets the bridge go gracefully, waiting up to five seconds before killing it.
  ~BridgeProcess() { end(); }

  // Starts the bridge for the DLL and waits for its kLoaded message.
  static std::unique_ptr<BridgeProcess> start(const BridgeOptions& options, const std::string& path,
                                              const std::string& windowsPath, std::string& error) {
    std::unique_ptr<BridgeProcess> process;
    std::string frame;
    std::string why;
    // A Wine process that ends before a word of its own met a Wine server on its way out
    // (one that had no process left to serve): the next start gets a new server.
    for (int attempt = 1;; ++attempt) {
      // Each attempt gets a fresh object; reset destroys the previous one, and kill has already
      // reaped it.
      process.reset(new BridgeProcess());
      if (!process->spawn(options, windowsPath, error)) {
        error = "cannot load plug-in " + path + ": " + error;
        return nullptr;
      }
      // The first frame must arrive within startMilliseconds, which is separate from the
      // per-answer limit.
      if (process->receive(frame, options.startMilliseconds, why)) break;
      // A timeout or a damaged frame fails at once; only an early end is retried, up to
      // kStartAttempts.
      if (why != kBridgeEnded || attempt == kStartAttempts) {
        error = "cannot load plug-in " + path + ": the bridge program did not start (" + why + ")";
        return nullptr;
      }
      process->kill();
      // Waits 100 ms after the first failure and 200 ms after the second before starting again.
      usleep(100000 * attempt);
    }
    // The kLoaded frame holds kind, protocol version, load outcome and a Windows error code, in
    // that order.
    Reader loaded(frame);
    uint32_t kind = loaded.u32();
    uint32_t version = loaded.u32();
    int32_t outcome = loaded.i32();
    uint32_t code = loaded.u32();
    // A frame too short for these four fields leaves the reader not ok and is treated as another
    // protocol.
    if (!loaded.ok() || kind != kLoaded || version != kProtocolVersion) {
      error = "cannot load plug-in " + path + ": the bridge program speaks another protocol";
      return nullptr;
    }
    // Only kLoadOk keeps the process; every other outcome drops it, and its destructor ends it.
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

  // False when the bridge has gone; WriteAll keeps that from raising SIGPIPE.
  bool send(Writer& message) { return WriteAll(toBridge_, message.finish()); }

  // The next frame, within milliseconds. False with the reason when the bridge ended, sent
  // no frame, or took longer.
  bool receive(std::string& frame, int32_t milliseconds, std::string& why) {
    // A single deadline covers both the length and the body, so a bridge that sends bytes slowly
    // still runs out of time.
    int64_t deadline = NowMilliseconds() + milliseconds;
    char head[4];
    if (!readAll(head, 4, deadline, why)) return false;
    uint32_t length = Reader(head, 4).u32();
    // The length is checked before resize, so a damaged header cannot make the host allocate more
    // than kMostFrameBytes.
    if (length < 4 || length > kMostFrameBytes) {
      why = "the bridge sent a damaged message";
      return false;
    }
    frame.resize(length);
    return readAll(frame.data(), length, deadline, why);
  }

  // Lets the bridge go: it unloads the DLL and ends; one that lingers is killed. Its end
  // is its exit, not the end of its output, which a Wine process it started may hold.
  void end() {
    // pid_ is -1 before a spawn and after a reap, so end and kill can both be called more than
    // once.
    if (pid_ <= 0) return;
    // Closing the bridge's input is its signal to unload the DLL and exit.
    closeInput();
    reap(true);
  }

  // Ends a bridge that failed at once.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    closeInput();
    reap(false);
  }

  void closeInput() {
    // Used on its own to tell a bridge to end without waiting; the object's later destruction does
    // the reaping.
    if (toBridge_ >= 0) close(toBridge_);
    toBridge_ = -1;
  }

 private:
  BridgeProcess() = default;

  bool spawn(const BridgeOptions& options, const std::string& windowsPath, std::string& error) {
    int input[2], output[2];
    // O_CLOEXEC keeps these pipes out of other children; the dup2 onto fds 0 and 1 gives the
    // bridge copies without that flag.
    if (pipe2(input, O_CLOEXEC) != 0) {
      error = std::string("no pipe: ") + strerror(errno);
      return false;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
      error = std::string("no pipe: ") + strerror(errno);
      // The first pipe is closed when the second cannot be made, so nothing leaks.
      close(input[0]);
      close(input[1]);
      return false;
    }
    // Wine's diagnostics and whatever the plug-in prints go to a log in the prefix, never
    // into a reply.
    std::string logPath = options.winePrefix + "/bridge-errors.log";
    // Appends from every bridge to one log. If that log cannot be opened, /dev/null is used, and
    // if that also fails, fd 2 stays as the host's stderr.
    int diagnostics = open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (diagnostics < 0) diagnostics = open("/dev/null", O_WRONLY | O_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The bridge reads the host's frames on stdin and writes its own frames to stdout.
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    if (diagnostics >= 0) posix_spawn_file_actions_adddup2(&actions, diagnostics, 2);
    // Nothing else of the host's: a connection or listening socket a bridge inherited would
    // stay open for as long as the bridge lives.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The three Wine variables are left out of the copy so the values set below are the only ones
    // the bridge sees.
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
    // An empty override value disables the listed DLLs, here mscoree and mshtml.
    environment.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    std::vector<char*> envp;
    // envp points into environment, which must live until posix_spawnp returns.
    for (std::string& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    // Copies are made because argv needs non-const char pointers.
    std::string wine = options.wine, program = options.bridgeProgram, dll = windowsPath;
    char* argv[] = {wine.data(), program.data(), dll.data(), nullptr};

    pid_t pid = 0;
    // Searches PATH for wine and returns an error number instead of setting errno, so that number
    // goes to strerror.
    int spawned = posix_spawnp(&pid, wine.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's pipe ends, so its reads see end of output once no other process
    // holds the write end.
    close(input[0]);
    close(output[1]);
    if (diagnostics >= 0) close(diagnostics);
    if (spawned != 0) {
      close(input[1]);
      close(output[0]);
      error = "cannot start " + options.wine + ": " + strerror(spawned);
      return false;
    }
    // The fields are set only after a successful spawn, so a failed spawn leaves the object with
    // nothing to end.
    pid_ = pid;
    toBridge_ = input[1];
    fromBridge_ = output[0];
    return true;
  }

  // Reads exactly length bytes or fails with a reason. A zero-byte read also closes fromBridge_,
  // so every later read fails at once with kBridgeEnded.
  bool readAll(char* out, size_t length, int64_t deadline, std::string& why) {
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
      // Each poll waits at most 60 s, the most one int wait is given here; a later round checks
      // the deadline again.
      int polled = poll(&ready, 1, static_cast<int>(left > 60000 ? 60000 : left));
      if (polled < 0 && errno == EINTR) continue;
      // A poll timeout goes back to the deadline check above.
      if (polled <= 0) continue;
      ssize_t got = read(fromBridge_, out + done, length - done);
      if (got < 0 && errno == EINTR) continue;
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

  void reap(bool patient) {
    // The output is closed first, so a bridge blocked writing to the host gets an error instead of
    // hanging.
    if (fromBridge_ >= 0) close(fromBridge_);
    fromBridge_ = -1;
    int status = 0;
    // A bridge that was let go exits within moments; one that does not is killed.
    int64_t deadline = NowMilliseconds() + (patient ? 5000 : 0);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (NowMilliseconds() >= deadline) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      // Checks again every 2 ms until the process exits or the deadline passes.
      usleep(2000);
    }
    // Marks the process as reaped, so end and kill do nothing afterwards.
    pid_ = -1;
  }

  // pid_ is -1 when no process is running; toBridge_ is the write end of the bridge's stdin and
  // fromBridge_ the read end of its stdout.
  pid_t pid_ = -1;
  int toBridge_ = -1;
  int fromBridge_ = -1;
};

// ---- Serving the slot calls of one Body ----

namespace {

// The host's side of one Body call: the handles the host lent, under the ids the bridge
// knows them by, and the buffers lent to bound columns.
class BodyRun {
 public:
  // One BodyRun is made per attempt in body, so handle ids and buffers belong to a single
  // conversation.
  explicit BodyRun(HostApi* api) : api_(api) {}

  // Serves one kSlotCall: calls the host's slot and writes the answer. False when the call
  // is damaged or names a slot the host does not offer.
  bool serve(Reader& call, Writer& answer) {
    // The slot number is the word index in HostApi; a word that is null in this api is refused
    // before its arguments are read.
    uint32_t slot = call.u32();
    if (!offers(slot)) return false;
    switch (slot) {
      // Each case reads the arguments in the order the bridge wrote them, then calls the host;
      // finish refuses the call if any byte is left over.
      case kRandomRange: {
        int32_t low = call.i32(), high = call.i32();
        return finish(call, answer, api_->RandomRange(api_, low, high));
      }
      case kScreenName: {
        Text name(call);
        return finish(call, answer, api_->ScreenName(api_, name));
      }
      case kGetHostNumber:
        return finish(call, answer, api_->GetHostNumber(api_));
      case kNoteFailure:
        return finish(call, answer, api_->NoteFailure(api_));
      case kFormatAddress: {
        int32_t address = call.i32(), port = call.i32();
        // The plug-in's buffer text is copied into a host buffer of the lent size, and the host's
        // result is sent back with the answer.
        Buffer buffer(call);
        return finish(call, answer, api_->FormatAddress(api_, address, port, buffer, buffer.size), &buffer);
      }
      case kDecodeText: {
        Buffer text(call);
        Text key(call);
        return finish(call, answer, api_->DecodeText(api_, text, key), &text);
      }
      case kWriteText: {
        int32_t one = call.i32();
        Text text(call);
        return finish(call, answer, api_->WriteText(api_, one, text));
      }
      case kRedirect: {
        Text word(call), url(call);
        int32_t zero = call.i32();
        return finish(call, answer, api_->Redirect(api_, word, url, zero));
      }
      case kRespond: {
        Text word(call), msgbase(call);
        int32_t code = call.i32();
        Text text(call), target(call);
        int32_t delay = call.i32();
        return finish(call, answer, api_->Respond(api_, word, msgbase, code, text, target, delay));
      }
      case kSetVar: {
        int32_t scope = call.i32();
        Text name(call), value(call);
        return finish(call, answer, api_->SetVar(api_, scope, name, value));
      }
      case kGetVar: {
        int32_t scope = call.i32();
        Text name(call);
        Buffer buffer(call);
        return finish(call, answer, api_->GetVar(api_, scope, name, buffer, buffer.size), &buffer);
      }
      case kOpenKeyedSession: {
        Text tag(call), key(call);
        int32_t two = call.i32();
        OutInt status(call);
        // Cases that write their own answer check the reader before calling the host, since finish
        // does not check for them.
        if (!call.ok()) return false;
        SessionHandle* session = api_->OpenKeyedSession(api_, tag, key, two, status);
        // Writes the session id and its is-new flag, then the status.
        answerSession(answer, session);
        answer.intOut(status);
        return true;
      }
      case kSetKeyedSessionOption: {
        SessionHandle* session = sessionOf(call.u32());
        int32_t option = call.i32(), value = call.i32();
        return finish(call, answer, api_->SetKeyedSessionOption(session, option, value));
      }
      case kCloseKeyedSession: {
        SessionHandle* session = sessionOf(call.u32());
        int32_t zero = call.i32();
        return finish(call, answer, api_->CloseKeyedSession(session, zero));
      }
      case kOpenSession: {
        Text tag(call), cookieName(call);
        if (!call.ok()) return false;
        answerSession(answer, api_->OpenSession(api_, tag, cookieName));
        return true;
      }
      case kSetSessionOption: {
        SessionHandle* session = sessionOf(call.u32());
        int32_t option = call.i32(), value = call.i32();
        return finish(call, answer, api_->SetSessionOption(session, option, value));
      }
      case kCloseSession: {
        SessionHandle* session = sessionOf(call.u32());
        int32_t end = call.i32();
        return finish(call, answer, api_->CloseSession(session, end));
      }
      case kGetSessionVar: {
        SessionHandle* session = sessionOf(call.u32());
        Text name(call);
        Buffer buffer(call);
        return finish(call, answer, api_->GetSessionVar(session, name, buffer, buffer.size), &buffer);
      }
      case kSetSessionVar: {
        SessionHandle* session = sessionOf(call.u32());
        Text name(call), value(call);
        return finish(call, answer, api_->SetSessionVar(session, name, value));
      }
      case kDbOpen: {
        int32_t database = call.i32();
        OutInt error(call);
        if (!call.ok()) return false;
        DbHandle* db = api_->DbOpen(api_, database, error);
        // A null handle goes back as id 0, and a new handle gets the next id.
        answer.u32(db == nullptr ? 0 : idOf(db));
        answer.intOut(error);
        return true;
      }
      case kDbRelease: {
        // An unknown id becomes a null handle, which is passed to the host as null.
        Database* db = databaseOf(call.u32());
        // Releasing a connection retires its column buffers before the host call.
        if (db != nullptr) db->forgetBindings();
        return finish(call, answer, api_->DbRelease(handleOf(db)));
      }
      case kDbSetTag: {
        Database* db = databaseOf(call.u32());
        Text tag(call);
        int32_t one = call.i32(), zero = call.i32();
        // A new tag starts a new statement, so the earlier bindings are retired.
        if (db != nullptr) db->forgetBindings();
        return finish(call, answer, api_->DbSetTag(handleOf(db), tag, one, zero));
      }
      case kDbSetQuery: {
        Database* db = databaseOf(call.u32());
        Text sql(call);
        return finish(call, answer, api_->DbSetQuery(handleOf(db), sql));
      }
      case kDbExecute: {
        Database* db = databaseOf(call.u32());
        return finish(call, answer, api_->DbExecute(handleOf(db)));
      }
      case kDbNextResult: {
        Database* db = databaseOf(call.u32());
        OutInt out1(call), out2(call);
        int32_t zero = call.i32();
        if (!call.ok()) return false;
        // Bindings belong to one result, so moving to the next result retires them first.
        if (db != nullptr) db->forgetBindings();
        answer.i32(api_->DbNextResult(handleOf(db), out1, out2, zero));
        answer.intOut(out1);
        answer.intOut(out2);
        return true;
      }
      case kDbBindColumn: {
        Database* db = databaseOf(call.u32());
        int32_t type = call.i32(), size = call.i32();
        bool hasTarget = call.u32() != 0;
        if (!call.ok()) return false;
        std::unique_ptr<char[]> target;
        // The buffer is zeroed and one byte larger than the lent size; it stays host-owned, so the
        // host writes into memory that outlives this call.
        if (hasTarget) target.reset(new char[LentBytes(size) + 1]());
        int32_t result = api_->DbBindColumn(handleOf(db), type, LentSize(size), target.get());
        // A successful bind joins the ordered bindings; a refused one goes to retired, since the
        // host may still hold the pointer.
        if (db != nullptr && target) db->bind(result >= 0, type, size, std::move(target));
        answer.i32(result);
        return true;
      }
      case kDbFetch: {
        Database* db = databaseOf(call.u32());
        uint32_t count = call.u32();
        // The call carries one column per host-side binding, so with two bound columns the count
        // must be 2. Each column's plug-in contents are copied in before the fetch, and the
        // fetched contents are sent back after it.
        if (count != (db == nullptr ? 0 : db->bindings.size())) return false;
        if (db != nullptr) {
          for (Binding& binding : db->bindings) call.column(binding.type, LentSize(binding.size), binding.target.get());
        }
        if (!call.ok() || !call.atEnd()) return false;
        answer.i32(api_->DbFetch(handleOf(db)));
        if (db != nullptr) {
          for (Binding& binding : db->bindings) answer.column(binding.type, LentSize(binding.size), binding.target.get());
        }
        return true;
      }
      case kDbCloseCursor: {
        Database* db = databaseOf(call.u32());
        if (db != nullptr) db->forgetBindings();
        return finish(call, answer, api_->DbCloseCursor(handleOf(db)));
      }
      case kSendMail: {
        Text to(call), subject(call), body(call);
        return finish(call, answer, api_->SendMail(api_, to, subject, body));
      }
      case kGetServerRecord:
        // Fixed-size record slots share record<>, which copies the record in and out whole.
        return record<ServerRecord>(call, answer, [&](ServerRecord* r) { return api_->GetServerRecord(api_, r); });
      case kQueueEnter: {
        Buffer ticket(call);
        return finish(call, answer, api_->QueueEnter(api_, ticket, ticket.size), &ticket);
      }
      case kQueuePoll: {
        Text ticket(call);
        int32_t serverId = call.i32();
        OutInt state(call), position(call), third(call);
        if (!call.ok()) return false;
        answer.i32(api_->QueuePoll(api_, ticket, serverId, state, position, third));
        answer.intOut(state);
        answer.intOut(position);
        answer.intOut(third);
        return true;
      }
      case kQueueCancel: {
        Text ticket(call);
        int32_t serverId = call.i32();
        return finish(call, answer, api_->QueueCancel(api_, ticket, serverId));
      }
      case kIsDbOffline:
        return finish(call, answer, api_->IsDbOffline(api_));
      case kLogEvent: {
        int32_t accountId = call.i32(), characterId = call.i32();
        Text tag(call), detail(call);
        return finish(call, answer, api_->LogEvent(api_, accountId, characterId, tag, detail));
      }
      case kRegisterHost:
        return record<HostRecord>(call, answer, [&](HostRecord* r) { return api_->RegisterHost(api_, r); });
      case kQueryServerAccess: {
        Text text(call);
        OutInt status(call), other(call);
        if (!call.ok()) return false;
        answer.i32(api_->QueryServerAccess(api_, text, status, other));
        answer.intOut(status);
        answer.intOut(other);
        return true;
      }
      case kPostEventRecord:
        return record<EventRecord>(call, answer, [&](EventRecord* r) { return api_->PostEventRecord(api_, r); });
      case kQueryAccountRecord:
        return record<JoinTicketRequest>(call, answer,
                                         [&](JoinTicketRequest* r) { return api_->QueryAccountRecord(api_, r); });
      case kSetAccountCodes:
        return record<CodeList>(call, answer, [&](CodeList* r) { return api_->SetAccountCodes(api_, r); });
      case kQueryProductRecord:
        return record<ProductRecord>(call, answer, [&](ProductRecord* r) { return api_->QueryProductRecord(api_, r); });
      case kEncodeText: {
        Text source(call);
        Buffer destination(call);
        Text key(call);
        return finish(call, answer, api_->EncodeText(api_, source, destination, destination.size, key), &destination);
      }
      case kGetFeatureSwitch: {
        int32_t feature = call.i32();
        OutInt enabled(call);
        if (!call.ok()) return false;
        answer.i32(api_->GetFeatureSwitch(api_, feature, enabled));
        answer.intOut(enabled);
        return true;
      }
      // A slot offered by the host but not handled here counts as a damaged message.
      default:
        return false;
    }
  }

 private:
  // A text argument as the slot receives it: null, or the text with its NUL.
  struct Text {
    // present is false when the plug-in passed null; the pointer stays valid while this Text
    // lives, which covers the whole slot call.
    explicit Text(Reader& call) : present(call.text(value)) {}
    operator const char*() const { return present ? value.c_str() : nullptr; }
    std::string value;
    bool present;
  };

  // An in-out text buffer: its size, then its text. The host writes into a buffer of the
  // same size (at most kMostBufferBytes) that starts with the plug-in's text.
  struct Buffer {
    // The size comes from LentSize, and the copy is cut to LentBytes(size). The extra zeroed byte
    // keeps even a full buffer terminated.
    explicit Buffer(Reader& call) : size(LentSize(call.i32())) {
      std::string text;
      present = call.text(text);
      if (!present) return;
      bytes.reset(new char[LentBytes(size) + 1]());
      memcpy(bytes.get(), text.data(), text.size() < LentBytes(size) ? text.size() : LentBytes(size));
    }
    operator char*() { return present ? bytes.get() : nullptr; }
    int32_t size;
    bool present;
    std::unique_ptr<char[]> bytes;
  };

  // An in-out integer: null when the plug-in passed none.
  struct OutInt {
    // The flag and the value are both read every time, so the field layout stays the same when no
    // pointer was passed.
    explicit OutInt(Reader& call) : present(call.u32() != 0), value(call.i32()) {}
    operator int32_t*() { return present ? &value : nullptr; }
    bool present;
    int32_t value;
  };

  struct Binding {
    int32_t type;
    int32_t size;
    std::unique_ptr<char[]> target;
  };

  struct Database {
    DbHandle* handle;
    std::vector<Binding> bindings;  // the columns bound to the current result, in order
    // Buffers the host was once given: kept until the request ends, so a host never writes
    // into freed memory whatever it does with a binding it has been given.
    std::vector<std::unique_ptr<char[]>> retired;

    // Ownership moves either way, so the buffer outlives every use the host may make of it.
    void bind(bool bound, int32_t type, int32_t size, std::unique_ptr<char[]> target) {
      if (bound) {
        bindings.push_back({type, size, std::move(target)});
      } else {
        retired.push_back(std::move(target));
      }
    }
    // The buffers move to retired instead of being freed, because the host may still write into a
    // binding it was given.
    void forgetBindings() {
      for (Binding& binding : bindings) retired.push_back(std::move(binding.target));
      bindings.clear();
    }
  };

  // Reads the pointer at that word of the HostApi table. A word past HostApiWordCount, or a null
  // one, is not offered.
  bool offers(uint32_t word) const {
    if (word >= HostApiWordCount) return false;
    void* slot = nullptr;
    memcpy(&slot, reinterpret_cast<const char*>(api_) + word * sizeof(void*), sizeof slot);
    return slot != nullptr;
  }

  // Every argument must have been read and nothing may be left over; the answer is the result,
  // followed by the buffer when there is one.
  bool finish(Reader& call, Writer& answer, int32_t result, Buffer* buffer = nullptr) {
    if (!call.ok() || !call.atEnd()) return false;
    answer.i32(result);
    if (buffer != nullptr) answer.buffer(*buffer, buffer->size);
    return true;
  }

  template <typename Record, typename F>
  bool record(Reader& call, Writer& answer, F&& slot) {
    // When the plug-in passed no record, the slot gets null and a null record is sent back.
    auto filled = std::make_unique<Record>();
    bool present = call.record(filled.get(), sizeof(Record));
    if (!call.ok() || !call.atEnd()) return false;
    answer.i32(slot(present ? filled.get() : nullptr));
    answer.record(present ? filled.get() : nullptr, sizeof(Record));
    return true;
  }

  void answerSession(Writer& answer, SessionHandle* session) {
    if (session == nullptr) {
      answer.u32(0);
      answer.u32(0);
      return;
    }
    uint8_t isNew = 0;
    // The is-new byte is read at SessionIsNewOffset inside the host's session handle and sent with
    // the id.
    memcpy(&isNew, reinterpret_cast<const char*>(session) + SessionIsNewOffset, 1);
    answer.u32(idOf(session));
    answer.u32(isNew);
  }

  // Handles travel as small ids: 1 and up in the order the host lent them, 0 for null. An id
  // the bridge was never given reads as null.
  uint32_t idOf(SessionHandle* session) {
    // A linear search: the first session lent gets 1, the same pointer again gets 1 again, and a
    // second session gets 2.
    for (size_t i = 0; i < sessions_.size(); ++i) {
      if (sessions_[i] == session) return static_cast<uint32_t>(i + 1);
    }
    sessions_.push_back(session);
    return static_cast<uint32_t>(sessions_.size());
  }
  // Id 0, or an id past the end, reads as null.
  SessionHandle* sessionOf(uint32_t id) const { return id >= 1 && id <= sessions_.size() ? sessions_[id - 1] : nullptr; }
  uint32_t idOf(DbHandle* db) {
    for (size_t i = 0; i < databases_.size(); ++i) {
      if (databases_[i]->handle == db) return static_cast<uint32_t>(i + 1);
    }
    // A new handle gets a fresh entry with no bindings.
    databases_.push_back(std::make_unique<Database>());
    databases_.back()->handle = db;
    return static_cast<uint32_t>(databases_.size());
  }
  Database* databaseOf(uint32_t id) const {
    return id >= 1 && id <= databases_.size() ? databases_[id - 1].get() : nullptr;
  }
  static DbHandle* handleOf(Database* db) { return db == nullptr ? nullptr : db->handle; }

  HostApi* api_;
  // Ids index these vectors from 1; entries are never removed during the run.
  std::vector<SessionHandle*> sessions_;
  std::vector<std::unique_ptr<Database>> databases_;
};

std::string Hex(uint32_t value) {
  char text[16];
  // For example, 255 is written as "0x000000FF".
  snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

// ---- Options ----

BridgeOptions DefaultOptions(const std::string& dllPath) {
  namespace fs = std::filesystem;
  // The bridge program is looked for in this order: OM_BRIDGE_PROGRAM, ombridge.exe beside the
  // DLL, then bin/ombridge.exe in the DLL's folder or any folder above it. For /a/b/plugins/x.dll
  // the search tries /a/b/plugins/bin, then /a/b/bin, then /a/bin, then /bin.
  BridgeOptions options;
  fs::path folder = fs::absolute(dllPath).parent_path();
  if (const char* program = getenv("OM_BRIDGE_PROGRAM"); program != nullptr && program[0] != '\0') {
    options.bridgeProgram = program;
  } else if (fs::is_regular_file(folder / "ombridge.exe")) {
    options.bridgeProgram = (folder / "ombridge.exe").lexically_normal().string();
  } else {
    // The Windows build keeps it in bin/ at its top, above plugins/ and the test folders.
    for (fs::path above = folder; !above.empty(); above = above.parent_path()) {
      if (fs::is_regular_file(above / "bin" / "ombridge.exe")) {
        options.bridgeProgram = (above / "bin" / "ombridge.exe").lexically_normal().string();
        break;
      }
      // The root's parent is the root itself, so the walk stops there.
      if (above == above.root_path()) break;
    }
  }
  if (const char* prefix = getenv("OM_WINEPREFIX"); prefix != nullptr && prefix[0] != '\0') {
    options.winePrefix = prefix;
  } else if (!options.bridgeProgram.empty()) {
    // For example, /a/b/bin/ombridge.exe gives /a/b/wine-prefix.
    options.winePrefix = (fs::path(options.bridgeProgram).parent_path().parent_path() / "wine-prefix").string();
  }
  if (const char* wine = getenv("OM_WINE"); wine != nullptr && wine[0] != '\0') options.wine = wine;
  // Only a positive number is used; a non-numeric value reads as 0 and is ignored.
  if (const char* limit = getenv("OM_BRIDGE_TIMEOUT_MS"); limit != nullptr && atoi(limit) > 0) {
    options.answerMilliseconds = atoi(limit);
  }
  return options;
}

// ---- The plug-in ----

DllPlugin::DllPlugin(std::string path, BridgeOptions options)
    : path_(std::move(path)), windowsPath_(WindowsPath(path_)), options_(std::move(options)) {}

DllPlugin::~DllPlugin() {
  // The lock keeps a take or giveBack on another thread away from idle_ while it is cleared.
  std::lock_guard<std::mutex> lock(mutex_);
  // Every bridge is told at once, so they unload and end side by side.
  for (auto& process : idle_) process->closeInput();
  idle_.clear();
}

std::unique_ptr<DllPlugin> DllPlugin::open(const std::string& path, const BridgeOptions& options, std::string& error) {
  // The file is checked first, then the bridge program is required, and then one bridge is
  // started, so a DLL that cannot load fails here rather than at the first request.
  error = CheckPortableExecutable(path);
  if (!error.empty()) return nullptr;
  if (options.bridgeProgram.empty()) {
    error = "cannot load plug-in " + path +
            ": no bridge program (ombridge.exe beside it or in ../bin; build the win32 preset or set OM_BRIDGE_PROGRAM)";
    return nullptr;
  }
  std::unique_ptr<DllPlugin> plugin(new DllPlugin(path, options));
  std::unique_ptr<BridgeProcess> first = BridgeProcess::start(plugin->options_, path, plugin->windowsPath_, error);
  if (!first) return nullptr;
  // alive_ is counted before giveBack, which subtracts one again if mostIdle leaves no room.
  plugin->alive_ = 1;
  plugin->giveBack(std::move(first));
  return plugin;
}

size_t DllPlugin::processCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts every live bridge, both idle ones and those out on a request.
  return alive_;
}

std::unique_ptr<BridgeProcess> DllPlugin::take(std::string& error, bool* wasIdle) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tells body whether the bridge came from the pool, which decides whether a silent end may be
    // retried.
    if (wasIdle != nullptr) *wasIdle = !idle_.empty();
    if (!idle_.empty()) {
      // The most recently returned bridge is reused first.
      std::unique_ptr<BridgeProcess> process = std::move(idle_.back());
      idle_.pop_back();
      return process;
    }
    // The new bridge is counted under the lock but started outside it, so other takers do not wait
    // for the start. The count is undone below if the start fails.
    alive_ += 1;
  }
  std::unique_ptr<BridgeProcess> process = BridgeProcess::start(options_, path_, windowsPath_, error);
  if (!process) {
    std::lock_guard<std::mutex> lock(mutex_);
    alive_ -= 1;
  }
  return process;
}

void DllPlugin::giveBack(std::unique_ptr<BridgeProcess> process) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A bridge beyond mostIdle is told to end; it is reaped when process is destroyed on return.
  if (idle_.size() < options_.mostIdle) {
    idle_.push_back(std::move(process));
    return;
  }
  alive_ -= 1;
  process->closeInput();
}

// Borrows a bridge, sends kGetInfo with a flag saying whether info is wanted, and reads the kind,
// result and raw PluginInfo. The bridge goes back to the pool only after a well-formed answer;
// otherwise it is killed and uncounted, and kBodyFailed is returned.
int32_t DllPlugin::getPluginInfo(PluginInfo* info, std::string* failure) {
  std::string why;
  std::unique_ptr<BridgeProcess> process = take(why);
  if (process) {
    Writer request(kGetInfo);
    request.u32(info != nullptr ? 1 : 0);
    std::string frame;
    if (process->send(request) && process->receive(frame, options_.answerMilliseconds, why)) {
      Reader answer(frame);
      PluginInfo filled;
      bool isInfo = answer.u32() == kInfo;
      int32_t result = answer.i32();
      answer.raw(&filled, sizeof filled);
      if (isInfo && answer.ok()) {
        // The filled info is copied out only after the whole answer has checked out.
        if (info != nullptr) *info = filled;
        giveBack(std::move(process));
        return result;
      }
      why = "the bridge sent a damaged answer";
    }
    process->kill();
    std::lock_guard<std::mutex> lock(mutex_);
    alive_ -= 1;
  }
  if (failure != nullptr) *failure = "GetPluginInfo of " + path_ + " failed: " + why;
  return kBodyFailed;
}

int32_t DllPlugin::body(HostApi* api, std::string* failure) {
  // The request is built once and sent unchanged on every attempt below.
  Writer request(kRunBody);
  for (uint32_t word = 0; word < kSlotMaskWords; ++word) {
    uint32_t bits = 0;
    // Bit n of word w stands for HostApi word 32*w+n, so word index 40 is bit 8 of mask word 1.
    for (uint32_t bit = 0; bit < 32 && word * 32 + bit < HostApiWordCount; ++bit) {
      void* slot = nullptr;
      memcpy(&slot, reinterpret_cast<const char*>(api) + (word * 32 + bit) * sizeof(void*), sizeof slot);
      // The data words are no slots; only the words from RandomRange on are offered.
      if (slot != nullptr && word * 32 + bit >= kRandomRange) bits |= 1u << bit;
    }
    request.u32(bits);
  }
  request.i32(api->RequestKind.value);
  request.text(api->PageUrl);
  request.i32(api->ClientAddress.value);
  request.i32(api->ClientPort.value);

  // Each pass borrows a bridge and holds one whole conversation with it; only the retry below
  // starts another pass.
  for (;;) {
    std::string why;
    bool wasIdle = false;
    std::unique_ptr<BridgeProcess> process = take(why, &wasIdle);
    if (!process) {
      if (failure != nullptr) *failure = why;
      return kBodyFailed;
    }
    BodyRun run(api);
    std::string frame;
    // Stays false until a frame arrives, so an attempt that was never heard from can be told
    // apart.
    bool heard = false;  // the bridge has said something in this request
    bool alive = process->send(request);
    if (!alive) why = kBridgeEnded;
    // Every frame is kBodyDone, kFault or a kSlotCall to be served and answered; anything else
    // ends the conversation with a reason.
    while (alive && process->receive(frame, options_.answerMilliseconds, why)) {
      heard = true;
      Reader message(frame);
      uint32_t kind = message.u32();
      if (kind == kBodyDone) {
        int32_t result = message.i32();
        if (message.ok()) {
          // The bridge goes back to the pool only after a clean kBodyDone.
          giveBack(std::move(process));
          return result;
        }
        why = "the bridge sent a damaged message";
        break;
      }
      if (kind == kFault) {
        uint32_t code = message.u32();
        uint32_t address = message.u32();
        // The exception code and address come from the bridge and appear only in the failure text.
        why = "the plug-in faulted in Body (exception " + Hex(code) + " at " + Hex(address) + ")";
        break;
      }
      Writer answer(kAnswer);
      // The answer frame is sent only when serving succeeded, so a damaged call never gets a
      // reply.
      if (kind != kSlotCall || !run.serve(message, answer)) {
        why = "the bridge sent a damaged message";
        break;
      }
      alive = process->send(answer);
      if (!alive) why = kBridgeEnded;
    }
    // After a broken conversation the bridge's state is unknown, so it is killed instead of being
    // pooled.
    process->kill();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      alive_ -= 1;
    }
    // An idle bridge that had ended meanwhile (killed from outside, say) never saw this
    // request: the request goes to another bridge, at last to a fresh one.
    if (wasIdle && !heard && why == kBridgeEnded) continue;
    // The text is written only when the caller gave a place for it; the result is kBodyFailed
    // either way.
    if (failure != nullptr) *failure = "Body of " + path_ + " failed: " + why + "; its bridge process was ended";
    return kBodyFailed;
  }
}

}  // namespace ombridge
