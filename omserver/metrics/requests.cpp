/*
 * Sorts each answer into a ReplyKind and counts it per page. The constructor creates every series
 * up front, one counter per page and kind plus one histogram per page, and keeps pointers in
 * rows_, indexed by page and then by the kind's enum value. pageOf turns a plug-in name into that
 * index, and record only follows the pointers. InProgress raises the in-progress gauge for as long
 * as it lives.
 */
#include "metrics/requests.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

namespace omserver::metrics {
namespace {

struct KindRow {
  ReplyKind kind;
  const char* label;
};
// In the enum's order (checked below).
constexpr KindRow kKinds[] = {
    {ReplyKind::Success, "success"},
    {ReplyKind::Relay, "relay"},
    {ReplyKind::Failure1xxx, "failure_1xxx"},
    {ReplyKind::Failure2xxx, "failure_2xxx"},
    {ReplyKind::Failure3xxx, "failure_3xxx"},
    {ReplyKind::Failure4xxx, "failure_4xxx"},
    {ReplyKind::Failure5xxx, "failure_5xxx"},
    {ReplyKind::Failure6xxx, "failure_6xxx"},
    {ReplyKind::Failure7xxx, "failure_7xxx"},
    {ReplyKind::Failure8xxx, "failure_8xxx"},
    {ReplyKind::Failure9xxx, "failure_9xxx"},
    {ReplyKind::FailureOther, "failure_other"},
    {ReplyKind::OtherWord, "other_word"},
    {ReplyKind::NoReply, "no_reply"},
    {ReplyKind::Page, "page"},
    {ReplyKind::Refused4xx, "refused_4xx"},
    {ReplyKind::Refused5xx, "refused_5xx"},
};
// These checks make the table's size and order match the enum, which ReplyKindLabel and the
// constructor rely on when they index by a kind's value.
static_assert(std::size(kKinds) == kReplyKinds);
constexpr bool InEnumOrder() {
  for (size_t i = 0; i < kReplyKinds; ++i) {
    if (static_cast<size_t>(kKinds[i].kind) != i) return false;
  }
  return true;
}
static_assert(InEnumOrder());

}  // namespace

const char* ReplyKindLabel(ReplyKind kind) { return kKinds[static_cast<size_t>(kind)].label; }

ReplyKind KindOfResult(const RequestResult& result) {
  if (result.replies.empty()) return ReplyKind::NoReply;
  const ReplyCall& first = result.replies.front();
  // A reply without a word becomes "" and so counts as OtherWord.
  const std::string word = first.word.value_or("");
  if (word == "SUCCESS") return ReplyKind::Success;
  if (word == "RELAY") return ReplyKind::Relay;
  if (word != "FAILURE") return ReplyKind::OtherWord;
  // Example: code 4321 gives 4321/1000 - 1 = 3 steps past Failure1xxx, which is Failure4xxx; codes
  // 999 and 10000 give FailureOther.
  if (first.code < 1000 || first.code > 9999) return ReplyKind::FailureOther;
  return static_cast<ReplyKind>(static_cast<size_t>(ReplyKind::Failure1xxx) + static_cast<size_t>(first.code / 1000 - 1));
}

ReplyKind KindOfStatus(int status) {
  // Example: 503 counts as Refused5xx, 404 as Refused4xx, and 302 or 200 as Page.
  if (status >= 500) return ReplyKind::Refused5xx;
  if (status >= 400) return ReplyKind::Refused4xx;
  return ReplyKind::Page;
}

const std::vector<double>& RequestMetrics::Buckets() {
  // One vector for the whole process, built on first use and shared by every page's histogram.
  static const std::vector<double> buckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                           0.1,    0.25,  0.5,    1,     2.5,   5,     10, 30};
  return buckets;
}

RequestMetrics::RequestMetrics(prometheus::Registry& registry, const std::vector<std::string>& plugins) {
  auto& replies = prometheus::BuildCounter()
                      .Name("omserver_requests_total")
                      .Help("Requests answered, by page (a plug-in, or \"(site)\" for every other path) and kind of reply")
                      .Register(registry);
  auto& durations = prometheus::BuildHistogram()
                        .Name("omserver_request_duration_seconds")
                        .Help("Time from a request's arrival to its answer, by page")
                        .Register(registry);
  inProgress_ = &prometheus::BuildGauge()
                     .Name("omserver_requests_in_progress")
                     .Help("Requests being answered now")
                     .Register(registry)
                     .Add({});
  // The site's page goes last, so sitePage() is the final row. It is left out of byName_, so any
  // name that is not a plug-in falls to that row. Two plug-ins give 3 × 17 counters and 3
  // histograms; a repeated plug-in name keeps its first row in byName_.
  std::vector<std::string> pages = plugins;
  pages.emplace_back(kSitePage);
  rows_.resize(pages.size());
  for (size_t page = 0; page < pages.size(); ++page) {
    for (const KindRow& kind : kKinds) {
      rows_[page].replies[static_cast<size_t>(kind.kind)] = &replies.Add({{"page", pages[page]}, {"reply", kind.label}});
    }
    rows_[page].duration = &durations.Add({{"page", pages[page]}}, Buckets());
    if (page + 1 < pages.size()) byName_.emplace(pages[page], page);
  }
}

size_t RequestMetrics::pageOf(std::string_view plugin) const {
  auto found = byName_.find(plugin);
  return found == byName_.end() ? sitePage() : found->second;
}

void RequestMetrics::record(size_t page, ReplyKind kind, std::chrono::steady_clock::duration took) {
  // An out-of-range index is counted under the site's row instead of reading past the end.
  Row& row = rows_[page < rows_.size() ? page : sitePage()];
  row.replies[static_cast<size_t>(kind)]->Increment();
  row.duration->Observe(std::chrono::duration<double>(took).count());
}

RequestMetrics::InProgress::InProgress(RequestMetrics* metrics) : metrics_(metrics) {
  // With a null metrics the guard changes nothing, in either the constructor or the destructor.
  if (metrics_ != nullptr) metrics_->inProgress_->Increment();
}

RequestMetrics::InProgress::~InProgress() {
  if (metrics_ != nullptr) metrics_->inProgress_->Decrement();
}

}  // namespace omserver::metrics
