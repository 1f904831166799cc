// RandomRange: OMJoin draws 64 digits 0..9 for a page id and 1..8388607 for statistics
// tickets; every draw is the operating system's, so none can be made to repeat.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <vector>

#include "slot_request.h"
#include "test_support.h"

namespace {

std::vector<int32_t> Draw(omserver::Host& host, int count, int32_t low = 0, int32_t high = 9) {
  omtest::SlotRequest request(host);
  std::vector<int32_t> values;
  for (int i = 0; i < count; ++i) values.push_back(request.api()->RandomRange(request.api(), low, high));
  return values;
}

TEST(RandomRangeTest, ZeroToNineGivesEveryDigitAndNothingElse) {
  omtest::TempDir dir;
  omserver::Host host(dir.path(), omtest::StoreSetting());
  std::set<int32_t> seen;
  for (int32_t value : Draw(host, 500)) {
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 9);
    seen.insert(value);
  }
  EXPECT_EQ(seen.size(), 10u);
}

TEST(RandomRangeTest, BoundsAreInclusiveAndNeverOverflow) {
  omtest::TempDir dir;
  omserver::Host host(dir.path(), omtest::StoreSetting());
  for (int32_t value : Draw(host, 50, 7, 7)) ASSERT_EQ(value, 7);
  for (int32_t value : Draw(host, 200, 1, 8388607)) {
    ASSERT_GE(value, 1);
    ASSERT_LE(value, 8388607);
  }
  std::set<bool> signs;
  for (int32_t value : Draw(host, 100, INT32_MIN, INT32_MAX)) signs.insert(value < 0);
  EXPECT_EQ(signs.size(), 2u);
  omtest::SlotRequest request(host);
  int32_t swapped = request.api()->RandomRange(request.api(), 9, 0);
  EXPECT_GE(swapped, 0);
  EXPECT_LE(swapped, 9);
  EXPECT_FALSE(request.result.hostLog.empty());
}

// The draws come from the operating system and nothing else: a "seed" setting an earlier
// version kept in the data makes them repeat neither on another data directory nor on the
// same one.
TEST(RandomRangeTest, AnOldSeedSettingMakesNoDrawRepeat) {
  omtest::TempDir dir;
  omtest::TempDir other;
  omserver::Host host(dir.path(), omtest::StoreSetting());
  omserver::Host elsewhere(other.path(), omtest::StoreSetting());
  host.setConfig("seed", std::string("42"));
  elsewhere.setConfig("seed", std::string("42"));
  std::vector<int32_t> first = Draw(host, 64);
  EXPECT_NE(Draw(elsewhere, 64), first);
  omserver::Host again(dir.path(), omtest::StoreSetting());
  EXPECT_NE(Draw(again, 64), first);
}

}  // namespace
