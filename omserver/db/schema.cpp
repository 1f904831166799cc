// The schema of the stand-in's databases, in one place, for every engine (store/'s engine
// words in braces). Every text column compares and orders without regard to letter case, as
// under the service's collation; every column has a default, so a row can be inserted naming
// only the columns the plug-ins use; text columns hold at most what the service's columns
// hold (a longer value fails its statement with "CHECK constraint failed: COLUMN_length").
// Identities are numbered past every id inserted so far and never reused, and @@identity
// reads them (kIdentities).
// Dates are texts "YYYY-MM-DD HH:MM:SS" in UTC, written by GETDATE() from the host's clock;
// the column defaults use the database server's own clock, so a test with a fixed clock
// gives its dates.
#include "db/schema.h"

#include <stdexcept>

#include "core/host.h"
#include "core/parse.h"

namespace omserver::db {
namespace {

const char kAccountSchema[] = R"sql(
-- One row per account; status 'A' active, 'P' pending activation, 'S' suspended,
-- 'D' marked for deletion; state 'A' marks a live row.
CREATE TABLE IF NOT EXISTS login (
  cid          {identity},
  parentcid    INTEGER DEFAULT 0,
  handle       {nocase} DEFAULT '' CONSTRAINT handle_length CHECK (length(handle) <= 16),
  password     {nocase} DEFAULT '' CONSTRAINT password_length CHECK (length(password) <= 16),
  email        {nocase} DEFAULT '' CONSTRAINT email_length CHECK (length(email) <= 64),
  fname        {nocase} DEFAULT '' CONSTRAINT fname_length CHECK (length(fname) <= 64),
  lname        {nocase} DEFAULT '' CONSTRAINT lname_length CHECK (length(lname) <= 64),
  status       {nocase} DEFAULT 'A' CONSTRAINT status_length CHECK (length(status) <= 1),
  state        {nocase} DEFAULT 'A' CONSTRAINT state_length CHECK (length(state) <= 1),
  activation   INTEGER DEFAULT 0,
  pcid_series  {nocase} DEFAULT 'A',
  creationdate TEXT DEFAULT {now},
  lastaccess   TEXT DEFAULT {now}
);

-- The login values the service's login page hands out (the "OMV" cookie). A value lives
-- from its creation for the site's login lifetime; the site removes the expired ones by
-- their creation, oldest first.
CREATE TABLE IF NOT EXISTS loginvalue (
  cid     INTEGER DEFAULT 0,
  value   INTEGER DEFAULT 0,
  created TEXT DEFAULT {now}
);

-- Personal data, keyed by the account (parentcid).
CREATE TABLE IF NOT EXISTS customer (
  parentcid      INTEGER DEFAULT 0,
  fname          {nocase} DEFAULT '' CONSTRAINT fname_length CHECK (length(fname) <= 64),
  minitial       {nocase} DEFAULT '' CONSTRAINT minitial_length CHECK (length(minitial) <= 64),
  lname          {nocase} DEFAULT '' CONSTRAINT lname_length CHECK (length(lname) <= 64),
  address1       {nocase} DEFAULT '' CONSTRAINT address1_length CHECK (length(address1) <= 64),
  address2       {nocase} DEFAULT '' CONSTRAINT address2_length CHECK (length(address2) <= 64),
  city           {nocase} DEFAULT '' CONSTRAINT city_length CHECK (length(city) <= 64),
  stateprovince  {nocase} DEFAULT '' CONSTRAINT stateprovince_length CHECK (length(stateprovince) <= 64),
  postalcode     {nocase} DEFAULT '' CONSTRAINT postalcode_length CHECK (length(postalcode) <= 64),
  country        {nocase} DEFAULT '' CONSTRAINT country_length CHECK (length(country) <= 64),
  dayphone       {nocase} DEFAULT '' CONSTRAINT dayphone_length CHECK (length(dayphone) <= 64),
  nightphone     {nocase} DEFAULT '' CONSTRAINT nightphone_length CHECK (length(nightphone) <= 64),
  secretquestion {nocase} DEFAULT '' CONSTRAINT secretquestion_length CHECK (length(secretquestion) <= 64),
  secretanswer   {nocase} DEFAULT '' CONSTRAINT secretanswer_length CHECK (length(secretanswer) <= 64),
  last4cc        {nocase} DEFAULT '' CONSTRAINT last4cc_length CHECK (length(last4cc) <= 64),
  creationdate   TEXT DEFAULT {now},
  lastmodified   TEXT DEFAULT {now}
);

-- Players; isdefault 'y' marks the account's default player, state 'A' a live player.
CREATE TABLE IF NOT EXISTS character (
  chid      {identity},
  cid       INTEGER DEFAULT 0,
  name      {nocase} DEFAULT '' CONSTRAINT name_length CHECK (length(name) <= 16),
  isdefault {nocase} DEFAULT 'n' CONSTRAINT isdefault_length CHECK (length(isdefault) <= 1),
  state     {nocase} DEFAULT 'A' CONSTRAINT state_length CHECK (length(state) <= 1),
  created   TEXT DEFAULT {now},
  lastused  TEXT DEFAULT {now}
);

-- Player name history: creation (old name empty), rename, deletion (new name empty).
CREATE TABLE IF NOT EXISTS oldcharacters (
  cid        INTEGER DEFAULT 0,
  chid       INTEGER DEFAULT 0,
  oldname    {nocase} DEFAULT '' CONSTRAINT oldname_length CHECK (length(oldname) <= 16),
  newname    {nocase} DEFAULT '' CONSTRAINT newname_length CHECK (length(newname) <= 16),
  changedate TEXT DEFAULT {now}
);

-- Restrictions: chid 0 applies to the whole account; status 'A' is in force.
CREATE TABLE IF NOT EXISTS om_assigned_restrictions (
  restrictionid             {identity},
  cid                       INTEGER DEFAULT 0,
  chid                      INTEGER DEFAULT 0,
  om_restrictions_binaryVal INTEGER DEFAULT 0,
  status                    {nocase} DEFAULT 'A',
  created                   TEXT DEFAULT {now}
);

-- The player an account may not delete.
CREATE TABLE IF NOT EXISTS primarycharacter (
  cid  INTEGER DEFAULT 0,
  chid INTEGER DEFAULT 0
);

-- Continuation tokens of logins waiting for the terms of service.
CREATE TABLE IF NOT EXISTS continueloginvalue (
  cid     INTEGER DEFAULT 0,
  value   INTEGER DEFAULT 0,
  dateset TEXT DEFAULT {now}
);

-- PC ids: the series letter and a serial number per account.
CREATE TABLE IF NOT EXISTS pcid (
  cid         INTEGER PRIMARY KEY,
  pcid_series {nocase} DEFAULT 'A',
  pcid_number INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS omsquad (
  squid  {identity},
  name   {nocase} DEFAULT '',
  abbrev {nocase} DEFAULT '',
  deco   INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS omsquadmember (
  squid INTEGER DEFAULT 0,
  chid  INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS accesscode (
  AccessCodeID {identity},
  accesscode   {nocase} DEFAULT ''
);
CREATE TABLE IF NOT EXISTS AccessCodeAssignment (
  cid          INTEGER DEFAULT 0,
  AccessCodeID INTEGER DEFAULT 0
);

-- Written by sp_EULA_Set_Accepted_By_CID: the last revision each account accepted.
CREATE TABLE IF NOT EXISTS eula_accepted (
  cid      INTEGER PRIMARY KEY,
  revision INTEGER DEFAULT 0,
  accepted TEXT DEFAULT {now}
);

-- Written by sp_gotoomcom_AddEntry: one row per hand-off to the web site.
CREATE TABLE IF NOT EXISTS gotoomcom (
  seq     {identity},
  cid     INTEGER DEFAULT 0,
  chid    INTEGER DEFAULT 0,
  pfid    INTEGER DEFAULT 0,
  sanity  INTEGER DEFAULT 0,
  created TEXT DEFAULT {now}
);
)sql";

const char kTicketSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS statticket (
  statticketid     {identity},
  statticketvalue  INTEGER DEFAULT 0,
  cid              INTEGER DEFAULT 0,
  pfid             INTEGER DEFAULT 0,
  handle           {nocase} DEFAULT '',
  chid             INTEGER DEFAULT 0,
  name             {nocase} DEFAULT '',
  created          TEXT DEFAULT {now},
  state            {nocase} DEFAULT 'A',
  datestatechanged TEXT DEFAULT {now},
  MiscFlags        INTEGER DEFAULT 0
);
)sql";

// What the statistics procedures read. pload and expansion name the product and its
// expansion (empty when none); title_id is the product family of the older form.
const char kStatisticsSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS stats_player_var (
  pload     {nocase} DEFAULT '',
  expansion {nocase} DEFAULT '',
  cid       INTEGER DEFAULT 0,
  chid      INTEGER DEFAULT 0,
  varname   {nocase} DEFAULT '',
  value     INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS stats_rank_watermark (
  pload     {nocase} DEFAULT '',
  expansion {nocase} DEFAULT '',
  cid       INTEGER DEFAULT 0,
  rank_id   INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS stats_title_watermark (
  title_id INTEGER DEFAULT 0,
  cid      INTEGER DEFAULT 0,
  rank_id  INTEGER DEFAULT 0
);
)sql";

// The account database's views, made after its tables.
const char kAccountViews[] = R"sql(
{create-view} view_PCID AS
  SELECT cid, {as-nocase-type pcid_series || {zero-padded-8 pcid_number}} AS whole_pcid FROM pcid;
)sql";

// Every index of the service's tables. Each lookup the plug-ins' statements and the stored
// procedures make finds its rows through one of these, so a request costs the same on a site
// of a million accounts as on the demo's five; the statistics databases share their rows.
// Made with the tables on a new site, and on an existing one when the server starts
// (EnsureServiceIndexes), so a row added here reaches every site. docs/operators.md lists
// them per plug-in for the service's own databases.
constexpr ServiceIndex kIndexes[] = {
    {kAccountDatabase, "login_handle", "login", "handle"},
    {kAccountDatabase, "login_email", "login", "email"},
    {kAccountDatabase, "loginvalue_cid", "loginvalue", "cid"},
    // The expired login values, removed oldest first (the site's login lifetime).
    {kAccountDatabase, "loginvalue_created", "loginvalue", "created"},
    {kAccountDatabase, "customer_parentcid", "customer", "parentcid"},
    {kAccountDatabase, "character_cid", "character", "cid"},
    {kAccountDatabase, "character_name", "character", "name"},
    // The plug-in checks that a name is free and then inserts, in two batches; two servers
    // doing so at once must not both succeed, so a live player's name is unique here too.
    {kAccountDatabase, "character_live_name", "character", "name", "state = 'A'", true},
    // A player's renames this month (OMCharacter's rename).
    {kAccountDatabase, "oldcharacters_chid", "oldcharacters", "chid"},
    // An account's restrictions (every plug-in that changes an account or a player).
    {kAccountDatabase, "om_assigned_restrictions_cid", "om_assigned_restrictions", "cid"},
    // Whether a player is the account's primary one (OMCharacter's delete).
    {kAccountDatabase, "primarycharacter_cid", "primarycharacter", "cid"},
    // A player's squad, and an account's access codes (OMJoin's account check).
    {kAccountDatabase, "omsquadmember_chid", "omsquadmember", "chid"},
    {kAccountDatabase, "accesscodeassignment_cid", "AccessCodeAssignment", "cid"},
    // A login's continuation token (OMAccount's terms of service).
    {kAccountDatabase, "continueloginvalue_cid", "continueloginvalue", "cid"},
    // The statistics procedures' lookups: a player's values, an account's best ranks.
    {kStatisticsDatabase, "stats_player_var_player", "stats_player_var", "cid, chid, varname"},
    {kStatisticsDatabase, "stats_rank_watermark_cid", "stats_rank_watermark", "cid"},
    {kStatisticsDatabase, "stats_title_watermark_cid", "stats_title_watermark", "cid"},
};

// The identity column of each table that has one.
struct Identity {
  int32_t database;
  const char* table;
  const char* column;
};
constexpr Identity kIdentities[] = {
    {kAccountDatabase, "login", "cid"},
    {kAccountDatabase, "character", "chid"},
    {kAccountDatabase, "om_assigned_restrictions", "restrictionid"},
    {kAccountDatabase, "omsquad", "squid"},
    {kAccountDatabase, "accesscode", "accesscodeid"},
    {kAccountDatabase, "gotoomcom", "seq"},
    {kTicketDatabase, "statticket", "statticketid"},
};

}  // namespace

const char* IdentityColumn(int32_t database, const std::string& table) {
  for (const Identity& identity : kIdentities) {
    if (identity.database == database && EqualNoCase(table, identity.table)) return identity.column;
  }
  return nullptr;
}

bool IsKnownDatabase(int32_t database) {
  return database == kAccountDatabase || database == kTicketDatabase || IsStatisticsDatabase(database);
}

bool IsStatisticsDatabase(int32_t database) { return database == 6 || database == 7 || database == 8; }

std::string SchemaSql(int32_t database) {
  std::string ddl;
  if (database == kAccountDatabase) {
    ddl = kAccountSchema;
  } else if (database == kTicketDatabase) {
    ddl = kTicketSchema;
  } else if (IsStatisticsDatabase(database)) {
    ddl = kStatisticsSchema;
  } else {
    throw std::invalid_argument("no database " + std::to_string(database));
  }
  for (const ServiceIndex& index : ServiceIndexes(database)) ddl += IndexSql(index) + "\n";
  return ddl;
}

std::vector<ServiceIndex> ServiceIndexes(int32_t database) {
  std::vector<ServiceIndex> indexes;
  for (const ServiceIndex& index : kIndexes) {
    if (index.database == database || (index.database == kStatisticsDatabase && IsStatisticsDatabase(database))) {
      indexes.push_back(index);
    }
  }
  return indexes;
}

std::string IndexSql(const ServiceIndex& index) {
  std::string sql = std::string(index.unique ? "CREATE UNIQUE INDEX" : "CREATE INDEX") + " IF NOT EXISTS " + index.name +
                    " ON " + index.table + " (" + index.columns + ")";
  if (index.condition != nullptr) sql += std::string(" WHERE ") + index.condition;
  return sql + ";";
}

std::vector<std::string> EnsureServiceIndexes(Host& host) {
  std::vector<std::string> made;
  for (int32_t database : kDatabases) {
    Store::Lease db = host.store().lease(database);
    // Read and made under the database's write lock: another server starting at the same
    // time waits, then finds them made and says nothing.
    Transaction transaction(*db);
    const std::vector<std::string> tables = db->tableNames();
    const std::vector<std::string> present = db->indexNames();
    auto holds = [](const std::vector<std::string>& names, const char* name) {
      for (const std::string& each : names) {
        if (EqualNoCase(each, name)) return true;
      }
      return false;
    };
    // A database without its tables gets every index with them, on first use.
    std::vector<const char*> missing;
    std::string ddl;
    for (const ServiceIndex& index : ServiceIndexes(database)) {
      if (!holds(tables, index.table) || holds(present, index.name)) continue;
      missing.push_back(index.name);
      ddl += IndexSql(index) + "\n";
    }
    if (!ddl.empty()) db->exec(ddl);
    transaction.commit();
    for (const char* name : missing) made.push_back("db" + std::to_string(database) + " " + name);
  }
  return made;
}

void PrepareConnection(Database& db, int32_t database) {
  if (db.ensured("service schema")) return;
  std::string ddl = SchemaSql(database);
  if (database == kAccountDatabase) ddl += kAccountViews;
  for (const Identity& identity : kIdentities) {
    if (identity.database == database) ddl += db.identityDdl(identity.table, identity.column);
  }
  // The functions first: once the schema is noted as made, the connection is ready.
  db.installFunctions();
  db.ensureSchema("service schema", ddl);
}

Store::Lease OpenDatabase(Host& host, int32_t database) {
  SchemaSql(database);  // an unknown number is refused before anything is made
  Store::Lease db = host.store().lease(database);
  PrepareConnection(*db, database);
  return db;
}

void CreateDatabases(Host& host) {
  for (int32_t database : kDatabases) OpenDatabase(host, database);
}

}  // namespace omserver::db
