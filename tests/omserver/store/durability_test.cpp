// Which commits wait for the disk. Under the operator's `full` the service's databases, the
// outbox and every request output beside the sessions commit durably, while a request that
// only wrote sessions commits fast; under `fast` nothing waits. Each write's own transaction
// notes its connection's setting as it writes (a trigger reads PRAGMA synchronous on
// SQLite, synchronous_commit on PostgreSQL), so what is checked is the setting the real
// commit ran under, on the engine of the run (the "pg." cases: the PostgreSQL cluster).
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "db/schema.h"
#include "services/admin.h"
#include "sessions/sessions.h"
#include "slot_request.h"
#include "store/database.h"
#include "test_support.h"

namespace omserver {
// Names the setting in the cases' names and messages.
void PrintTo(Durability durability, std::ostream* out) { *out << (durability == Durability::Full ? "full" : "fast"); }
}  // namespace omserver

namespace {

using omserver::Durability;

// A table of what was written under which setting, and the triggers that fill it: on the
// outbox and the sessions of the host's state, and on the accounts' login values.
constexpr char kSqliteSeen[] = R"sql(
  CREATE TABLE seen_commit (what TEXT, level TEXT);
  CREATE TRIGGER seen_mail AFTER INSERT ON svc_mail BEGIN
    INSERT INTO seen_commit SELECT 'svc_mail', synchronous FROM pragma_synchronous; END;
  CREATE TRIGGER seen_session AFTER INSERT ON session_store BEGIN
    INSERT INTO seen_commit SELECT 'session_store ' || NEW.tag, synchronous FROM pragma_synchronous; END;
)sql";
constexpr char kSqliteSeenAccounts[] = R"sql(
  CREATE TABLE seen_commit (what TEXT, level TEXT);
  CREATE TRIGGER seen_login AFTER INSERT ON loginvalue BEGIN
    INSERT INTO seen_commit SELECT 'loginvalue', synchronous FROM pragma_synchronous; END;
)sql";
constexpr char kPostgresSeenFunction[] = R"sql(
  CREATE TABLE seen_commit (what TEXT, level TEXT);
  CREATE FUNCTION note_commit() RETURNS trigger LANGUAGE plpgsql AS $f$
  BEGIN
    INSERT INTO seen_commit VALUES (TG_TABLE_NAME || coalesce(' ' || (to_jsonb(NEW) ->> 'tag'), ''),
                                    current_setting('synchronous_commit'));
    RETURN NULL;
  END $f$;
)sql";
constexpr char kPostgresSeen[] = R"sql(
  CREATE TRIGGER seen_mail AFTER INSERT ON svc_mail FOR EACH ROW EXECUTE FUNCTION note_commit();
  CREATE TRIGGER seen_session AFTER INSERT ON session_store FOR EACH ROW EXECUTE FUNCTION note_commit();
)sql";
constexpr char kPostgresSeenAccounts[] = R"sql(
  CREATE TRIGGER seen_login AFTER INSERT ON loginvalue FOR EACH ROW EXECUTE FUNCTION note_commit();
)sql";

// How each engine names a durable and a fast commit.
std::string Level(Durability durability) {
  if (omtest::PostgresRun()) return durability == Durability::Full ? "on" : "off";
  return durability == Durability::Full ? "2" : "1";
}

// The connection's setting now, read afresh (SQLite fixes a pragma's answer when the text is
// prepared, so a kept statement would repeat an old one).
std::string SettingNow(omserver::Database& db) {
  omserver::Statement read =
      db.prepareOnce(omtest::PostgresRun() ? "SELECT current_setting('synchronous_commit')" : "PRAGMA synchronous");
  EXPECT_TRUE(read.step());
  return read.columnText(0);
}

std::map<std::string, std::string> Seen(omserver::Database& db) {
  std::map<std::string, std::string> seen;
  omserver::Statement rows = db.prepareOnce("SELECT what, level FROM seen_commit");
  while (rows.step()) seen[rows.columnText(0)] = rows.columnText(1);
  return seen;
}

// One session of its own (a browser without cookies), given a variable and kept.
void KeepNewSession(HostApi* api, const char* tag) {
  SessionHandle* session = api->OpenSession(api, tag, "DURABLESESSION");
  ASSERT_NE(session, nullptr) << tag;
  ASSERT_EQ(api->SetSessionVar(session, "step", "2"), 0) << tag;
  ASSERT_EQ(api->CloseSession(session, 0), 0) << tag;
}

class CommitDurability : public ::testing::TestWithParam<Durability> {
 protected:
  omtest::TempDir dir_;
  omserver::Host host_{dir_.path(), omtest::StoreSetting(), GetParam()};
};

