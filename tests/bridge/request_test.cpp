// The omserver program with a DLL: the same two-request conversation through `omserver
// request` with OMAccount.so and with OMAccount.dll gives the same JSON, the build date
// aside; a file that is no plug-in DLL is refused with a message naming it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The account GetInfo conversation of the demo account, relay then work, on a data
// directory of its own with a fixed clock, so dates repeat. The session id is the operating
// system's: the conversation must carry the one its first request made, and it is then
// put aside so that the two builds' answers can be compared.
std::vector<nlohmann::json> Conversation(const std::string& plugin) {
  omtest::TempDir dir;
  std::string data = " --data " + dir.path().string();
  for (const char* setup : {"init-db --demo", "clock 1700000000"}) {
    omtest::CommandResult done = omtest::RunOmserver(setup + data);
    EXPECT_EQ(done.status, 0) << setup << ": " << done.err;
  }
  std::string request = "request --plugin " + plugin + data + " --jar " + (dir.path() / "jar").string() +
                        " --form success=/s.htm --form failure=/f.htm --form msgbase=m --form relay=/r.htm"
                        " --form action=GetInfo --cookie OMV=1001 --cookie OMI=1 --cookie OMD=1 --cookie CHAR=Fox";
  std::vector<nlohmann::json> replies;
  for (int step = 0; step < 2; ++step) {
    omtest::CommandResult done = omtest::RunOmserver(request);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.err, "") << "nothing of Wine's reaches the caller";
    nlohmann::json json = nlohmann::json::parse(done.out, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << done.out;
    if (json.is_object()) json["plugin"].erase("built");
    replies.push_back(json);
  }
  if (replies.size() == 2 && replies[0].is_object() && replies[1].is_object()) {
    const nlohmann::json& opened = replies[0]["sessions"];
    const nlohmann::json made = opened.is_array() && !opened.empty() ? opened[0] : nlohmann::json::object();
    if (!made.contains("id") || !made.contains("cookie") || replies[1]["sessions"].empty()) {
      ADD_FAILURE() << "each request opens the session:\n" << replies[0].dump(2) << "\n" << replies[1].dump(2);
      return replies;
    }
    std::string id = made["id"].get<std::string>();
    EXPECT_EQ(id.size(), 33u) << id;
    EXPECT_EQ(replies[0]["cookies"][made["cookie"].get<std::string>()], id) << "the new session sets its cookie";
    EXPECT_EQ(replies[1]["sessions"][0]["id"], id) << "the work request goes on in the same session";
    for (nlohmann::json& reply : replies) reply["sessions"][0]["id"] = "(the session id)";
    replies[0]["cookies"][made["cookie"].get<std::string>()] = "(the session id)";
  }
  return replies;
}

TEST(OmserverRequestTest, TheSharedObjectAndTheDllGiveTheSameJson) {
  std::vector<nlohmann::json> so = Conversation(std::string(OM_PLUGIN_DIR) + "/OMAccount.so");
  std::vector<nlohmann::json> dll = Conversation(std::string(OM_WIN32_BUILD_DIR) + "/plugins/OMAccount.dll");
  ASSERT_EQ(so.size(), 2u);
  ASSERT_EQ(dll.size(), 2u);
  EXPECT_EQ(so[0]["replies"][0]["word"], "RELAY");
  EXPECT_EQ(so[1]["replies"][0]["word"], "SUCCESS");
  for (size_t step = 0; step < 2; ++step) EXPECT_EQ(so[step].dump(2), dll[step].dump(2)) << "request " << step + 1;
}

TEST(OmserverRequestTest, AFileThatIsNoPlugInDllIsRefusedByName) {
  omtest::TempDir dir;
  std::string fake = (dir.path() / "OMFake.dll").string();
  std::ofstream(fake) << "MZ but nothing more";
  omtest::CommandResult done = omtest::RunOmserver("request --plugin " + fake + " --data " + dir.path().string());
  EXPECT_NE(done.status, 0);
  EXPECT_NE(done.err.find("not a plug-in DLL: " + fake + " is not a Windows DLL"), std::string::npos) << done.err;
}

}  // namespace
