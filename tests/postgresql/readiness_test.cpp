// /readyz as a load balancer sees it while the database server goes away and comes back:
// 503 with the reason while the store cannot be reached (the process still healthy), 200
// again once it is back, without a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>

#include "pg_proxy.h"
#include "site/page_server.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

TEST(PostgresReadiness, ReadyzTurns503WhileTheStoreIsAwayAnd200WhenItIsBack) {
  omtest::PgProxy proxy;
  omtest::TempDir data;
  omserver::site::ServeOptions options;
  options.dataDir = data.path();
  options.store = proxy.url();
  options.port = 0;
  options.pluginDirs = {OM_PLUGIN_DIR};
  options.siteDir = std::filesystem::path(OM_SOURCE_DIR) / "omserver" / "site" / "www";
  options.threads = 2;
  options.metricsAddress = "127.0.0.1";
  options.metricsPort = 0;
  std::ostringstream log;
  omserver::site::PageServer server(options, log);
  server.bind();
  std::thread serving([&] { server.run(); });

  httplib::Client monitor("127.0.0.1", server.metricsPort());
  monitor.set_read_timeout(10, 0);
  // The answer to /readyz once it is `status`, waiting up to 10 s for it.
  auto readyzBecomes = [&](int status) {
    httplib::Result result = monitor.Get("/readyz");
    for (int i = 0; i < 200 && (!result || result->status != status); ++i) {
      std::this_thread::sleep_for(50ms);
      result = monitor.Get("/readyz");
    }
    return result;
  };

  auto ready = readyzBecomes(200);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200) << ready->body;

  proxy.cut();
  auto away = readyzBecomes(503);
  ASSERT_TRUE(away);
  EXPECT_EQ(away->status, 503);
  EXPECT_NE(away->body.find("not ready: the store cannot be reached: "), std::string::npos) << away->body;
  auto alive = monitor.Get("/healthz");
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200) << "the process itself is fine";

  proxy.restore();
  auto back = readyzBecomes(200);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 200) << back->body;

  server.stop();
  serving.join();
}

}  // namespace
