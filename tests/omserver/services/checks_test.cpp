// The host's checks: feature switches, name screening, the databases' offline switch and
// the host number.
#include <gtest/gtest.h>

#include "services/admin.h"
#include "slot_request.h"
#include "test_support.h"

namespace {

namespace services = omserver::services;

// The fixture object is built again for each test, so each test starts with a host over its own
// new temporary directory and sees no setting made by another test.
class ChecksTest : public ::testing::Test {
 protected:
  omtest::TempDir dir;
  omserver::Host host{dir.path(), omtest::StoreSetting()};
};

TEST_F(ChecksTest, FeatureSwitchesAreOnUnlessSetAndMayBeUnreadable) {
  // Feature 4 is switched off and then reset with nullopt. The table below expects it to read as
  // on again (enabled 1), the same as feature 1, which was never set.
  services::SetFeatureSwitch(host, 2, services::SwitchState::Off);
  services::SetFeatureSwitch(host, 3, services::SwitchState::Unreadable);
  services::SetFeatureSwitch(host, 4, services::SwitchState::Off);
  services::SetFeatureSwitch(host, 4, std::nullopt);
  struct Case {
    int32_t feature;
    int32_t result;
    int32_t enabled;  // 99: left untouched
  };
  // An unreadable switch (feature 3) gives result -1 and must leave `enabled` at its preset 99, so
  // the slot writes its output only on success.
  for (const Case c : {Case{1, 0, 1}, Case{2, 0, 0}, Case{3, -1, 99}, Case{4, 0, 1}}) {
    // Each case runs in its own request, so every lookup reads the host's settings afresh.
    omtest::SlotRequest request(host);
    int32_t enabled = 99;
    EXPECT_EQ(request.api()->GetFeatureSwitch(request.api(), c.feature, &enabled), c.result) << "feature " << c.feature;
    EXPECT_EQ(enabled, c.enabled) << "feature " << c.feature;
  }
}

TEST_F(ChecksTest, ScreenedNamesAreRefusedWhateverTheirCase) {
  services::AddScreenedName(host, "Badname");
  services::AddScreenedName(host, "admin");
  // Matching ignores letter case and nothing else. An extra letter ("Badnames") or a trailing
  // blank ("admin ") is not refused.
  const std::pair<const char*, int32_t> cases[] = {{"badname", 1}, {"BADNAME", 1}, {"Admin", 1},
                                                   {"Badnames", 0}, {"Fox", 0},    {"admin ", 0}};
  for (const auto& [name, refused] : cases) {
    omtest::SlotRequest request(host);
    EXPECT_EQ(request.api()->ScreenName(request.api(), name) != 0, refused != 0) << name;
  }
  // Removal also ignores case: "ADMIN" takes out the name added as "admin", after which "admin"
  // passes.
  services::RemoveScreenedName(host, "ADMIN");
  omtest::SlotRequest request(host);
  EXPECT_EQ(request.api()->ScreenName(request.api(), "admin"), 0);
  // A null name is refused rather than passed.
  EXPECT_NE(request.api()->ScreenName(request.api(), nullptr), 0);
}

TEST_F(ChecksTest, OfflineSwitchAndHostNumberAreConfigured) {
  omtest::SlotRequest before(host);
  // Before any setting, the databases are online and the host number is 1.
  EXPECT_EQ(before.api()->IsDbOffline(before.api()), 0);
  EXPECT_EQ(before.api()->GetHostNumber(before.api()), 1);
  services::SetDbOffline(host, true);
  services::SetHostNumber(host, 314);
  // The checks use a request started after the changes. services::DbOffline reads the same switch
  // from the host side.
  omtest::SlotRequest after(host);
  EXPECT_NE(after.api()->IsDbOffline(after.api()), 0);
  EXPECT_EQ(after.api()->GetHostNumber(after.api()), 314);
  EXPECT_TRUE(services::DbOffline(host));
}

}  // namespace
