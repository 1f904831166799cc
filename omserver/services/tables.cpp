#include "services/tables.h"

namespace omserver::services {
namespace {

// Tables of the services. Outputs of requests carry the request's number and the host clock.
constexpr const char* kSchema = R"sql(
  CREATE TABLE IF NOT EXISTS svc_values (name TEXT PRIMARY KEY, value TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS svc_mail (
    id {id}, request BIGINT NOT NULL, at BIGINT NOT NULL,
    recipient TEXT NOT NULL, subject TEXT NOT NULL, body TEXT NOT NULL,
    sent INTEGER NOT NULL, reason TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS svc_event_log (
    id {id}, request BIGINT NOT NULL, at BIGINT NOT NULL,
    account_id INTEGER NOT NULL, character_id INTEGER NOT NULL, tag TEXT NOT NULL, detail TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS svc_event_records (
    id {id}, request BIGINT NOT NULL, at BIGINT NOT NULL, record {bytes} NOT NULL);
  CREATE TABLE IF NOT EXISTS svc_failures (
    id {id}, request BIGINT NOT NULL, at BIGINT NOT NULL, page TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS svc_switches (feature INTEGER PRIMARY KEY, state TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS svc_screened_names (name {nocase} PRIMARY KEY);
  CREATE TABLE IF NOT EXISTS svc_servers (
    rid INTEGER PRIMARY KEY, gsid TEXT NOT NULL, name TEXT NOT NULL, access_text TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS svc_server_fields (
    rid INTEGER NOT NULL, field TEXT NOT NULL, value INTEGER NOT NULL, PRIMARY KEY (rid, field));
  CREATE TABLE IF NOT EXISTS svc_server_vars (
    rid INTEGER NOT NULL, position INTEGER NOT NULL, name {nocase} NOT NULL, value TEXT NOT NULL,
    PRIMARY KEY (rid, name));
  CREATE TABLE IF NOT EXISTS svc_access (text TEXT PRIMARY KEY, status INTEGER NOT NULL);
  CREATE TABLE IF NOT EXISTS svc_queue (
    ticket TEXT PRIMARY KEY, rid INTEGER NOT NULL, seq BIGINT NOT NULL, state TEXT NOT NULL,
    entered BIGINT NOT NULL, polled BIGINT NOT NULL);
  CREATE TABLE IF NOT EXISTS svc_join_tickets (
    id {id}, request BIGINT NOT NULL, at BIGINT NOT NULL,
    account_id INTEGER NOT NULL, login_value INTEGER NOT NULL, character_id INTEGER NOT NULL,
    user_id TEXT NOT NULL, rid INTEGER NOT NULL, address INTEGER NOT NULL, port INTEGER NOT NULL,
    status INTEGER NOT NULL, ticket TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS svc_products (
    pfid INTEGER NOT NULL, position INTEGER NOT NULL, entry_pfid INTEGER NOT NULL, features INTEGER NOT NULL,
    PRIMARY KEY (pfid, position));
  CREATE TABLE IF NOT EXISTS svc_host_registrations (
    id {id}, request BIGINT NOT NULL, at BIGINT NOT NULL,
    account_id INTEGER NOT NULL, login_value INTEGER NOT NULL, pfid INTEGER NOT NULL,
    character_id INTEGER NOT NULL, status INTEGER NOT NULL, host_key TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS svc_account_codes (position INTEGER PRIMARY KEY, name TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS svc_schema (version INTEGER NOT NULL);
  INSERT INTO svc_schema (version) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM svc_schema);
)sql";
}  // namespace

void EnsureSchema(Database& db) { db.ensureSchema("services' tables", kSchema); }

int64_t RequestNumber(RequestState& state) {
  auto& part = state.part<ServicesPart>(PartOf::Services);
  if (part.request != 0) return part.request;
  // svc_values "request" holds the last number taken (one at a time by earlier versions), so
  // the numbers go on after those the kept rows carry, whichever version wrote them.
  part.request = state.host.nextNumber("svc_values request", [](Database& db, int64_t block) {
    EnsureSchema(db);
    return NextCountIn(db, "request", block);
  });
  return part.request;
}

}  // namespace omserver::services
