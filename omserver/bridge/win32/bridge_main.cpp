// ombridge.exe: runs one plug-in DLL for a host that cannot load it itself (the stand-in
// host on Linux, through Wine). It loads the DLL named on its command line, answers
// GetPluginInfo, and runs Body with a HostApi record whose every slot the host offers
// forwards the call over standard output and waits for the host's answer on standard input
// (protocol.h, docs/bridge.md). One Body at a time; the host starts more bridges for more.
//
// A fault inside the plug-in ends this process at once, after a kFault message; the host
// then answers that request as a failure and starts a fresh bridge for the next one.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "host_api.h"
#include "protocol.h"

namespace {

using namespace ombridge;

using BodyFn = int32_t (*)(HostApi*);
using GetPluginInfoFn = int32_t (*)(PluginInfo*);

HANDLE gIn = INVALID_HANDLE_VALUE;
HANDLE gOut = INVALID_HANDLE_VALUE;

// ---- Frames over the standard handles ----

bool WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(gOut, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

bool ReadAll(char* out, size_t length) {
  size_t done = 0;
  while (done < length) {
    DWORD got = 0;
    if (!ReadFile(gIn, out + done, static_cast<DWORD>(length - done), &got, nullptr) || got == 0) return false;
    done += got;
  }
  return true;
}

// The next frame from the host; false when the host has gone (end of input) or sent
// something that is no frame.
bool ReadFrame(std::string& frame) {
  char head[4];
  if (!ReadAll(head, 4)) return false;
  uint32_t length = Reader(head, 4).u32();
  if (length < 4 || length > kMostFrameBytes) return false;
  frame.resize(length);
  return ReadAll(frame.data(), length);
}

void Send(Writer& message) {
  // A host that no longer listens has given this bridge up: nothing is left to do.
  if (!WriteAll(message.finish())) ExitProcess(3);
}

// ---- The plug-in ----

HMODULE gModule = nullptr;
BodyFn gBody = nullptr;
GetPluginInfoFn gGetPluginInfo = nullptr;

// Reports a fault of the plug-in and ends the process. The message is built on the stack:
// after a fault the heap may be what broke.
LONG WINAPI ReportFault(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info != nullptr ? info->ExceptionRecord : nullptr;
  uint32_t words[4] = {12, kFault, record != nullptr ? static_cast<uint32_t>(record->ExceptionCode) : 0u,
                       record != nullptr ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record->ExceptionAddress)) : 0u};
  DWORD written = 0;
  WriteFile(gOut, words, sizeof words, &written, nullptr);
  TerminateProcess(GetCurrentProcess(), 4);
  return EXCEPTION_EXECUTE_HANDLER;
}

// ---- The forwarded slots ----

// One Body call: the handles the host lent, as the plug-in holds them.
struct SessionProxy {
  uint8_t head[16];  // head[SessionIsNewOffset]: the host's IsNew
  uint32_t id;
};
struct Binding {
  int32_t type;
  int32_t size;
  void* target;
};
struct DbProxy {
  uint32_t id;
  std::vector<Binding> bindings;  // the columns bound to the current result
};

std::vector<std::unique_ptr<SessionProxy>> gSessions;
std::vector<std::unique_ptr<DbProxy>> gDatabases;

uint32_t SessionId(SessionHandle* handle) {
  for (const auto& session : gSessions) {
    if (reinterpret_cast<SessionHandle*>(session.get()) == handle) return session->id;
  }
  return 0;  // not one the host lent: it travels as null
}

DbProxy* Database(DbHandle* handle) {
  for (const auto& db : gDatabases) {
    if (reinterpret_cast<DbHandle*>(db.get()) == handle) return db.get();
  }
  return nullptr;
}

uint32_t DbId(DbHandle* handle) {
  DbProxy* db = Database(handle);
  return db == nullptr ? 0 : db->id;
}

// Sends a slot call and waits for the answer; the answer's body is left in gAnswer.
std::string gAnswer;
Reader Call(Writer& call) {
  Send(call);
  if (!ReadFrame(gAnswer)) ExitProcess(3);
  Reader answer(gAnswer);
  if (answer.u32() != kAnswer) ExitProcess(3);
  return answer;
}

