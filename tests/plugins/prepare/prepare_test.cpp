// OMPrepare as the page server drives it: launch values in, cookies and the next page out.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "test_support.h"
#include "hostapi/run.h"

namespace {

using omserver::RequestSpec;

// Each test gets a fresh plug-in and a host over its own temporary data directory, so no state
// carries over between tests.
class PrepareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_ = omtest::LoadPlugin("OMPrepare");
    // A fatal failure in SetUp skips the test body, so Run never dereferences a null plug-in.
    ASSERT_NE(plugin_, nullptr);
    host_ = std::make_unique<omserver::Host>(data_.path(), omtest::StoreSetting());
  }
  // Sends only the given values, as the query of a request to /OMPrepare, and returns what the
  // plug-in answered through the host.
  omserver::RequestResult Run(omserver::NameValues query) {
    RequestSpec incoming;
    incoming.pageUrl = "/OMPrepare";
    incoming.query = std::move(query);
    return omserver::RunRequest(*host_, *plugin_, incoming);
  }
  omtest::TempDir data_;
  std::unique_ptr<omserver::Plugin> plugin_;
  std::unique_ptr<omserver::Host> host_;
};

TEST_F(PrepareTest, RedirectsToTheAddressWithOnlyTheGivenCookies) {
  auto result = Run({{"URL", "/next.htm"}, {"GT", "7"}});
  const auto& reply = omtest::OnlyReply(result);
  EXPECT_EQ(reply.call, "Redirect");
  EXPECT_EQ(reply.word, "SUCCESS");
  EXPECT_EQ(reply.url, "/next.htm");
  EXPECT_EQ(reply.zero, 0);
  // URL is taken as the redirect target and is not sent back as a cookie; only the launch value GT
  // comes back.
  EXPECT_EQ(result.cookies, (omserver::NameValues{{"GT", "7"}}));
  EXPECT_TRUE(result.sessions.empty()) << "OMPrepare keeps no session";
}

TEST_F(PrepareTest, MetaRefreshAnswersWithAnImmediateRelayPage) {
  // A value that reads as a non-zero number, whether signed or with a leading blank and trailing
  // characters, turns the redirect into a relay page with no delay. Zero, a word and an empty
  // value keep the redirect.
  struct Case { const char* refresh; bool relay; } cases[] = {
      {"1", true}, {"-3", true}, {" 2x", true}, {"0", false}, {"yes", false}, {"", false},
  };
  for (const Case& c : cases) {
    auto result = Run({{"URL", "/next.htm"}, {"METAREFRESH", c.refresh}, {"GT", "7"}});
    const auto& reply = omtest::OnlyReply(result);
    if (c.relay) {
      EXPECT_EQ(reply.call, "Respond") << "METAREFRESH=" << c.refresh;
      EXPECT_EQ(reply.word, "RELAY");
      EXPECT_EQ(reply.msgbase, std::nullopt);
      EXPECT_EQ(reply.code, 0);
      EXPECT_EQ(reply.text, std::nullopt);
      EXPECT_EQ(reply.target, "/next.htm");
      EXPECT_EQ(reply.delay, 0);
    } else {
      EXPECT_EQ(reply.call, "Redirect") << "METAREFRESH=" << c.refresh;
    }
    // GT is set as a cookie whichever form the answer takes.
    EXPECT_EQ(result.cookie("GT"), "7");
  }
}

TEST_F(PrepareTest, WithoutAnAddressAnswers1012AndSetsNoCookie) {
  // VER1 is present but yields no cookie: a missing URL fails the request before any cookie is
  // set.
  auto result = Run({{"GT", "7"}, {"VER1", "1.0"}});
  const auto& reply = omtest::OnlyReply(result);
  EXPECT_EQ(reply.call, "Respond");
  EXPECT_EQ(reply.word, "FAILURE");
  EXPECT_EQ(reply.msgbase, std::nullopt);
  EXPECT_EQ(reply.code, 1012);
  EXPECT_EQ(reply.text, std::nullopt);
  EXPECT_EQ(reply.target, std::nullopt);
  EXPECT_EQ(reply.delay, -1);
  EXPECT_TRUE(result.cookies.empty());
}

