// The page server's figures in the Prometheus text format, for whoever runs the site: the
// counters a request moves (kept in prometheus-cpp's registry) and the values read only when
// someone asks (/metrics): open connections, the store's pool, bridges at work, and what the
// store holds (sessions, waiting lines, mails).
//
// A value read at scrape time is one registration: a family (name, help, kind, its one label)
// and a function that reads it. Values the store holds are read at most once a second
// whatever the number of scrapes, so asking often costs the databases nothing more; a
// source that fails (the database server away) leaves its family out of that scrape and is
// counted in omserver_metrics_source_failures_total.
//
// Labels are bounded: their values come from the server's own lists (plug-ins loaded,
// database numbers, configured game servers), never from a request.
#ifndef OM_OMSERVER_METRICS_METRICS_H
#define OM_OMSERVER_METRICS_METRICS_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace prometheus {
class Registry;
}

namespace omserver::metrics {

// One value of a family: the value of its label (empty for a family without one) and the number.
struct Reading {
  std::string label;
  double value = 0;
};
using Readings = std::vector<Reading>;
using Source = std::function<Readings()>;

// A family without a label has one reading.
inline Readings One(double value) { return {Reading{{}, value}}; }

enum class Kind { Gauge, Counter };
// Where a source reads: the process's memory (at every scrape) or the store (at most once a
// second).
enum class From { Memory, Store };

struct Family {
  const char* name;
  const char* help;
  Kind kind = Kind::Gauge;
  const char* label = "";  // the name of the one label of its readings; "" for a single value
  From from = From::Memory;
};

class Metrics {
 public:
  Metrics();
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // The counters and histograms requests move; the text of every scrape includes them.
  prometheus::Registry& registry() { return *registry_; }

  // A family read at every scrape (From::Store: at most once a second). Safe before and
  // during serving; a source lives as long as the Metrics.
  void add(const Family& family, Source source);

  // Everything in the Prometheus text format (version 0.0.4).
  std::string scrape();

  static constexpr std::chrono::milliseconds kStoreReadEvery{1000};
  static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

 private:
  struct Watched {
    Family family{"", ""};
    Source source;
    std::chrono::steady_clock::time_point readAt{};
    bool valid = false;
    Readings last;
    uint64_t failures = 0;
  };

  std::unique_ptr<prometheus::Registry> registry_;
  std::mutex mutex_;  // the sources' last readings; one scrape at a time
  std::vector<Watched> watched_;
};

}  // namespace omserver::metrics

#endif
