// The host registry (RegisterHost): a visitor who hosts a game is registered and given a
// host key that the web site passes on; every registration is kept with its answer.
#include <cstdio>

#include "services/admin.h"
#include "services/slots.h"
#include "core/random.h"
#include "services/service_slot.h"
#include "services/tables.h"
#include "db/schema.h"

namespace omserver::services {
namespace {

// True for a visitor without login (cid and value 0, registered with zeros as before) and for
// a login value the account database holds for the account, as the service's login page
// wrote it; a forged or revoked one is not.
bool LoginKnown(Host& host, int32_t accountId, int32_t loginValue) {
  if (accountId == 0 && loginValue == 0) return true;
  Store::Lease accounts = host.store().lease(db::kAccountDatabase);
  db::PrepareConnection(*accounts, db::kAccountDatabase);
  Statement login = accounts->prepare("SELECT 1 FROM loginvalue WHERE cid = ? AND value = ?");
  login.bind(1, int64_t{accountId}).bind(2, int64_t{loginValue});
  return login.step();
}

}  // namespace

void SetRegisterHostStatus(Host& host, std::optional<int32_t> status) { host.setConfigNumber("register_host_status", status); }

std::vector<HostRegistration> HostRegistrations(Host& host) {
  return WithServices(host, [](Database& db) {
    std::vector<HostRegistration> registrations;
    Statement statement = db.prepare(
        "SELECT account_id, login_value, pfid, character_id, status, host_key FROM svc_host_registrations ORDER BY id");
    while (statement.step()) {
      auto column = [&](int i) { return static_cast<int32_t>(statement.columnInt(i)); };
      registrations.push_back({column(0), column(1), column(2), column(3), column(4), statement.columnText(5)});
    }
    return registrations;
  });
}

}  // namespace omserver::services

namespace omserver::slots {

using namespace omserver::services;

// The key is letters and digits only, so it goes into a query field as it stands.
int32_t RegisterHost(HostApi* api, HostRecord* record) {
  return ServiceSlot(api, "RegisterHost", record, [&](SlotCall& call, HostRecord& hostRecord) -> int32_t {
    HostRegistration registration{hostRecord.accountId, hostRecord.loginValue, hostRecord.pfid, hostRecord.characterId, 0, ""};
    Host& host = call.host();
    int64_t now = host.now();
    registration.status = static_cast<int32_t>(host.configNumber("register_host_status", 0));
    if (registration.status == 0 && !LoginKnown(host, registration.accountId, registration.loginValue)) {
      registration.status = kUnknownLoginStatus;
      call.misuse("account " + std::to_string(registration.accountId) + " has no login value " +
                  std::to_string(registration.loginValue) + " in the account database; refused");
    }
    if (registration.status == 0) {
      // 128 random bits, no serial number: a key tells nothing of another host's.
      registration.hostKey = "HK" + RandomHex(16);
    }
    // The row is kept with the request's other outputs when the request ends.
    int64_t request = RequestNumber(call.state);
    call.state.deferWrite([request, registration, now](Database& db) {
      EnsureSchema(db);
      db.prepare("INSERT INTO svc_host_registrations (request, at, account_id, login_value, pfid, character_id, status, "
                 "host_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
          .bind(1, request)
          .bind(2, now)
          .bind(3, int64_t{registration.accountId})
          .bind(4, int64_t{registration.loginValue})
          .bind(5, int64_t{registration.pfid})
          .bind(6, int64_t{registration.characterId})
          .bind(7, int64_t{registration.status})
          .bind(8, registration.hostKey)
          .run();
    });
    hostRecord.status = registration.status;
    PutField(hostRecord.hostKey, registration.hostKey);
    call.state.result.hostRegistrations.push_back(registration);
    call.trace("cid=" + std::to_string(registration.accountId) + " pfid=" + std::to_string(registration.pfid) +
               " -> 0 (status " + std::to_string(registration.status) + ")");
    return 0;
  });
}

}  // namespace omserver::slots
