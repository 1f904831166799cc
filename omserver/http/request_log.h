// The request log of the page server: one line per answer, written by a thread of its own.
// A request thread only appends its line to a buffer of its own; the writer wakes when the
// first line arrives, takes every buffer and writes them out in one piece, and then lets
// at least `gap` pass before the next write. A quiet server's line appears at once, a busy
// one's are written a few hundred at a time, and no request thread waits on the output.
#ifndef OM_OMSERVER_HTTP_REQUEST_LOG_H
#define OM_OMSERVER_HTTP_REQUEST_LOG_H

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

namespace omserver::http {

class RequestLog {
 public:
  explicit RequestLog(std::ostream& out, std::chrono::milliseconds gap = std::chrono::milliseconds(20));
  ~RequestLog();  // writes what is left
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Appends one line (a line end is added). A buffer past kWriteAtBytes is written at once
  // by the thread that filled it, so a log that cannot keep up slows its writers down
  // instead of growing without end.
  void line(std::string_view text);
  // Writes everything appended so far, before returning.
  void flush();

  static constexpr size_t kWriteAtBytes = 1u << 20;

 private:
  struct Shard {
    std::mutex mutex;
    std::string text;
  };
  Shard& shardOfThisThread();
  void writeOut(std::string& text);
  void writer();

  std::ostream& out_;
  std::mutex outMutex_;
  std::array<Shard, 16> shards_;
  std::chrono::milliseconds gap_;
  std::atomic<bool> pending_{false};  // lines wait that the writer has not been woken for
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread writer_;
};

// A text as it may stand in a log line: control bytes, backslashes and bytes past ASCII
// (and blanks, unless keepBlanks) become \xNN, so a request can neither break a line nor
// forge one, and a word of the line stays one word.
void AppendLogEscaped(std::string& line, std::string_view text, bool keepBlanks = false);

}  // namespace omserver::http

#endif
