// The generated site the index and plan tests run on: the demo and kGeneratedAccounts more,
// made in chunks that do not divide the account numbers evenly (so the generator's chunk
// boundaries fall among them), on the clock of every database test.
#ifndef OM_TESTS_OMSERVER_DB_GENERATED_SITE_FIXTURE_H
#define OM_TESTS_OMSERVER_DB_GENERATED_SITE_FIXTURE_H

#include <memory>

#include "core/host.h"
#include "db/generated_site.h"
#include "db/schema.h"
#include "db_client.h"
#include "test_support.h"

namespace omtest {

constexpr int64_t kGeneratedAccounts = 2'000;
constexpr int64_t kGeneratedTestChunk = 700;

inline std::unique_ptr<omserver::Host> MakeGeneratedSite(const TempDir& dir) {
  auto host = std::make_unique<omserver::Host>(dir.path(), StoreSetting());
  host->setClock(kTestNow);
  omserver::db::FillDemo(*host);
  omserver::db::GenerateAccounts(*host, kGeneratedAccounts, nullptr, kGeneratedTestChunk);
  return host;
}

}  // namespace omtest

#endif
