// The statements of the stored procedures (procedures.cpp), in the store's SQL with `?`
// parameters, named so that every one of them can be checked where it runs: the plan test
// runs each under the engine's plan explanation on a site of a real size.
#ifndef OM_OMSERVER_DB_PROCEDURE_STATEMENTS_H
#define OM_OMSERVER_DB_PROCEDURE_STATEMENTS_H

namespace omserver::db::procedure_sql {

// omdll_createlogin (database 1): the name and address checks, the account and its PC id.
inline constexpr char kLoginWithHandle[] = "SELECT 1 FROM login WHERE handle = ?";
inline constexpr char kLoginWithEmail[] = "SELECT 1 FROM login WHERE email = ?";
inline constexpr char kInsertLogin[] =
    "INSERT INTO login (handle, password, fname, lname, email, pcid_series, status, state, activation, "
    "creationdate, lastaccess) VALUES (?, ?, ?, ?, ?, ?, 'P', 'A', 0, ?, ?) RETURNING cid";
inline constexpr char kSetActivation[] = "UPDATE login SET activation = ? WHERE cid = ?";
inline constexpr char kInsertPcid[] = "INSERT INTO pcid (cid, pcid_series, pcid_number) VALUES (?, ?, ?)";

// sp_EULA_Set_Accepted_By_CID (database 1).
inline constexpr char kLoginWithCid[] = "SELECT 1 FROM login WHERE cid = ?";
inline constexpr char kAcceptEula[] =
    "INSERT INTO eula_accepted (cid, revision, accepted) VALUES (?, ?, ?) "
    "ON CONFLICT(cid) DO UPDATE SET revision = excluded.revision, accepted = excluded.accepted";

// sp_gotoomcom_AddEntry (database 1).
inline constexpr char kInsertHandOff[] =
    "INSERT INTO gotoomcom (cid, chid, pfid, sanity, created) VALUES (?, ?, ?, 0, ?) RETURNING seq";
inline constexpr char kSetHandOffSanity[] = "UPDATE gotoomcom SET sanity = ? WHERE seq = ?";

// sp_STATS_PLAYER_GET_Server_Criteria_Base (databases 6, 7, 8): a player's value, else
// whether the statistics know the player at all.
inline constexpr char kPlayerValue[] =
    "SELECT value FROM stats_player_var WHERE pload = ? AND expansion = ? AND cid = ? AND chid = ? AND varname = ?";
inline constexpr char kPlayerKnown[] =
    "SELECT 1 FROM stats_player_var WHERE pload = ? AND expansion = ? AND cid = ? AND chid = ?";

// sp_STATS_PLAYER_Get_High_Water_Mark2 and sp_STATS_PLAYER_Get_High_Water_Mark.
inline constexpr char kProductRank[] =
    "SELECT rank_id FROM stats_rank_watermark WHERE pload = ? AND expansion = ? AND cid = ?";
inline constexpr char kTitleRank[] = "SELECT rank_id FROM stats_title_watermark WHERE title_id = ? AND cid = ?";

}  // namespace omserver::db::procedure_sql

#endif
