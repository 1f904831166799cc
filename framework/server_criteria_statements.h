// The SQL text of a player's server-criteria value in the statistics databases: the stored
// procedure sp_STATS_PLAYER_GET_Server_Criteria_Base, asked by OMCharacter for the values a
// page requests and by OMJoin for a game server's limits (FetchServerCriterion). Plain
// constants only: the stand-in host's query test formats and runs this same text.
#ifndef OM_FRAMEWORK_SERVER_CRITERIA_STATEMENTS_H
#define OM_FRAMEWORK_SERVER_CRITERIA_STATEMENTS_H

#include <stdint.h>

namespace om {

inline constexpr char kServerCriteria[] =
    "declare @pload varchar(32) declare @expansion varchar(32) declare @cid int declare @chid int declare @varname "
    "varchar(32) declare @varvalue int declare @returnvalue int set @pload = '%s' set @expansion = '%s' set @cid = "
    "%ld set @chid = %ld set @varname = '%s' set @varvalue = %ld exec @returnvalue = "
    "sp_STATS_PLAYER_GET_Server_Criteria_Base @pload, @expansion, @cid, @chid, @varname, @varvalue output select "
    "@returnvalue, @varvalue ";
// The six "set" statements come before the select that carries the answer.
inline constexpr int32_t kServerCriteriaResults = 7;

}  // namespace om

#endif  // OM_FRAMEWORK_SERVER_CRITERIA_STATEMENTS_H
