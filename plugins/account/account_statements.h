// The SQL texts of OMAccount's database steps, exactly as they are sent (trailing blanks
// included), with the number of results a batch gives before the one its step reads. Plain
// constants only: the stand-in host's query test formats and runs these same texts.
#ifndef OM_PLUGINS_ACCOUNT_ACCOUNT_STATEMENTS_H
#define OM_PLUGINS_ACCOUNT_ACCOUNT_STATEMENTS_H

#include <stdint.h>

namespace account {

// ---- Personal data (GetInfo, SetInfo) ------------------------------------------------------
inline constexpr char kGetInfoSql[] =
    "select lv.cid from loginvalue lv (NOLOCK) where lv.cid=%ld and lv.value=%ld select l.fname, l.lname from login l (NOLOCK) where l.cid=%ld and state = 'A' select c.fname, c.minitial, c.lname, c.address1, c.address2, c.city, c.stateprovince, c.postalcode, c.country, c.dayphone, c.nightphone, c.secretquestion, c.secretanswer from customer c (NOLOCK) where c.parentcid=%ld ";
// The same three checks as kGetInfoSql, with the same four arguments (the login id, the login
// value, then the id twice), but each select returns only a key column instead of the personal
// data.
inline constexpr char kSetInfoCheckSql[] =
    "select lv.cid from loginvalue lv (NOLOCK) where lv.cid=%ld and lv.value=%ld select l.cid from login l (NOLOCK) where l.cid=%ld and state = 'A' select c.parentcid from customer c (NOLOCK) where c.parentcid=%ld ";
// Arguments in order: first name, last name, account id. lastaccess is set from the server clock,
// not from a value the page sends.
inline constexpr char kUpdateLoginNamesSql[] =
    "update login set fname='%s', lname='%s', lastaccess=GETDATE() where cid=%ld ";
// Thirteen text arguments in the order of InfoField, kFirstName through kSecretAnswer, then the
// account id, which is matched against parentcid rather than cid.
inline constexpr char kUpdateCustomerSql[] =
    "update customer set fname = '%s', minitial = '%s', lname = '%s', address1 = '%s', address2 = '%s', city = '%s', stateprovince = '%s', postalcode = '%s', country = '%s', dayphone = '%s', nightphone = '%s', secretquestion = '%s', secretanswer = '%s', lastmodified = GETDATE() where parentcid=%ld ";

// ---- Name, password and e-mail changes -----------------------------------------------------
inline constexpr char kSelectProvedAccountSql[] =
    "select top 1 cid, status from login (NOLOCK) where handle='%s' and password='%s' and state = 'A' ";
// ChangeName's restriction statement ends without a blank; the next statement follows the
// closing parenthesis.
inline constexpr char kSelectRestrictionsForNameSql[] =
    "select chid, om_restrictions_binaryVal from om_assigned_restrictions (NOLOCK) where status = 'A' and cid = (select top 1 cid from login where handle='%s' and password='%s' and state = 'A')";
// Looks for any login already using the new name. It has no state filter, so a deleted or inactive
// account's name still counts as taken.
inline constexpr char kSelectAccountWithNameSql[] = "select top 1 cid from login (NOLOCK) where handle='%s' ";
// A new account name is also checked against character names, so a name can clash with a character
// as well as with another login.
inline constexpr char kSelectCharacterWithNameSql[] = "select top 1 chid from character (NOLOCK) where name='%s' ";
// Arguments: the new name, then the account id found by kSelectProvedAccountSql.
inline constexpr char kUpdateNameSql[] = "update login set handle = '%s' where cid = %ld ";
// Same text as the ChangeName restriction statement except for the trailing blank.
inline constexpr char kSelectRestrictionsForPasswordSql[] =
    "select chid, om_restrictions_binaryVal from om_assigned_restrictions (NOLOCK) where status = 'A' and cid = (select top 1 cid from login where handle='%s' and password='%s' and state = 'A') ";
// Arguments: the new password, then the account id.
inline constexpr char kUpdatePasswordSql[] = "update login set password = '%s' where cid = %ld ";
// ChangeEMail reads the restrictions of the first live account with the typed name; the
// password is verified by the account statement.
inline constexpr char kSelectRestrictionsByNameSql[] =
    "select chid, om_restrictions_binaryVal from om_assigned_restrictions (NOLOCK) where status = 'A' and cid = (select top 1 cid from login where handle='%s' and state = 'A') ";
// Like the name check, it matches every login row whatever its state, so an address held by a
// deleted account is still in use.
inline constexpr char kSelectAccountWithEmailSql[] = "select top 1 cid from login (NOLOCK) where email='%s' ";
// Arguments: the new address, then the account id.
inline constexpr char kUpdateEmailSql[] = "update login set email = '%s' where cid = %ld ";

// ---- New account ---------------------------------------------------------------------------
inline constexpr char kCreateLoginSql[] =
    "declare @handle varchar(16) declare @password varchar(16) declare @fname varchar(16) declare @lname varchar(32) declare @email varchar(64) declare @pcid_series char(1) declare @cid int declare @returnvalue int set @handle = '%s' set @password = '%s' set @fname = '%s' set @lname = '%s' set @email = '%s' set @pcid_series = '%s' set @cid = 0 exec @returnvalue = omdll_createlogin @handle, @password, @fname, @lname, @email, @pcid_series, @cid output select @returnvalue, @cid ";
// Seven "set" results, then the select's.
inline constexpr int32_t kCreateLoginResults = 8;
// The column order differs from InfoField: country comes before postalcode, and last4cc sits
// between postalcode and secretquestion. That gives 12 text arguments, framed by the new account
// id at the start and the id twice more (parentcid, then cid) for the login update at the end.
inline constexpr char kInsertCustomerSql[] =
    "insert into customer  (parentcid, fname, minitial, lname, address1, address2, city, stateprovince, country, postalcode, last4cc, secretquestion, secretanswer, creationdate, lastmodified )  values  (%ld, '%s', '%s', '%s', '%s', '%s', '%s', '%s', '%s', '%s', '%s', '%s', '%s', GETDATE(), GETDATE()) update login set lastaccess=GETDATE(), parentcid=%ld where cid=%ld ";
// One result for the insert and one for the update.
inline constexpr int32_t kInsertCustomerResults = 2;

// ---- Forgotten name, password and activation code ------------------------------------------
inline constexpr char kSelectAccountsByEmailSql[] =
    "select cid, activation, status, handle, password, email from login (NOLOCK) where email='%s' and state = 'A' ";

// ---- Account activation --------------------------------------------------------------------
inline constexpr char kSelectPendingSql[] =
    "select top 1 cid, status, activation from login (NOLOCK) where email='%s' and state = 'A' ";
// Clears the activation code, marks the account active and stamps lastaccess; its one argument is
// the account id read by kSelectPendingSql.
inline constexpr char kActivateSql[] = "update login set activation = 0, status = 'A', lastaccess = GETDATE() where cid = %d ";

// ---- Account deletion ----------------------------------------------------------------------
inline constexpr char kSelectAccountToDeleteSql[] =
    "select cid, email, status from login (NOLOCK) where handle = '%s' and password = '%s' and state = 'A' ";
// Takes the account id directly (from kSelectAccountToDeleteSql's row) instead of repeating the
// name-and-password subquery of the change statements.
inline constexpr char kSelectRestrictionsOfAccountSql[] =
    "select chid, om_restrictions_binaryVal from om_assigned_restrictions (NOLOCK) where status = 'A' and cid = %ld ";
// Deletion only marks the login row with status D; the row, its name and its address stay, which
// is why the name and e-mail lookups above still find them.
inline constexpr char kMarkDeletedSql[] = "update login set status = 'D' where cid = %ld ";
// Removes the account's login values, so the token check at the head of kGetInfoSql and
// kSetInfoCheckSql no longer finds a row for it.
inline constexpr char kDeleteLoginValuesSql[] = "DELETE loginvalue WHERE cid = %ld ";

// ---- Terms of service ----------------------------------------------------------------------
inline constexpr char kSelectTokenSql[] =
    "select cid from continueloginvalue (NOLOCK) where cid = %ld and value = %ld and datediff(mi, dateset, GETDATE()) <= 60 ";
// Arguments: account id, then terms revision. The result row holds only the stored procedure's
// return value.
inline constexpr char kAcceptTermsSql[] =
    "declare @cid int declare @revision int declare @returnvalue int set @cid = %ld set @revision = %ld exec @returnvalue = sp_EULA_Set_Accepted_By_CID @cid, @revision select @returnvalue ";
// Two "set" results, then the select's.
inline constexpr int32_t kAcceptTermsResults = 3;

// ---- Hand-off to the web site --------------------------------------------------------------
inline constexpr char kSelectLiveLoginSql[] =
    "select l.cid, lv.value, ch.chid from login l (NOLOCK), loginvalue lv (NOLOCK), character ch (NOLOCK) where l.cid = lv.cid and l.status = 'A' and l.cid = %ld and lv.value = %ld and ch.cid = l.cid and ch.chid = %ld and ch.state = 'A' ";
// Arguments: account id, character id, pfid. @seq and @sanity start at 0 as output parameters and
// come back with the return value in one row.
inline constexpr char kAddHandOffSql[] =
    "declare @cid int declare @chid int declare @pfid int declare @seq int declare @sanity int declare @returnvalue int set @cid = %ld set @chid = %ld set @pfid = %ld set @seq = 0 set @sanity = 0 exec @returnvalue = sp_gotoomcom_AddEntry @cid, @chid, @pfid, @seq output, @sanity output select @returnvalue, @seq, @sanity ";
// Five "set" results, then the select's.
inline constexpr int32_t kAddHandOffResults = 6;

}  // namespace account

#endif  // OM_PLUGINS_ACCOUNT_ACCOUNT_STATEMENTS_H
