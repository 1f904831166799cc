// The SQL texts of OMJoin's database steps, exactly as they are sent (trailing blanks
// included), with their tags, databases and the number of results a batch gives before the
// one its step reads. Plain constants only: the stand-in host's query test formats and runs
// these same texts.
#ifndef OM_JOIN_JOIN_STATEMENTS_H
#define OM_JOIN_JOIN_STATEMENTS_H

#include <stdint.h>

#include "server_criteria_statements.h"

namespace omjoin {

inline constexpr int32_t kAccountDatabase = 1;
inline constexpr int32_t kStatTicketDatabase = 2;

inline constexpr char kVerifyUserInfoTag[] = "OMJoin.dll:VerifyUserInfo";
inline constexpr char kSelectLogin[] =
    "select parentcid, handle, status, fname, lname, email from login (NOLOCK) where cid = %ld and state = 'A' ";
inline constexpr char kSelectLoginValue[] = "select value from loginvalue (NOLOCK) where cid = %ld and value = %ld ";
inline constexpr char kSelectCharacter[] =
    "select chid, name from character (NOLOCK) where cid = %ld and chid = %ld and state = 'A' ";
inline constexpr char kSelectRestrictions[] =
    "select chid, om_restrictions_binaryVal from om_assigned_restrictions (NOLOCK) where status = 'A' and cid = %ld ";
inline constexpr char kSelectPcid[] = "select whole_pcid from view_PCID (NOLOCK) where cid = %ld ";
inline constexpr char kSelectSquad[] =
    "SELECT m.squid, s.name, s.abbrev, s.deco FROM omsquadmember AS m (NOLOCK) LEFT JOIN omsquad s ON "
    "(s.squid=m.squid) WHERE m.chid = %ld ";
inline constexpr char kSelectAccessCodes[] =
    "select accesscode from AccessCodeAssignment aca, accesscode ac where aca.cid=%ld and "
    "ac.AccessCodeID=aca.AccessCodeID ";

inline constexpr char kFetchGXStatRankTag[] = "OMJoin.dll:FetchGXStatRank";
inline constexpr char kHighWaterMark2[] =
    "declare @PLoad varchar(32) declare @Expansion varchar(32) declare @CID int declare @Rank_ID int declare "
    "@returnvalue int set @PLoad = '%s' set @Expansion = '%s' set @CID = %ld set @Rank_ID = 0 exec @returnvalue = "
    "sp_STATS_PLAYER_Get_High_Water_Mark2 @PLoad, @Expansion, @CID, @Rank_ID output select @returnvalue, @Rank_ID ";
inline constexpr int32_t kHighWaterMark2Results = 5;
inline constexpr char kHighWaterMark[] =
    "declare @Title_ID int declare @CID int declare @Rank_ID int declare @returnvalue int set @Title_ID = %ld set "
    "@CID = %ld set @Rank_ID = 0 exec @returnvalue = sp_STATS_PLAYER_Get_High_Water_Mark @Title_ID, @CID, @Rank_ID "
    "output select @returnvalue, @Rank_ID ";
inline constexpr int32_t kHighWaterMarkResults = 4;

inline constexpr char kFetchGXStatRestrictVarsTag[] = "OMJoin.dll:FetchGXStatRestrictVars";
// The statement is the framework's (server_criteria_statements.h), shared with OMCharacter.
using om::kServerCriteria;

inline constexpr char kInsertStatTicketTag[] = "OMJoin.dll:InsertStatTicket";
inline constexpr char kInsertStatTicket[] =
    "insert into statticket (statticketvalue, cid, pfid, handle, chid, name, created, state, datestatechanged, "
    "MiscFlags) values (%ld, %ld, %ld, '%s', %ld, '%s', GETDATE(), 'A', GETDATE(), %ld) select @@identity ";

}  // namespace omjoin

#endif  // OM_JOIN_JOIN_STATEMENTS_H
