// ombridge.exe: runs one plug-in DLL for a host that cannot load it itself (the stand-in
// host on Linux, through Wine). It loads the DLL named on its command line, answers
// GetPluginInfo, and runs Body with a HostApi record whose every slot the host offers
// forwards the call over standard output and waits for the host's answer on standard input
// (forwarders.h, protocol.h, docs/bridge.md). One Body at a time; the host starts more
// bridges for more.
//
// A fault inside the plug-in ends this process at once, after a kFault message; the host
// then answers that request as a failure and starts a fresh bridge for the next one.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <string>

#include "forwarders.h"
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

// A slot call goes to the host on standard output; its answer comes on standard input. A
// host that has gone, or answers with anything else, has given this bridge up.
struct PipeLink {
  static Reader call(Writer& slotCall) {
    static std::string answerFrame;
    Send(slotCall);
    if (!ReadFrame(answerFrame)) ExitProcess(3);
    Reader answer(answerFrame);
    if (answer.u32() != kAnswer) ExitProcess(3);
    return answer;
  }
};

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
  FillForwardingRecord<PipeLink>(api, offered);
  int32_t result = gBody(&api);
  EndForwardedBody<PipeLink>();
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