TEST_P(CommitDurability, EachWriteCommitsAsTheSettingAndItsKindSay) {
  // The outbox, the sessions' table and the accounts made as the first requests make them.
  omserver::services::Mails(host_);
  omserver::PlantSession(host_, omserver::SessionKind::Browser, "Durable:Planted", "S0", {});
  {
    omserver::Store::Lease state = host_.stateConnection();
    if (omtest::PostgresRun()) {
      state->exec(kPostgresSeenFunction);
      state->exec(kPostgresSeen);
    } else {
      state->exec(kSqliteSeen);
    }
    omserver::Store::Lease accounts = omserver::db::OpenDatabase(host_, omserver::db::kAccountDatabase);
    if (omtest::PostgresRun()) {
      accounts->exec(kPostgresSeenFunction);
      accounts->exec(kPostgresSeenAccounts);
    } else {
      accounts->exec(kSqliteSeenAccounts);
    }
  }

  {
    // A mail, a session and an account's login value in one request: the mail commits in a
    // transaction of its own, the session at the request's end.
    omtest::SlotRequest request(host_);
    HostApi* api = request.api();
    ASSERT_EQ(api->SendMail(api, "fox@example.com", "Your activation code", "1234"), 0) << request.notes();
    KeepNewSession(api, "Durable:Alone");
    int32_t error = 0;
    DbHandle* db = api->DbOpen(api, omserver::db::kAccountDatabase, &error);
    ASSERT_NE(db, nullptr) << error;
    api->DbSetTag(db, "Durable:Login", 1, 0);
    api->DbSetQuery(db, "insert into loginvalue (cid, value) values (1, 1001)");
    EXPECT_GE(api->DbExecute(db), 0) << request.notes();
    api->DbCloseCursor(db);
    api->DbRelease(db);
  }
  {
    // A session kept beside an event log entry: the request's end is one commit, durable.
    omtest::SlotRequest request(host_);
    HostApi* api = request.api();
    KeepNewSession(api, "Durable:Logged");
    ASSERT_EQ(api->LogEvent(api, 1, 0, "SETINFO", ""), 0) << request.notes();
  }

  const std::string durable = Level(GetParam());  // what `full` keeps durable; all fast under `fast`
  const std::string fast = Level(Durability::Fast);
  omserver::Store::Lease state = host_.stateConnection();
  omserver::Store::Lease accounts = omserver::db::OpenDatabase(host_, omserver::db::kAccountDatabase);
  const std::map<std::string, std::string> seenState = Seen(*state);
  const std::map<std::string, std::string> seenAccounts = Seen(*accounts);
  const std::map<std::string, std::string> expected = {
      {"svc_mail", durable},
      {"session_store Durable:Alone", fast},
      {"session_store Durable:Logged", durable},
  };
  EXPECT_EQ(seenState, expected);
  EXPECT_EQ(seenAccounts, (std::map<std::string, std::string>{{"loginvalue", durable}}));
}

// Between transactions a connection is back at its database's own setting, however the last
// transaction on it ended: the service's databases durable under `full`, the host's state
// fast (on PostgreSQL: as the server is configured, under `fast` off for every connection).
TEST_P(CommitDurability, AConnectionIsBackAtItsOwnSettingAfterEachTransaction) {
  const bool full = GetParam() == Durability::Full;
  const std::string ownState = omtest::PostgresRun() && full ? Level(Durability::Full) : Level(Durability::Fast);
  const std::string ownAccounts = Level(GetParam());
  struct Case {
    const char* name;
    int32_t database;
    std::string own;
  } cases[] = {
      {"host's state", omserver::kHostState, ownState},
      {"accounts", omserver::db::kAccountDatabase, ownAccounts},
  };
  for (const Case& c : cases) {
    omserver::Store::Lease db = host_.store().lease(c.database);
    db->exec("CREATE TABLE IF NOT EXISTS durability_probe (n INTEGER)");
    EXPECT_EQ(SettingNow(*db), c.own) << c.name << ", as leased";
    for (Durability asked : {Durability::Full, Durability::Fast}) {
      {
        omserver::Transaction kept(*db, omserver::Database::Mode::Write, asked);
        db->exec("INSERT INTO durability_probe (n) VALUES (1)");
        EXPECT_EQ(SettingNow(*db), full ? Level(asked) : Level(Durability::Fast)) << c.name << ", inside";
        kept.commit();
      }
      EXPECT_EQ(SettingNow(*db), c.own) << c.name << ", after a commit";
      {
        omserver::Transaction dropped(*db, omserver::Database::Mode::Write, asked);
        db->exec("INSERT INTO durability_probe (n) VALUES (2)");
      }
      EXPECT_EQ(SettingNow(*db), c.own) << c.name << ", after a rollback";
    }
    EXPECT_EQ(db->scalarText("SELECT count(*) FROM durability_probe"), "2") << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, CommitDurability, ::testing::Values(Durability::Full, Durability::Fast),
                         [](const ::testing::TestParamInfo<Durability>& info) {
                           return info.param == Durability::Full ? std::string("Full") : std::string("Fast");
                         });

}  // namespace
