/*
 * Builds the /metrics text from the registry's own families, then each family given to add(). A
 * source is read again unless it is a store family whose last read is under kStoreReadEvery old. A
 * last family counts failed reads per family. The watched entries are read and updated under one
 * mutex, so scrapes run one at a time.
 */
#include "metrics/metrics.h"

#include <prometheus/metric_family.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <exception>

namespace omserver::metrics {
namespace {

constexpr const char* kFailuresName = "omserver_metrics_source_failures_total";
constexpr const char* kFailuresHelp = "Scrapes at which a family could not be read (left out of that scrape), by family";

// The label pair is added only when the family names a label, so the label of a single-value
// family's reading is ignored.
prometheus::ClientMetric MetricOf(const Family& family, const Reading& reading) {
  prometheus::ClientMetric metric;
  if (family.label[0] != '\0') metric.label.push_back({family.label, reading.label});
  if (family.kind == Kind::Counter) {
    metric.counter.value = reading.value;
  } else {
    metric.gauge.value = reading.value;
  }
  return metric;
}

}  // namespace

Metrics::Metrics() : registry_(std::make_unique<prometheus::Registry>()) {}

Metrics::~Metrics() = default;

void Metrics::add(const Family& family, Source source) {
  std::lock_guard<std::mutex> lock(mutex_);
  Watched watched;
  watched.family = family;
  watched.source = std::move(source);
  watched_.push_back(std::move(watched));
}

std::string Metrics::scrape() {
  // Collected before mutex_ is taken, so the registry is not read under it.
  std::vector<prometheus::MetricFamily> families = registry_->Collect();
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  prometheus::MetricFamily failures{kFailuresName, kFailuresHelp, prometheus::MetricType::Counter, {}};
  for (Watched& watched : watched_) {
    const Family& family = watched.family;
    // A store read (or its failure) holds for a second, so scrapes cost the databases nothing more.
    bool fresh = family.from == From::Store && watched.readAt != std::chrono::steady_clock::time_point{} &&
                 now - watched.readAt < kStoreReadEvery;
    if (!fresh) {
      try {
        watched.last = watched.source();
        watched.valid = true;
      } catch (const std::exception&) {
        watched.valid = false;
        watched.failures += 1;
      }
      watched.readAt = now;
    }
    // The count is cumulative, so it is reported even after the source recovers.
    if (watched.failures > 0) {
      failures.metric.push_back(MetricOf({kFailuresName, kFailuresHelp, Kind::Counter, "family"},
                                         Reading{family.name, static_cast<double>(watched.failures)}));
    }
    // A family whose latest read failed is left out, although an older reading is still held in
    // last.
    if (!watched.valid) continue;
    prometheus::MetricFamily out{family.name, family.help,
                                 family.kind == Kind::Counter ? prometheus::MetricType::Counter
                                                              : prometheus::MetricType::Gauge,
                                 {}};
    for (const Reading& reading : watched.last) out.metric.push_back(MetricOf(family, reading));
    families.push_back(std::move(out));
  }
  if (!failures.metric.empty()) families.push_back(std::move(failures));
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace omserver::metrics
