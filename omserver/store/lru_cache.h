// A bounded map from texts to what was made from them (a prepared statement, a translated
// batch), keeping the ones used most recently, and the counters an operator reads to see
// whether such a cache serves its requests (hits, misses, entries dropped to make room).
#ifndef OM_OMSERVER_STORE_LRU_CACHE_H
#define OM_OMSERVER_STORE_LRU_CACHE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace omserver {

// What a cache has done so far, as read at one moment.
struct CacheStats {
  uint64_t hits = 0;       // lookups that found their text
  uint64_t misses = 0;     // lookups that had to make it
  uint64_t evictions = 0;  // entries dropped to make room
  uint64_t entries = 0;    // entries kept now
  uint64_t capacity = 0;   // entries kept at most (for a cache per connection: per connection)
};

// The counters behind CacheStats, updated by any thread without a lock.
struct CacheCounters {
  std::atomic<uint64_t> hits{0};
  std::atomic<uint64_t> misses{0};
  std::atomic<uint64_t> evictions{0};
  std::atomic<int64_t> entries{0};

  CacheStats read(uint64_t capacity) const {
    CacheStats stats;
    stats.hits = hits.load(std::memory_order_relaxed);
    stats.misses = misses.load(std::memory_order_relaxed);
    stats.evictions = evictions.load(std::memory_order_relaxed);
    const int64_t kept = entries.load(std::memory_order_relaxed);
    stats.entries = kept > 0 ? static_cast<uint64_t>(kept) : 0;
    stats.capacity = capacity;
    return stats;
  }
};

// Texts and their values, the most recently used first. Not thread-safe: its owner locks.
// Lookups take the text as a view, so a hit copies nothing.
template <class V>
class LruCache {
 public:
  explicit LruCache(size_t capacity) : capacity_(capacity) {}
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // The value kept for a text, now the most recently used; null when none is kept. The
  // value stays where it is until it is dropped.
  V* find(std::string_view key) {
    auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return &found->second->second;
  }

  // Keeps a value for a text that has none yet, as the most recently used; nothing is
  // dropped here (trim does that).
  V& insert(std::string key, V value) {
    order_.emplace_front(std::move(key), std::move(value));
    index_.emplace(std::string_view(order_.front().first), order_.begin());
    return order_.front().second;
  }

  // Drops the least recently used entries while more than the capacity are kept, passing
  // over those `droppable(value)` refuses (a statement in use); `dropping(value)` is told
  // of each before it goes. Returns how many went.
  template <class Droppable, class Dropping>
  size_t trim(Droppable droppable, Dropping dropping) {
    size_t dropped = 0;
    for (auto entry = order_.end(); order_.size() > capacity_ && entry != order_.begin();) {
      --entry;
      if (!droppable(entry->second)) continue;
      dropping(entry->second);
      index_.erase(std::string_view(entry->first));
      entry = order_.erase(entry);
      ++dropped;
    }
    return dropped;
  }

  void clear() {
    index_.clear();
    order_.clear();
  }
  size_t size() const { return order_.size(); }
  size_t capacity() const { return capacity_; }

 private:
  using Entry = std::pair<std::string, V>;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  size_t capacity_;
  std::list<Entry> order_;  // most recently used first; a node's text is the index's key
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator, TextHash> index_;
};

}  // namespace omserver

#endif
