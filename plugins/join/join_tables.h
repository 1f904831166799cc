// OMJoin's constant tables: join modes, server variables, squad decorations, the cookies a
// join resets, its texts and failure codes (the SQL texts: join_statements.h).
#ifndef OM_JOIN_JOIN_TABLES_H
#define OM_JOIN_JOIN_TABLES_H

#include <stdint.h>

#include "cookies.h"
#include "join_page.h"
#include "join_statements.h"

namespace omjoin {

// ---- Session, modes -----------------------------------------------------------------------
inline constexpr char kSessionTag[] = "OMJoin.dll:SESSIONTAG";
inline constexpr char kSessionCookie[] = "OMJOINSESSIONTAG";
inline constexpr char kPluginName[] = "OMJoin.dll";

inline constexpr om::ModeEntry kModes[] = {
    {ModeAnonymous, "Anonymous"},
    {ModeLogin, "Login"},
    {ModeStat, "Stat"},
    {ModeAuth, "Auth"},
    {0, nullptr},
};

// ---- Server variables ----------------------------------------------------------------------
// Asked of the host with every server lookup, in this order.
inline constexpr const char* kServerValueNames[] = {
    "AccessCodeList", "GXStats", "GXStatRankRestrict", "GXStatRankMin", "GXStatRankMax",
    "GXStatRestrictArrayString", "PLoad", "Exp", "PPSGameServerMode", "PPSRestrictions",
};
inline constexpr char kAccessCodeList[] = "AccessCodeList";
inline constexpr char kSuperUserCode[] = "RealmWardenPrivLock";

// ---- Squads ----------------------------------------------------------------------------------
struct SquadDecoration {
  int32_t deco;
  const char* before;
  const char* after;
};
inline constexpr SquadDecoration kSquadDecorations[] = {
    {1, "[", "]"},   {2, "=", "="},   {3, "-", "-"},    {4, ".", "."},    {5, ":", ":"},
    {6, "^", "^"},   {7, "*", "*"},   {8, "$", "$"},    {9, "/", "\\"},   {10, "(=", "=)"},
    {11, "(:", ":)"}, {12, "[:", ":]"},
};
inline constexpr SquadDecoration kOtherSquadDecoration = {0, "(", ")"};
// Product families whose player names carry the squad tag.
inline constexpr int32_t kSquadTagFamilies[] = {26, 18};

// ---- Cookies -----------------------------------------------------------------------------
// Written at the start of every request, in this order: the identity and ticket values of
// an earlier join emptied, with the page's product families between them.
inline constexpr om::CookieRow kResetCookies[] = {
    {"PUBPCID", om::CookieValue::Empty},       {"PUBNAMEINFO", om::CookieValue::Empty},
    {"PUBSQUADINFO", om::CookieValue::Empty},  {"PUBJOINTICKET", om::CookieValue::Empty},
    {"OMPCID", om::CookieValue::Empty},        {"OMNAMEINFO", om::CookieValue::Empty},
    {"OMSQUADINFO", om::CookieValue::Empty},   {"OMTI", om::CookieValue::Empty},
    {"OMTV", om::CookieValue::Empty},          {"OMPF", om::CookieValue::Pfid},
    {"OMPF2", om::CookieValue::Pfid2},         {"OMJOINTICKET", om::CookieValue::Empty},
    {"AFFPCID", om::CookieValue::Empty},       {"AFFNAMEINFO", om::CookieValue::Empty},
    {"AFFSQUADINFO", om::CookieValue::Empty},  {"AFFJOINTICKET", om::CookieValue::Empty},
};
inline constexpr char kLineTicketCookie[] = "OMJoin.dll:LTAG";
inline constexpr char kUserIdCookie[] = "OMUID";
inline constexpr char kRankWatermarkCookie[] = "OMGXSTATRANKWATERMARK";

// ---- Reply variables of the game client --------------------------------------------------
// What a client that reads reply variables needs to reach the server, in this order: an
// address in the host's form of address and port, a number in decimal, or the server's id.
enum class ClientValue { Address, Number, Gsid };
struct ClientReplyVar {
  const char* name;
  ClientValue value;
  int32_t ServerRecord::*number;  // the number, or the address
  int32_t ServerRecord::*port;    // the address's port
};
inline constexpr ClientReplyVar kClientReplyVars[] = {
    {"IpAndPort", ClientValue::Address, &ServerRecord::serverAddress, &ServerRecord::serverPort},
    {"AppId", ClientValue::Number, &ServerRecord::appId, nullptr},
    {"Lan", ClientValue::Number, &ServerRecord::lanOnly, nullptr},
    {"GSID", ClientValue::Gsid, nullptr, nullptr},
    {"OrbitmereBaffleIpAndPort", ClientValue::Address, &ServerRecord::baffleAddress, &ServerRecord::bafflePort},
    {"OrbitmereBaffleKey", ClientValue::Number, &ServerRecord::baffleKey, nullptr},
};

// ---- Texts ---------------------------------------------------------------------------------
inline constexpr char kContactingServer[] = "Contacting game server....";
inline constexpr char kWaitingOneInFront[] =
    "<center>Waiting to join \"%s\".<br>Please wait, there is one person in front of you.<br>";
inline constexpr char kWaitingNext[] = "<center>Waiting to join \"%s\".<br>Please wait, you are next in line.<br>";
inline constexpr char kWaitingCounting[] =
    "<center>Waiting to join \"%s\".<br>Please wait, there are %d people in front of you.<br>";
inline constexpr char kWaitingCancel[] = "<br><A HREF=\"%s?action=CANCEL\">Click here to cancel</A></CENTER>";
inline constexpr char kSqlSelectFailure[] = "Failure during SQL select";
inline constexpr char kEventSource[] = "OMJoin::ServerUpPage";
inline constexpr int32_t kJoinEventCode = 32767;
inline constexpr char kDebugSquadInfo[] = "cid=%ld, chid=%ld, pfid=%ld:  squid=%d, name=%s, abbrev=%s";

// Step-record names and lifetimes (milliseconds).
inline constexpr char kJoinStep[] = "JOINSTEP";
inline constexpr char kDebugSquadRecord[] = "*** DEBUG SQUAD INFO ***";
inline constexpr char kPageIdRecord[] = "GXIPAGEIDs";
inline constexpr int32_t kNoteLifetime = 900000;
inline constexpr int32_t kPageIdLifetime = 60000;

// ---- SQL ---------------------------------------------------------------------------------
// The database numbers, tags and statement texts are in join_statements.h.
inline constexpr int32_t kStatTicketValueMax = 8388607;

// Statistics criteria that are fetched, with their refusal codes.
struct FetchedCriterion {
  const char* name;
  int32_t belowMin;
  int32_t aboveMax;
};
inline constexpr FetchedCriterion kFetchedCriteria[] = {
    {"RANK", 3703, 3704},
    {"KILLS", 3705, 3706},
};

// ---- Failure codes -------------------------------------------------------------------------
enum : int32_t {
  CodeQueueEnterFailed = 1201,
  CodeQueueCancelFailed = 1202,
  CodeQueueNoAnswer = 1203,
  CodeSuspended = 3201,
  CodeDeleted = 3202,
  CodeNoLogin = 3206,
  CodeNoCharacter = 3209,
  CodeRestricted2 = 3210,
  CodeRestricted10 = 3211,
  CodeServerLookupFailed = 3212,
  CodeServerNotFound = 3213,
  CodeWaitEnded = 3214,
  CodeAccessCheckFailed = 3238,
  CodeAccessCodeMissing = 3300,
  CodeJoinTicketRefused = 3400,
  CodeNoRank = 3600,
  CodeRankBelowMin = 3601,
  CodeRankAboveMax = 3602,
  CodeNoPcid = 3801,
  CodeNoStatTicketRow = 4003,
  CodeNoStatisticsTitle = 4008,
};

// Restriction bits of an account, lowest first: the first set one refuses.
struct RestrictionBit {
  int32_t bit;
  int32_t code;
};
inline constexpr RestrictionBit kRestrictionBits[] = {
    {0x01, CodeSuspended},
    {0x02, CodeRestricted2},
    {0x10, CodeRestricted10},
};

inline constexpr int32_t kAccessStatusGoesOn = 2005;

}  // namespace omjoin

#endif  // OM_JOIN_JOIN_TABLES_H