TEST_F(PrepareTest, EveryLaunchValueBecomesACookieInOrderAndEmptyValuesCount) {
  auto result = Run({{"PFID", "26"}, {"USEJUNCTION", ""}, {"JUNCTIONCODE", "J"}, {"PRODUCTCODE", "P"},
                     {"CC", "us"}, {"GT", "7"}, {"VER2", "2.0"}, {"VER1", "1.0"}, {"URL", ""}, {"OTHER", "x"}});
  // Cookies come in a fixed order, VER1 first and PFID last, whatever the query order. URL and
  // OTHER produce no cookie, while USEJUNCTION with an empty value still produces one.
  EXPECT_EQ(result.cookies, (omserver::NameValues{{"VER1", "1.0"}, {"VER2", "2.0"}, {"GT", "7"}, {"CC", "us"},
                                                  {"PRODUCTCODE", "P"}, {"JUNCTIONCODE", "J"}, {"USEJUNCTION", ""},
                                                  {"PFID", "26"}}));
  EXPECT_EQ(omtest::OnlyReply(result).url, "") << "an empty address is not a failure";
}

TEST_F(PrepareTest, FormValuesCountAndLongValuesAreCut) {
  RequestSpec incoming;
  // Values may come in the form body instead of the query; a 600-character value comes back as its
  // first 511 characters.
  incoming.form = {{"URL", "/f.htm"}, {"VER1", std::string(600, 'v')}};
  auto result = omserver::RunRequest(*host_, *plugin_, incoming);
  EXPECT_EQ(omtest::OnlyReply(result).url, "/f.htm");
  EXPECT_EQ(result.cookie("VER1"), std::string(511, 'v'));
}

TEST(PrepareInfo, FillsTheRecordAndRefusesNull) {
  auto plugin = omtest::LoadPlugin("OMPrepare");
  ASSERT_NE(plugin, nullptr);
  // A null record is refused with -1 and nothing is written.
  EXPECT_EQ(plugin->getPluginInfo(nullptr), -1);
  PluginInfo info;
  // Filling the record with a non-zero byte first lets the checks below see which bytes the
  // plug-in actually wrote, including the zero padding after each string.
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(plugin->getPluginInfo(&info), 0);
  EXPECT_EQ(info.interfaceId, 73);
  EXPECT_STREQ(info.version, "0.0.1r(.NET)");
  // "Mmm dd yyyy hh:mm:ss", the day padded by a blank.
  ASSERT_EQ(std::strlen(info.built), 20u) << info.built;
  // Positions 3 and 11 are the blanks after the month and after the year in the pattern above.
  EXPECT_EQ(info.built[3], ' ');
  EXPECT_EQ(info.built[11], ' ');
  // Every byte from each string's terminator to the end of its array must be zero, not just the
  // terminator.
  for (size_t i = std::strlen(info.version); i < sizeof info.version; ++i) EXPECT_EQ(info.version[i], 0) << i;
  for (size_t i = std::strlen(info.built); i < sizeof info.built; ++i) EXPECT_EQ(info.built[i], 0) << i;
}

TEST(PrepareCommand, PrintsTheReplyAsJson) {
  omtest::TempDir dir;
  // The request command loads the plug-in by its path over a fresh data directory; each --query
  // adds one value.
  std::string base = "request --plugin " + omtest::PluginPath("OMPrepare") + " --data " + dir.path().string();
  auto redirect = omtest::RunOmserver(base + " --query URL=/next.htm --query GT=7");
  ASSERT_EQ(redirect.status, 0) << redirect.err;
  auto out = nlohmann::json::parse(redirect.out);
  EXPECT_EQ(out["plugin"]["interfaceId"], 73);
  EXPECT_EQ(out["plugin"]["version"], "0.0.1r(.NET)");
  EXPECT_EQ(out["replies"][0]["call"], "Redirect");
  EXPECT_EQ(out["replies"][0]["word"], "SUCCESS");
  EXPECT_EQ(out["replies"][0]["url"], "/next.htm");
  EXPECT_EQ(out["cookies"]["GT"], "7");

  auto relay = nlohmann::json::parse(omtest::RunOmserver(base + " --query URL=/next.htm --query METAREFRESH=1").out);
  EXPECT_EQ(relay["replies"][0]["word"], "RELAY");
  EXPECT_EQ(relay["replies"][0]["delay"], 0);
  EXPECT_EQ(relay["replies"][0]["target"], "/next.htm");
  // A relay reply carries no message base, which the JSON shows as null.
  EXPECT_EQ(relay["replies"][0]["msgbase"], nullptr);

  // With no URL at all, the command still prints a reply, and that reply carries failure code
  // 1012.
  auto missing = nlohmann::json::parse(omtest::RunOmserver(base).out);
  EXPECT_EQ(missing["replies"][0]["code"], 1012);
}

}  // namespace
