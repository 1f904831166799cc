// The landing store stays bounded: past its limit the entry left alone longest goes first,
// entries left alone past their lifetime are gone, reading an entry keeps it, and a request
// that leaves nothing to show only drops the old landing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "site/landing_store.h"

namespace omserver::site {
namespace {

using namespace std::chrono_literals;

Landing Showing(const std::string& page) { return Landing{page, "OMAccount", {{"firstname", "Ann"}}, "", ""}; }

TEST(LandingStoreTest, PastItsLimitTheOldestIdleEntryGoesFirst) {
  LandingStore store(3, 10min);
  auto t0 = LandingStore::Clock::now();
  store.put("a", Showing("/a.html"), t0);
  store.put("b", Showing("/b.html"), t0 + 1s);
  store.put("c", Showing("/c.html"), t0 + 2s);
  ASSERT_TRUE(store.get("a", t0 + 3s)) << "reading a keeps it in use";
  store.put("d", Showing("/d.html"), t0 + 4s);
  EXPECT_EQ(store.size(), 3u);
  EXPECT_FALSE(store.get("b", t0 + 5s)) << "b was left alone longest";
  for (const char* kept : {"a", "c", "d"}) EXPECT_TRUE(store.get(kept, t0 + 5s)) << kept;

  // A flood of new browsers never grows it past the limit.
  for (int i = 0; i < 10000; ++i) store.put("flood" + std::to_string(i), Showing("/x.html"), t0 + 6s);
  EXPECT_EQ(store.size(), 3u);
}

TEST(LandingStoreTest, EntriesLeftAlonePastTheirLifetimeAndEmptyLandingsAreGone) {
  LandingStore store(100, 10min);
  auto t0 = LandingStore::Clock::now();
  store.put("old", Showing("/a.html"), t0);
  store.put("kept", Showing("/b.html"), t0 + 9min);
  EXPECT_FALSE(store.get("old", t0 + 11min));
  EXPECT_TRUE(store.get("kept", t0 + 11min));
  EXPECT_EQ(store.size(), 1u);

  store.put("kept", Landing{"/c.html", "OMPrepare", {}, "", ""}, t0 + 12min);
  EXPECT_FALSE(store.get("kept", t0 + 12min)) << "a request that leaves nothing replaces what was there";
  store.put("other", Landing{"/c.html", "OMPrepare", {}, "", ""}, t0 + 12min);
  EXPECT_EQ(store.size(), 0u) << "nothing is kept for a landing with nothing to show";

  store.put("out", Showing("/a.html"), t0 + 13min);
  store.drop("out");
  EXPECT_FALSE(store.get("out", t0 + 13min));
}

}  // namespace
}  // namespace omserver::site