// The kinds of argument a slot call carries. Each is put into the call in order and, when
// the host may change it, taken back from the answer in the same order.
struct Buffer {  // an in-out text buffer and its size
  char* text;
  int32_t size;
};
struct OutInt {  // an in-out integer, or null
  int32_t* value;
};
template <typename Record>
struct InOutRecord {  // a record the host reads and fills, or null
  Record* value;
};

void Put(Writer& call, int32_t value) { call.i32(value); }
void Put(Writer& call, const char* value) { call.text(value); }
void Put(Writer& call, Buffer buffer) {
  call.i32(buffer.size);
  call.buffer(buffer.text, buffer.size);
}
void Put(Writer& call, OutInt out) { call.intOut(out.value); }
template <typename Record>
void Put(Writer& call, InOutRecord<Record> record) {
  call.record(record.value, sizeof(Record));
}

void Take(Reader&, int32_t) {}
void Take(Reader&, const char*) {}
void Take(Reader& answer, Buffer buffer) { answer.buffer(buffer.text, buffer.size); }
void Take(Reader& answer, OutInt out) { answer.intOut(out.value); }
template <typename Record>
void Take(Reader& answer, InOutRecord<Record> record) {
  answer.record(record.value, sizeof(Record));
}

// Forwards one slot call: its word and arguments go to the host; the result and every
// argument the host may change come back.
template <typename... Args>
int32_t Forward(SlotWord slot, Args... args) {
  Writer call(kSlotCall);
  call.u32(slot);
  (Put(call, args), ...);
  Reader answer = Call(call);
  int32_t result = answer.i32();
  (Take(answer, args), ...);
  return result;
}

int32_t Id(SessionHandle* session) { return static_cast<int32_t>(SessionId(session)); }
int32_t Id(DbHandle* db) { return static_cast<int32_t>(DbId(db)); }

int32_t OnRandomRange(HostApi*, int32_t low, int32_t high) { return Forward(kRandomRange, low, high); }
int32_t OnScreenName(HostApi*, const char* name) { return Forward(kScreenName, name); }
int32_t OnGetHostNumber(HostApi*) { return Forward(kGetHostNumber); }
int32_t OnNoteFailure(HostApi*) { return Forward(kNoteFailure); }
int32_t OnFormatAddress(HostApi*, int32_t address, int32_t port, char* buffer, int32_t bufferSize) {
  return Forward(kFormatAddress, address, port, Buffer{buffer, bufferSize});
}
int32_t OnDecodeText(HostApi*, char* text, const char* key) {
  // Deciphering in place never lengthens the text: the buffer is the text and its NUL.
  int32_t size = text == nullptr ? 0 : static_cast<int32_t>(strlen(text)) + 1;
  return Forward(kDecodeText, Buffer{text, size}, key);
}
int32_t OnWriteText(HostApi*, int32_t one, const char* text) { return Forward(kWriteText, one, text); }
int32_t OnRedirect(HostApi*, const char* word, const char* url, int32_t zero) {
  return Forward(kRedirect, word, url, zero);
}
int32_t OnRespond(HostApi*, const char* word, const char* msgbase, int32_t code, const char* text, const char* target,
                  int32_t delay) {
  return Forward(kRespond, word, msgbase, code, text, target, delay);
}
int32_t OnSetVar(HostApi*, int32_t scope, const char* name, const char* value) {
  return Forward(kSetVar, scope, name, value);
}
int32_t OnGetVar(HostApi*, int32_t scope, const char* name, char* buffer, int32_t bufferSize) {
  return Forward(kGetVar, scope, name, Buffer{buffer, bufferSize});
}

// The two session openings answer with the session (its id and IsNew) instead of a result.
SessionHandle* OpenedSession(Reader& answer) {
  uint32_t id = answer.u32();
  uint32_t isNew = answer.u32();
  if (id == 0) return nullptr;
  auto session = std::make_unique<SessionProxy>();
  memset(session->head, 0, sizeof session->head);
  session->head[SessionIsNewOffset] = static_cast<uint8_t>(isNew);
  session->id = id;
  gSessions.push_back(std::move(session));
  return reinterpret_cast<SessionHandle*>(gSessions.back().get());
}

