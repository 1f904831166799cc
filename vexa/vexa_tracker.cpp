/*
 * Wraps malloc and free so that each block carries a hidden header ahead of the caller's bytes,
 * then a 4-byte guard word and a copy of the caller's tag. When tracking is on, Alloc numbers each
 * block and appends it to the tracker's doubly linked list, and updates the running count and byte
 * total. Release checks the guard word, writes a report when it has been overwritten and a report
 * path is set, then unlinks and frees the block. The mutex guards the list only when the lock flag
 * is set.
 */
#include "vexa_tracker.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vexa_file.h"
#include "vexa_memory.h"
#include "vexa_text.h"

namespace vexa {

namespace {

// Release inverts this by subtracting the same header size from the caller's pointer.
char* CallerOf(VexaTrackedBlock* block) { return reinterpret_cast<char*>(block) + kTrackedHeaderSize; }

// Patches the neighbours, or the tracker's first or last pointer when the block sits at an end,
// then takes the block out of the count and byte total.
void Unlink(VexaMemTracker* tracker, VexaTrackedBlock* block) {
  if (block->previous) block->previous->next = block->next; else tracker->firstBlock = block->next;
  if (block->next) block->next->previous = block->previous; else tracker->lastBlock = block->previous;
  block->previous = block->next = nullptr;
  tracker->blockCount -= 1;
  tracker->bytes -= block->size;
}

void ReportOverrun(VexaMemTracker* tracker, VexaTrackedBlock* block) {
  char time[kTimeTextSize];
  TimeText(time);
  char* caller = CallerOf(block);
  // An overrun may have eaten the tag's zero; the tag still ends within the block.
  block->tag[block->spare] = '\0';
  // Sizes are rounded up to whole kilobytes: 1500 bytes gives (1500 + 1023) / 1024 = 2.
  char line[512];
  // The report readers know these numbers as 32-bit values: an id of 4294967295 is -1.
  snprintf(line, sizeof line,
           "%s #%4d: $%8.8" PRIxPTR " %8d bytes [%3dK], id=%d, \"%s\" MEMORY BUFFER OVERRUN!!! (at $%8.8" PRIxPTR "!!!)",
           time, static_cast<int32_t>(block->number), reinterpret_cast<uintptr_t>(caller),
           static_cast<int32_t>(block->size), static_cast<int32_t>((block->size + 1023u) / 1024u),
           static_cast<int32_t>(block->id), block->tag, reinterpret_cast<uintptr_t>(caller + block->size));
  AppendLine(tracker->reportPath, line);
  // Dumps the caller's bytes plus the 4 guard bytes, so the damaged guard shows in the dump.
  DumpToPath(tracker->reportPath, "    ", caller, static_cast<int32_t>(block->size + 4), 0, 1);
}

}  // namespace

VexaMemTracker::VexaMemTracker(const char* trackerName, uint32_t trackerFlags) {
  // Zeroing first leaves lastBlock null, so the FreeAll inside Init finds an empty list.
  memset(static_cast<void*>(this), 0, sizeof *this);
  Init(trackerName, trackerFlags);
}

VexaMemTracker::~VexaMemTracker() {
  FreeAll();
  mutex.Close();
}

int32_t VexaMemTracker::Init(const char* trackerName, uint32_t trackerFlags) {
  // Init may be called again on a live tracker, so it frees every block and recreates the mutex
  // first. It returns the result of creating the mutex.
  FreeAll();
  mutex.Close();
  TextCopyN(name, sizeof name, trackerName == nullptr ? "UNNAMED" : trackerName);
  flags = trackerFlags;
  int32_t result = mutex.Create(1);
  firstBlock = lastBlock = nullptr;
  blockCount = 0;
  bytes = 0;
  reportPath[0] = '\0';
  lastNumber = 0;
  return result;
}

void VexaMemTracker::FreeAll() {
  while (lastBlock != nullptr) {
    VexaTrackedBlock* block = lastBlock;
    // Release unlinks the block; should it not (its tracker field was overwritten), unlink
    // it here so the walk still ends.
    if (block->tracker != this) {
      Unlink(this, block);
      free(block);
      continue;
    }
    Release(CallerOf(block));
  }
}

int32_t VexaMemTracker::SetReportPath(const char* path) {
  // A path that cannot fit with its terminating zero is refused, and the earlier path is kept.
  if (TextLength(path) >= kTrackerTextSize) return -1;
  TextCopyN(reportPath, sizeof reportPath, path);
  return 0;
}

void* VexaMemTracker::Alloc(int32_t size, const char* tag, uint32_t id) {
  if (size < 0) size = 0;
  if (tag == nullptr) tag = "";
  size_t tagLength = static_cast<size_t>(TextLength(tag));
  // The sum is formed in 64 bits, so a huge size is rejected before the malloc size or the 32-bit
  // fields could wrap.
  if (static_cast<uint64_t>(size) + tagLength + kTrackedHeaderSize + 5 > 0x7FFFFFFFu) return nullptr;
  VexaTrackedBlock* block =
      static_cast<VexaTrackedBlock*>(malloc(kTrackedHeaderSize + static_cast<size_t>(size) + 4 + tagLength + 1));
  if (block == nullptr) return nullptr;
  char* caller = CallerOf(block);
  uint32_t guard = kGuardWord;
  memcpy(caller + size, &guard, sizeof guard);
  char* tagCopy = caller + size + 4;
  memcpy(tagCopy, tag, tagLength + 1);
  // The header is cleared last, leaving tracker null; Release then frees untracked blocks
  // directly.
  memset(static_cast<void*>(block), 0, kTrackedHeaderSize);
  block->size = static_cast<uint32_t>(size);
  block->tag = tagCopy;
  block->id = id;
  block->spare = static_cast<uint32_t>(tagLength);
  if ((flags & kTrackerTrack) == 0) return caller;

  // If taking the lock fails, the block is still linked, only without the lock.
  bool locked = (flags & kTrackerLock) != 0 && mutex.Lock(kWaitForever) == 0;
  block->tracker = this;
  lastNumber += 1;
  // Numbering skips zero when the counter wraps.
  if (lastNumber == 0) lastNumber = 1;
  block->number = lastNumber;
  block->previous = lastBlock;
  if (lastBlock) lastBlock->next = block; else firstBlock = block;
  lastBlock = block;
  blockCount += 1;
  bytes += block->size;
  if (locked) mutex.Unlock();
  return caller;
}

void VexaMemTracker::Release(void* address) {
  if (address == nullptr) return;
  VexaTrackedBlock* block = reinterpret_cast<VexaTrackedBlock*>(static_cast<char*>(address) - kTrackedHeaderSize);
  VexaMemTracker* tracker = block->tracker;
  // Blocks allocated while tracking was off were never linked, so they are simply freed.
  if (tracker == nullptr) {
    free(block);
    return;
  }
  // A block that was tracked leaves the list even when tracking has been switched off
  // since, so the list never holds a released block.
  bool locked = (tracker->flags & kTrackerLock) != 0 && tracker->mutex.Lock(kWaitForever) == 0;
  if ((tracker->flags & kTrackerTrack) != 0) {
    uint32_t guard;
    // The guard sits at an arbitrary byte offset, so it is read with memcpy rather than through a
    // uint32_t pointer.
    memcpy(&guard, CallerOf(block) + block->size, sizeof guard);
    // An overrun is only written out when a report path is set; the block is freed either way.
    if (guard != kGuardWord && tracker->reportPath[0] != '\0') ReportOverrun(tracker, block);
  }
  Unlink(tracker, block);
  if (locked) tracker->mutex.Unlock();
  free(block);
}

}  // namespace vexa
