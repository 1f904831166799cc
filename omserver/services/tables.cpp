#include "services/tables.h"

#include "core/parse.h"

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

// The outbox's delivery columns (version 2), added to the outbox of every earlier version:
// state (queued, sent, failed), the attempts made, when the next may be made, the sender
// that holds the mail while it sends it and until when, and when the mail was queued (real
// time, for giving up). A mail the host took before is queued; one it refused is failed.
constexpr const char* kMailDelivery = R"sql(
  ALTER TABLE svc_mail ADD COLUMN state TEXT NOT NULL DEFAULT 'queued';
  ALTER TABLE svc_mail ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
  ALTER TABLE svc_mail ADD COLUMN next_try BIGINT NOT NULL DEFAULT 0;
  ALTER TABLE svc_mail ADD COLUMN claim TEXT NOT NULL DEFAULT '';
  ALTER TABLE svc_mail ADD COLUMN claim_until BIGINT NOT NULL DEFAULT 0;
  ALTER TABLE svc_mail ADD COLUMN queued_at BIGINT NOT NULL DEFAULT 0;
  UPDATE svc_mail SET state = 'failed' WHERE sent = 0;
  UPDATE svc_mail SET queued_at = at;
  CREATE INDEX IF NOT EXISTS svc_mail_by_state ON svc_mail (state, id);
  UPDATE svc_schema SET version = 2;
)sql";
constexpr const char* kMailDeliveryMade = R"sql(
  CREATE INDEX IF NOT EXISTS svc_mail_by_state ON svc_mail (state, id);
)sql";
}  // namespace

void EnsureSchema(Database& db) {
  db.ensureSchema("services' tables", kSchema);
  if (db.ensured("outbox delivery")) return;
  // Read again under the writers' lock when it is to be changed (ensureSchema asks a reader
  // to run again as a writer first), so two processes never add the columns twice.
  std::optional<std::string> version = db.scalarText("SELECT MAX(version) FROM svc_schema");
  bool made = version && ParseWholeNumber(*version).value_or(0) >= 2;
  db.ensureSchema("outbox delivery", made ? kMailDeliveryMade : kMailDelivery);
}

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