SessionHandle* OnOpenKeyedSession(HostApi*, const char* tag, const char* key, int32_t two, int32_t* status) {
  Writer call(kSlotCall);
  call.u32(kOpenKeyedSession);
  Put(call, tag);
  Put(call, key);
  Put(call, two);
  Put(call, OutInt{status});
  Reader answer = Call(call);
  SessionHandle* session = OpenedSession(answer);
  Take(answer, OutInt{status});
  return session;
}
SessionHandle* OnOpenSession(HostApi*, const char* tag, const char* cookieName) {
  Writer call(kSlotCall);
  call.u32(kOpenSession);
  Put(call, tag);
  Put(call, cookieName);
  Reader answer = Call(call);
  return OpenedSession(answer);
}
int32_t OnSetKeyedSessionOption(SessionHandle* session, int32_t option, int32_t value) {
  return Forward(kSetKeyedSessionOption, Id(session), option, value);
}
int32_t OnCloseKeyedSession(SessionHandle* session, int32_t zero) { return Forward(kCloseKeyedSession, Id(session), zero); }
int32_t OnSetSessionOption(SessionHandle* session, int32_t option, int32_t value) {
  return Forward(kSetSessionOption, Id(session), option, value);
}
int32_t OnCloseSession(SessionHandle* session, int32_t end) { return Forward(kCloseSession, Id(session), end); }
int32_t OnGetSessionVar(SessionHandle* session, const char* name, char* buffer, int32_t bufferSize) {
  return Forward(kGetSessionVar, Id(session), name, Buffer{buffer, bufferSize});
}
int32_t OnSetSessionVar(SessionHandle* session, const char* name, const char* value) {
  return Forward(kSetSessionVar, Id(session), name, value);
}

// DbOpen answers with the connection's id instead of a result.
DbHandle* OnDbOpen(HostApi*, int32_t database, int32_t* error) {
  Writer call(kSlotCall);
  call.u32(kDbOpen);
  Put(call, database);
  Put(call, OutInt{error});
  Reader answer = Call(call);
  uint32_t id = answer.u32();
  Take(answer, OutInt{error});
  if (id == 0) return nullptr;
  auto db = std::make_unique<DbProxy>();
  db->id = id;
  gDatabases.push_back(std::move(db));
  return reinterpret_cast<DbHandle*>(gDatabases.back().get());
}

// The columns bound to a result belong to it: the calls that leave the result forget them,
// on the host's side as on this one.
void ForgetBindings(DbHandle* handle) {
  if (DbProxy* db = Database(handle)) db->bindings.clear();
}

int32_t OnDbRelease(DbHandle* db) {
  ForgetBindings(db);
  return Forward(kDbRelease, Id(db));
}
int32_t OnDbCloseCursor(DbHandle* db) {
  ForgetBindings(db);
  return Forward(kDbCloseCursor, Id(db));
}
int32_t OnDbSetTag(DbHandle* db, const char* tag, int32_t one, int32_t zero) {
  ForgetBindings(db);
  return Forward(kDbSetTag, Id(db), tag, one, zero);
}
int32_t OnDbNextResult(DbHandle* db, int32_t* out1, int32_t* out2, int32_t zero) {
  ForgetBindings(db);
  return Forward(kDbNextResult, Id(db), OutInt{out1}, OutInt{out2}, zero);
}
int32_t OnDbExecute(DbHandle* db) { return Forward(kDbExecute, Id(db)); }
int32_t OnDbSetQuery(DbHandle* db, const char* sql) { return Forward(kDbSetQuery, Id(db), sql); }

int32_t OnDbBindColumn(DbHandle* handle, int32_t type, int32_t size, void* target) {
  int32_t result = Forward(kDbBindColumn, Id(handle), type, size, target != nullptr ? 1 : 0);
  DbProxy* db = Database(handle);
  if (result >= 0 && db != nullptr && target != nullptr) db->bindings.push_back({type, size, target});
  return result;
}

int32_t OnDbFetch(DbHandle* handle) {
  // The bound targets travel both ways: a fetch without a row leaves them as they were.
  DbProxy* db = Database(handle);
  Writer call(kSlotCall);
  call.u32(kDbFetch);
  call.u32(db == nullptr ? 0 : db->id);
  call.u32(db == nullptr ? 0 : static_cast<uint32_t>(db->bindings.size()));
  if (db != nullptr) {
    for (const Binding& binding : db->bindings) call.column(binding.type, binding.size, binding.target);
  }
  Reader answer = Call(call);
  int32_t result = answer.i32();
  if (db != nullptr) {
    for (const Binding& binding : db->bindings) answer.column(binding.type, binding.size, binding.target);
  }
  return result;
}

