// omserver serve with DLLs in its plug-in directory: a DLL without both exports is skipped
// with a message naming it, a plug-in that crashes fails only its own request (no word of
// Wine's on the page), and the server goes on serving from a fresh bridge.
#include <gtest/gtest.h>

#include "page_server_fixture.h"

namespace omserver::site {
namespace {

class DllServeTest : public PageServerTest {
 protected:
  void serveProbes() {
    ServeOptions options;
    options.dataDir = data.path();
    options.port = 0;
    options.pluginDirs = {OM_WIN32_BUILD_DIR "/tests/bridge/probe"};
    options.siteDir = std::filesystem::path(OM_SOURCE_DIR) / "omserver" / "site" / "www";
    options.threads = 2;
    server = std::make_unique<PageServer>(options, log);
    port = server->bind();
    thread = std::thread([this] { server->run(); });
  }
};

TEST_F(DllServeTest, ACrashFailsOnlyItsRequestAndTheServerGoesOn) {
  serveProbes();
  EXPECT_NE(log.str().find("skipped OMBodyOnly.dll: not a page plug-in: "), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("OMBodyOnly.dll does not export GetPluginInfo"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("OMInfoOnly.dll does not export Body"), std::string::npos) << log.str();

  httplib::Client browser = client();
  httplib::Result crashed = browser.Get("/OMBridgeProbe?mode=crash");
  ASSERT_TRUE(crashed);
  EXPECT_EQ(crashed->status, 500);
  for (const char* leak : {"wine", "Wine", "err:", "fixme:", "0xC0000005", "exception"}) {
    EXPECT_EQ(crashed->body.find(leak), std::string::npos) << leak << " in\n" << crashed->body;
  }

  for (int again = 0; again < 2; ++again) {
    httplib::Result served = browser.Get("/OMBridgeProbe?mode=wait");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200) << again;
    EXPECT_NE(served->body.find("waited"), std::string::npos) << served->body;
  }
}

}  // namespace
}  // namespace omserver::site
