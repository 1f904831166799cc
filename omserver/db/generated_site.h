// A site of a real size on demand (`omserver init-db --demo --accounts N`): N accounts beside
// the demo's own, with players, their history, and the other tables at a real site's
// proportions, so that benchmarks and plan checks see the tables a site in service has.
// Every value a benchmark needs to log in as an account follows from its number (1 to N),
// by the rule of GeneratedAccountOf; the rows are made by the databases themselves, a
// chunk of accounts per transaction, with the same rule written in SQL.
#ifndef OM_OMSERVER_DB_GENERATED_SITE_H
#define OM_OMSERVER_DB_GENERATED_SITE_H

#include <cstdint>
#include <functional>
#include <string>

namespace omserver {
class Host;
}

namespace omserver::db {

// The most accounts one site is generated with (every id and login value stays a 32-bit
// number, a player's name its 16 characters).
constexpr int64_t kMostGeneratedAccounts = 20'000'000;

// Account n of a generated site (1 <= n <= N):
//   cid 100 + n; handle "user" and n in 8 digits ("user00000042"), password "pw00000042",
//   e-mail "user00000042@example.net", active; login value (cookie OMV) 1000000 + n.
//   Players: 1, 2, 1, 4 for n % 4 = 0, 1, 2, 3 (2 on average); player j (from 0) has chid
//   4 * cid + j and the name "P" and its chid in 8 digits ("P00000568"); player 0 is the
//   default one (cookies OMD and CHAR). Each has its creation in oldcharacters.
//   An account-wide restriction (0x10) when n % 100 == 0; its default player is the primary
//   one unless n % 5 == 0, in squad 100 + n / 100 when n % 5 is 1 or 2; access code 1 or 2
//   (alpha, beta) when n % 10 == 3; a continuation token of its login value when
//   n % 100 == 50.
//   Statistics of every player: KILLS (chid % 1000) in databases 6, 7 and 8 for the product
//   GX:X1 (title 27), GY:Y1 (title 35) and GZ:Z1 (title 37); each account's best rank there,
//   1 + n % 20, under both the product and the title.
struct GeneratedAccount {
  int64_t cid;
  std::string handle;
  std::string password;
  std::string email;
  int64_t loginValue;
  int32_t players;
  int64_t defaultChid;
  std::string defaultName;
  bool restricted;
  bool primary;
  bool inSquad;
  bool accessCode;
  bool token;
};
GeneratedAccount GeneratedAccountOf(int64_t number);

// Accounts per transaction: large enough that commits are rare, small enough that the
// progress line moves and a transaction's log stays a few tens of megabytes.
constexpr int64_t kGeneratedChunk = 10'000;

// Generates `count` accounts (1 to kMostGeneratedAccounts) into the site's databases beside
// the demo's (FillDemo first), `chunk` accounts per transaction, and gives the planner the
// filled tables' statistics. Calls `progress` from the calling thread as it moves: the
// accounts done in every database so far, `count` once every row is in and the indexes are
// being made. Returns a one-line summary. Refuses
// (std::invalid_argument) a count or chunk out of range and (std::runtime_error) a site
// whose ids the rule would take; a failure leaves the chunks committed so far.
std::string GenerateAccounts(Host& host, int64_t count, const std::function<void(int64_t done, int64_t total)>& progress,
                             int64_t chunk = kGeneratedChunk);

}  // namespace omserver::db

#endif