int32_t OnSendMail(HostApi*, const char* to, const char* subject, const char* body) {
  return Forward(kSendMail, to, subject, body);
}
int32_t OnGetServerRecord(HostApi*, ServerRecord* record) { return Forward(kGetServerRecord, InOutRecord<ServerRecord>{record}); }
int32_t OnQueueEnter(HostApi*, char* ticket, int32_t ticketSize) { return Forward(kQueueEnter, Buffer{ticket, ticketSize}); }
int32_t OnQueuePoll(HostApi*, const char* ticket, int32_t serverId, int32_t* state, int32_t* position, int32_t* third) {
  return Forward(kQueuePoll, ticket, serverId, OutInt{state}, OutInt{position}, OutInt{third});
}
int32_t OnQueueCancel(HostApi*, const char* ticket, int32_t serverId) { return Forward(kQueueCancel, ticket, serverId); }
int32_t OnIsDbOffline(HostApi*) { return Forward(kIsDbOffline); }
int32_t OnLogEvent(HostApi*, int32_t accountId, int32_t characterId, const char* tag, const char* detail) {
  return Forward(kLogEvent, accountId, characterId, tag, detail);
}
int32_t OnRegisterHost(HostApi*, HostRecord* record) { return Forward(kRegisterHost, InOutRecord<HostRecord>{record}); }
int32_t OnQueryServerAccess(HostApi*, const char* text, int32_t* status, int32_t* other) {
  return Forward(kQueryServerAccess, text, OutInt{status}, OutInt{other});
}
int32_t OnPostEventRecord(HostApi*, EventRecord* record) {
  return Forward(kPostEventRecord, InOutRecord<EventRecord>{record});
}
int32_t OnQueryAccountRecord(HostApi*, JoinTicketRequest* record) {
  return Forward(kQueryAccountRecord, InOutRecord<JoinTicketRequest>{record});
}
int32_t OnSetAccountCodes(HostApi*, CodeList* codes) { return Forward(kSetAccountCodes, InOutRecord<CodeList>{codes}); }
int32_t OnQueryProductRecord(HostApi*, ProductRecord* record) {
  return Forward(kQueryProductRecord, InOutRecord<ProductRecord>{record});
}
int32_t OnEncodeText(HostApi*, const char* source, char* destination, int32_t destinationSize, const char* key) {
  return Forward(kEncodeText, source, Buffer{destination, destinationSize}, key);
}
int32_t OnGetFeatureSwitch(HostApi*, int32_t feature, int32_t* enabled) {
  return Forward(kGetFeatureSwitch, feature, OutInt{enabled});
}

