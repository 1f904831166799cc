// Vexa's platform layer on the Windows kernel services: mutexes with a time limit (an
// abandoned mutex is taken over), reserved and committed memory, files with share modes and
// 64-bit positions, file search, the tick count, the time-stamp counter and the local time.
#include <windows.h>

#include <intrin.h>

#include "vexa_platform.h"

namespace vexa {

namespace {

// A kernel handle of a 32-bit process is a 32-bit value; it travels in Vexa's handle words.
HANDLE AsHandle(uint32_t handle) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)); }
uint32_t AsWord(HANDLE handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

HANDLE FileHandle(int64_t handle) {
  return handle > 0 && handle <= 0xFFFFFFFF ? reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)) : nullptr;
}

}  // namespace

uint32_t PlatformTickCount() { return GetTickCount(); }

uint64_t PlatformCycleCounter() { return __rdtsc(); }

int32_t PlatformGetLocalTime(PlatformLocalTime* out) {
  if (out == nullptr) return -1;
  SYSTEMTIME local;
  GetLocalTime(&local);
  out->weekday = local.wDayOfWeek;
  out->month = local.wMonth - 1;
  out->day = local.wDay;
  out->hour = local.wHour;
  out->minute = local.wMinute;
  out->second = local.wSecond;
  out->year = local.wYear;
  return 0;
}

// ---- Mutexes ----

uint32_t PlatformMutexCreate() {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  return mutex == nullptr ? 0 : AsWord(mutex);
}

int32_t PlatformMutexLock(uint32_t handle, int32_t milliseconds) {
  if (handle == 0) return -1;
  DWORD limit = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
  switch (WaitForSingleObject(AsHandle(handle), limit)) {
    case WAIT_OBJECT_0:
      return 0;
    case WAIT_ABANDONED:
      // The previous owner ended while holding the mutex: the caller now owns it, once.
      return 0;
    default:
      return -1;
  }
}

int32_t PlatformMutexUnlock(uint32_t handle) {
  if (handle == 0) return -1;
  return ReleaseMutex(AsHandle(handle)) ? 0 : -1;
}

int32_t PlatformMutexClose(uint32_t handle) {
  if (handle == 0) return -1;
  return CloseHandle(AsHandle(handle)) ? 0 : -1;
}

// ---- Memory ----

void* PlatformReserveMemory(uint32_t size) {
  if (size == 0) return nullptr;
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void PlatformReleaseMemory(void* address, uint32_t size) {
  if (address != nullptr && size != 0) VirtualFree(address, 0, MEM_RELEASE);
}

// ---- Files ----
// A handle is the kernel's file handle; share modes do what the advisory locks do on POSIX:
// an exclusive opener shares with nobody, so a second opener fails at once.

int64_t PlatformFileOpen(const char* path, uint32_t access, bool shared, bool create, bool truncate) {
  if (path == nullptr || path[0] == '\0') return -1;
  DWORD desired = 0;
  if ((access & kPlatformRead) != 0) desired |= GENERIC_READ;
  if ((access & kPlatformWrite) != 0) desired |= GENERIC_WRITE;
  if (desired == 0) return -1;
  DWORD share = shared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
  // The share mode is granted with the open itself, so an emptied file was never held by
  // another opener while it was cut.
  DWORD disposition = truncate ? (create ? CREATE_ALWAYS : TRUNCATE_EXISTING) : (create ? OPEN_ALWAYS : OPEN_EXISTING);
  HANDLE file = CreateFileA(path, desired, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(file));
}

int32_t PlatformFileSeekFromEnd(int64_t handle, int64_t offset, int64_t* position) {
  HANDLE file = FileHandle(handle);
  if (file == nullptr) return -1;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER reached;
  if (!SetFilePointerEx(file, distance, &reached, FILE_END)) return -1;
  if (position != nullptr) *position = reached.QuadPart;
  return 0;
}

int32_t PlatformFileSeekFromStart(int64_t handle, int64_t offset) {
  HANDLE file = FileHandle(handle);
  if (file == nullptr) return -1;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  return SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) ? 0 : -1;
}

int32_t PlatformFileWrite(int64_t handle, const void* data, int64_t length) {
  HANDLE file = FileHandle(handle);
  if (file == nullptr || (data == nullptr && length > 0)) return -1;
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    DWORD chunk = length > 0x40000000 ? 0x40000000u : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(file, bytes, chunk, &written, nullptr) || written == 0) return -1;
    bytes += written;
    length -= written;
  }
  return 0;
}

int32_t PlatformFileClose(int64_t handle) {
  HANDLE file = FileHandle(handle);
  if (file == nullptr) return -1;
  return CloseHandle(file) ? 0 : -1;
}

// ---- File search ----

int32_t PlatformIsFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  // The attributes of exactly this name: no wild card of the file search takes part.
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? 1 : 0;
}

int32_t PlatformFindFirst(const char* pattern, PlatformFileSearch* search, PlatformFoundEntry* entry) {
  if (pattern == nullptr || pattern[0] == '\0' || search == nullptr) return -1;
  search->matches = nullptr;
  search->next = 0;
  WIN32_FIND_DATAA found;
  HANDLE handle = FindFirstFileA(pattern, &found);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  search->matches = handle;
  search->next = 1;
  if (entry != nullptr) entry->isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return 0;
}

int32_t PlatformFindNext(PlatformFileSearch* search, PlatformFoundEntry* entry) {
  if (search == nullptr || search->matches == nullptr) return -1;
  WIN32_FIND_DATAA found;
  if (!FindNextFileA(static_cast<HANDLE>(search->matches), &found)) return -1;
  search->next += 1;
  if (entry != nullptr) entry->isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return 0;
}

void PlatformFindClose(PlatformFileSearch* search) {
  if (search == nullptr || search->matches == nullptr) return;
  FindClose(static_cast<HANDLE>(search->matches));
  search->matches = nullptr;
  search->next = 0;
}

}  // namespace vexa
