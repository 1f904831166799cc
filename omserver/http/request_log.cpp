#include "http/request_log.h"

#include <atomic>

namespace omserver::http {

RequestLog::RequestLog(std::ostream& out, std::chrono::milliseconds gap)
    : out_(out), gap_(gap), writer_([this] { writer(); }) {}

RequestLog::~RequestLog() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  writer_.join();
  flush();
}

RequestLog::Shard& RequestLog::shardOfThisThread() {
  // Each thread keeps its own shard as long as there are no more threads than shards.
  static std::atomic<unsigned> nextSlot{0};
  thread_local unsigned slot = nextSlot++;
  return shards_[slot % shards_.size()];
}

void RequestLog::line(std::string_view text) {
  Shard& shard = shardOfThisThread();
  std::string full;
  {
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.text.append(text);
    shard.text += '\n';
    if (shard.text.size() >= kWriteAtBytes) full.swap(shard.text);
  }
  if (!full.empty()) {
    writeOut(full);
  } else if (!pending_.exchange(true)) {
    // The first line since the last write wakes the writer (under its lock, so the wake
    // cannot slip in between its check and its wait).
    std::lock_guard<std::mutex> lock(wakeMutex_);
    wake_.notify_one();
  }
}

void RequestLog::writeOut(std::string& text) {
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(outMutex_);
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
  text.clear();
}

void RequestLog::flush() {
  std::string taken;
  for (Shard& shard : shards_) {
    {
      std::lock_guard<std::mutex> lock(shard.mutex);
      if (shard.text.empty()) continue;
      taken.swap(shard.text);
    }
    writeOut(taken);
  }
}

void RequestLog::writer() {
  std::unique_lock<std::mutex> lock(wakeMutex_);
  while (!stopping_) {
    wake_.wait(lock, [this] { return stopping_ || pending_.load(); });
    pending_ = false;
    lock.unlock();
    flush();
    // Lines that arrive meanwhile gather for the next write.
    std::this_thread::sleep_for(gap_);
    lock.lock();
  }
}

void AppendLogEscaped(std::string& line, std::string_view text, bool keepBlanks) {
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F || c == '\\' || (c == ' ' && !keepBlanks)) {
      line += "\\x";
      line += kHex[c >> 4];
      line += kHex[c & 15];
    } else {
      line += static_cast<char>(c);
    }
  }
}

}  // namespace omserver::http
