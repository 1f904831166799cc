// The tags and SQL texts of OMCharacter's database steps, the texts exactly as they are sent
// (trailing blanks included), with the number of results a batch gives before the one its
// step reads. Plain constants only: the stand-in host's query test formats and runs these
// same texts.
#ifndef OM_PLUGINS_CHARACTER_CHARACTER_STATEMENTS_H
#define OM_PLUGINS_CHARACTER_CHARACTER_STATEMENTS_H

#include <stdint.h>

#include "server_criteria_statements.h"

namespace omcharacter {

// ---- The login confirmation (the framework's VerifyLogin text, under this tag) -------------
inline constexpr char kVerifyInfoTag[] = "OMCharacter.dll:VerifyInfo";

// ---- Shared by rename and delete -----------------------------------------------------------
// The statements rename and delete both open their checks with: the account's active
// restriction rows, and the visitor's player as the account's default.
inline constexpr char kSelectRestrictions[] =
    "select chid, om_restrictions_binaryVal from om_assigned_restrictions (NOLOCK) where status = 'A' and cid = %ld ";
inline constexpr char kFindDefaultPlayer[] =
    "select chid from character (NOLOCK) where cid=%ld and chid=%ld and state='A' and (isdefault='y' or "
    "isdefault='Y') ";

// ---- The player list (GetChars) ------------------------------------------------------------
inline constexpr char kGetCharsTag[] = "OMCharacter.dll:GetChars";
inline constexpr char kSelectPlayers[] =
    "select character.chid, character.name, character.isdefault from character (NOLOCK) where character.cid=%ld "
    "and character.state='A' order by character.name asc ";

// ---- Selecting the default player (SelectChar1, SelectChar2) -------------------------------
inline constexpr char kSelectChar1Tag[] = "OMCharacter.dll:SelectChar1";
inline constexpr char kFindActivePlayer[] =
    "select top 1 character.chid, character.name from character (NOLOCK) where character.cid=%ld and "
    "character.state='A' and character.chid=%ld ";
inline constexpr char kSelectChar2Tag[] = "OMCharacter.dll:SelectChar2";
inline constexpr char kMakeDefault[] =
    "update character set isdefault='n' where cid=%ld and state = 'A' and chid <> %ld update character set "
    "isdefault='y' where chid=%ld and state='A' ";

// ---- Creating a player (CheckCharName, NewChar, AddToOldCharNew) ---------------------------
inline constexpr char kCheckCharNameTag[] = "OMCharacter.dll:CheckCharName";
inline constexpr char kPlayersWithNameOnCreate[] = "select character.chid from character (NOLOCK) where character.name = '%s' ";
inline constexpr char kCountActivePlayers[] = "select count(*) from character (NOLOCK) where character.cid = %ld and state='A' ";
inline constexpr char kCountOtherHandles[] = "select count(*) from login (NOLOCK) where handle='%s' and cid<>%d ";
inline constexpr char kNewCharTag[] = "OMCharacter.dll:NewChar";
inline constexpr char kInsertPlayer[] =
    "insert character (cid, name, isdefault, created, lastused) values (%ld, '%s', 'n', GETDATE(), GETDATE()) "
    "select @@identity ";
inline constexpr char kAddToOldCharNewTag[] = "OMCharacter.dll:AddToOldCharNew";
inline constexpr char kRecordNewName[] =
    "insert oldcharacters (cid, chid, oldname, newname, changedate) values (%ld, %ld, '%s', '%s', GETDATE()) ";

// ---- Renaming a player (GetRenameInfo) -----------------------------------------------------
inline constexpr char kGetRenameInfoTag[] = "OMCharacter.dll:GetRenameInfo";
inline constexpr char kPlayersWithNameOnRename[] = "select chid from character (NOLOCK) where name='%s' ";
inline constexpr char kCountRenamesThisMonth[] =
    "select count(*) from oldcharacters (NOLOCK) where chid=%ld and oldname<>'' and newname<>'' and "
    "datepart(yy,oldcharacters.changedate)=datepart(yy,GETDATE()) and "
    "datepart(mm,oldcharacters.changedate)=datepart(mm,GETDATE()) ";

// ---- Deleting a player (GetDelInfo, DelChar) -----------------------------------------------
inline constexpr char kGetDelInfoTag[] = "OMCharacter.dll:GetDelInfo";
inline constexpr char kFindSuccessor[] =
    "select top 1 chid, name from character (NOLOCK) where cid=%ld and chid<>%ld and state='A' and (isdefault='n' "
    "or isdefault='N') order by chid desc ";
inline constexpr char kFindPrimaryPlayer[] = "select top 1 cid, chid from primarycharacter (NOLOCK) where cid=%ld and chid=%ld ";
inline constexpr char kDelCharTag[] = "OMCharacter.dll:DelChar";
inline constexpr char kDeletePlayer[] =
    "delete character where cid=%ld and chid=%ld and state ='A' insert oldcharacters (cid, chid, oldname, newname, "
    "changedate) values (%ld, %ld, '%s', '', GETDATE()) update character set isdefault='n' where cid=%ld and "
    "state='A' and chid<>%ld update character set isdefault='y' where chid=%ld and state='A' ";

// ---- Server-criteria data (FetchCharGLSVSSData) --------------------------------------------
// The statement is the framework's (server_criteria_statements.h), shared with OMJoin.
inline constexpr char kFetchTag[] = "OMCharacter.dll:FetchCharGLSVSSData";
using om::kServerCriteria;

}  // namespace omcharacter

#endif  // OM_PLUGINS_CHARACTER_CHARACTER_STATEMENTS_H
