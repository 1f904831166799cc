// What the page server counts per request: every answer by page (a plug-in by its name, or
// the site's own pages together) and by the kind of reply, the time it took by page, and the
// requests being answered now. Every series exists from the start, so a request only adds
// to counters found by index: no lookup of a label, no lock but the histogram's own.
#ifndef OM_OMSERVER_METRICS_REQUESTS_H
#define OM_OMSERVER_METRICS_REQUESTS_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/request.h"

namespace prometheus {
class Counter;
class Gauge;
class Histogram;
class Registry;
}  // namespace prometheus

namespace omserver::metrics {

// How a request was answered. A plug-in's reply by its word (a FAILURE by the thousand its
// code falls in), or what the server answered instead.
enum class ReplyKind : uint8_t {
  Success,
  Relay,
  Failure1xxx, Failure2xxx, Failure3xxx, Failure4xxx, Failure5xxx, Failure6xxx, Failure7xxx, Failure8xxx,
  Failure9xxx,
  FailureOther,  // a FAILURE without a four-digit code
  OtherWord,     // a reply with a word of the plug-in's own
  NoReply,       // the plug-in gave none (a 500 page)
  Page,          // one of the site's own pages, or a redirect of the server's own
  Refused4xx,    // refused before anything ran (cross-site, method, form type, not found ...)
  Refused5xx,    // the server failed the request
};
inline constexpr size_t kReplyKinds = static_cast<size_t>(ReplyKind::Refused5xx) + 1;

// The label of each kind, in the enum's order.
const char* ReplyKindLabel(ReplyKind kind);

// The kind of a plug-in's reply (the first reply counts, as it is the one the browser gets).
ReplyKind KindOfResult(const RequestResult& result);
// The kind of an answer the server made itself, by its status.
ReplyKind KindOfStatus(int status);

class RequestMetrics {
 public:
  // The site's own pages, and every path that is not a plug-in's, count under this page.
  static constexpr const char* kSitePage = "(site)";
  // Latency buckets in seconds, up to the bridge's answer limit.
  static const std::vector<double>& Buckets();

  RequestMetrics(prometheus::Registry& registry, const std::vector<std::string>& plugins);

  // The row of a plug-in by name; the site's row for any other name.
  size_t pageOf(std::string_view plugin) const;
  size_t sitePage() const { return rows_.size() - 1; }

  // One answer.
  void record(size_t page, ReplyKind kind, std::chrono::steady_clock::duration took);

  // A request being answered, for omserver_requests_in_progress.
  class InProgress {
   public:
    explicit InProgress(RequestMetrics* metrics);
    ~InProgress();
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;

   private:
    RequestMetrics* metrics_;
  };

 private:
  struct Row {
    std::array<prometheus::Counter*, kReplyKinds> replies{};
    prometheus::Histogram* duration = nullptr;
  };
  std::vector<Row> rows_;  // the plug-ins in the order given, then the site's
  std::map<std::string, size_t, std::less<>> byName_;
  prometheus::Gauge* inProgress_ = nullptr;
};

}  // namespace omserver::metrics

#endif