// The record the plug-in is handed: a forwarding slot wherever the host offers the slot.
void FillHostApi(HostApi& api, const uint32_t (&offered)[kSlotMaskWords]) {
  auto offers = [&](SlotWord word) { return (offered[word / 32] >> (word % 32) & 1u) != 0; };
#define OM_FORWARD(slot) \
  if (offers(k##slot)) api.slot = On##slot
  OM_FORWARD(RandomRange);
  OM_FORWARD(ScreenName);
  OM_FORWARD(GetHostNumber);
  OM_FORWARD(NoteFailure);
  OM_FORWARD(FormatAddress);
  OM_FORWARD(DecodeText);
  OM_FORWARD(WriteText);
  OM_FORWARD(Redirect);
  OM_FORWARD(Respond);
  OM_FORWARD(SetVar);
  OM_FORWARD(GetVar);
  OM_FORWARD(OpenKeyedSession);
  OM_FORWARD(SetKeyedSessionOption);
  OM_FORWARD(CloseKeyedSession);
  OM_FORWARD(OpenSession);
  OM_FORWARD(SetSessionOption);
  OM_FORWARD(CloseSession);
  OM_FORWARD(GetSessionVar);
  OM_FORWARD(SetSessionVar);
  OM_FORWARD(DbOpen);
  OM_FORWARD(DbRelease);
  OM_FORWARD(DbSetTag);
  OM_FORWARD(DbSetQuery);
  OM_FORWARD(DbExecute);
  OM_FORWARD(DbNextResult);
  OM_FORWARD(DbBindColumn);
  OM_FORWARD(DbFetch);
  OM_FORWARD(DbCloseCursor);
  OM_FORWARD(SendMail);
  OM_FORWARD(GetServerRecord);
  OM_FORWARD(QueueEnter);
  OM_FORWARD(QueuePoll);
  OM_FORWARD(QueueCancel);
  OM_FORWARD(IsDbOffline);
  OM_FORWARD(LogEvent);
  OM_FORWARD(RegisterHost);
  OM_FORWARD(QueryServerAccess);
  OM_FORWARD(PostEventRecord);
  OM_FORWARD(QueryAccountRecord);
  OM_FORWARD(SetAccountCodes);
  OM_FORWARD(QueryProductRecord);
  OM_FORWARD(EncodeText);
  OM_FORWARD(GetFeatureSwitch);
#undef OM_FORWARD
}

// ---- The requests of the host ----

void RunBody(Reader& request) {
  uint32_t offered[kSlotMaskWords];
  for (uint32_t& word : offered) word = request.u32();
  HostApi api;
  memset(&api, 0, sizeof api);
  api.RequestKind.value = request.i32();
  std::string pageUrl;
  bool hasPageUrl = request.text(pageUrl);
  api.PageUrl = hasPageUrl ? pageUrl.c_str() : nullptr;
  api.ClientAddress.value = request.i32();
  api.ClientPort.value = request.i32();
  if (!request.ok()) ExitProcess(3);
  FillHostApi(api, offered);
  int32_t result = gBody(&api);
  gSessions.clear();
  gDatabases.clear();
  Writer done(kBodyDone);
  done.i32(result);
  Send(done);
}

void RunGetInfo(Reader& request) {
  bool withRecord = request.u32() != 0;
  PluginInfo info;
  memset(&info, 0, sizeof info);
  int32_t result = gGetPluginInfo(withRecord ? &info : nullptr);
  Writer answer(kInfo);
  answer.i32(result);
  answer.raw(&info, sizeof info);
  Send(answer);
}

}  // namespace

int main(int argc, char** argv) {
  // The protocol owns the standard output handle; whatever the plug-in or the runtime
  // prints goes to standard error, which the host keeps away from every reply.
  // (the runtime's descriptor 1 is pointed at standard error, which closes its handle: the
  // protocol keeps a copy of its own).
  gIn = GetStdHandle(STD_INPUT_HANDLE);
  if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(), &gOut, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return 3;
  }
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  _dup2(_fileno(stderr), _fileno(stdout));
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(ReportFault);

  Writer loaded(kLoaded);
  loaded.u32(kProtocolVersion);
  if (argc != 2) {
    loaded.i32(kLoadNotADll);
    loaded.u32(ERROR_BAD_ARGUMENTS);
    Send(loaded);
    return 2;
  }
  // Only the DLL itself and what it imports: no DLL from the working directory.
  SetDllDirectoryA("");
  gModule = LoadLibraryExA(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (gModule == nullptr) {
    loaded.i32(kLoadNotADll);
    loaded.u32(GetLastError());
    Send(loaded);
    return 2;
  }
  gBody = reinterpret_cast<BodyFn>(reinterpret_cast<void*>(GetProcAddress(gModule, "Body")));
  gGetPluginInfo = reinterpret_cast<GetPluginInfoFn>(reinterpret_cast<void*>(GetProcAddress(gModule, "GetPluginInfo")));
  if (gBody == nullptr || gGetPluginInfo == nullptr) {
    loaded.i32(gBody == nullptr ? kLoadNoBody : kLoadNoInfo);
    loaded.u32(0);
    Send(loaded);
    FreeLibrary(gModule);
    return 2;
  }
  loaded.i32(kLoadOk);
  loaded.u32(0);
  Send(loaded);

  std::string frame;
  while (ReadFrame(frame)) {
    Reader request(frame);
    uint32_t kind = request.u32();
    if (kind == kRunBody) {
      RunBody(request);
    } else if (kind == kGetInfo) {
      RunGetInfo(request);
    } else {
      break;
    }
  }
  // The host has let this bridge go: unloading tears the plug-in's global objects down.
  FreeLibrary(gModule);
  return 0;
}
