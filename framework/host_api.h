// The host contract: the HostApi record that the page server hands to Body with every
// request, the C signature of every slot, and the fixed records that cross the boundary.
//
// The record is a sequence of machine words. The word of a slot is its byte offset in the
// record of the original 32-bit page server divided by 4; the order of this struct is the
// ABI, so a slot never moves and words that no plug-in uses stay in place as null words.
// On a 32-bit build every byte offset is the original one; on x86-64 each is doubled.
//
// Plug-ins and the stand-in page server (omserver/) both include this header and nothing
// else of each other.
#ifndef OM_FRAMEWORK_HOST_API_H
#define OM_FRAMEWORK_HOST_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostApi HostApi;
typedef struct SessionHandle SessionHandle;  // host-owned; plug-ins read byte 13 (IsNew) only
typedef struct DbHandle DbHandle;            // host-owned, opaque
typedef struct EventRecord EventRecord;
typedef struct HostRecord HostRecord;
typedef struct ServerRecord ServerRecord;
typedef struct JoinTicketRequest JoinTicketRequest;
typedef struct CodeList CodeList;
typedef struct ProductRecord ProductRecord;

// Scopes of GetVar and SetVar: a bit mask of request sources, or cookies, or reply variables.
enum {
  ScopeSource1 = 1,   // variables the host supplies with the request (configuration, launcher)
  ScopeSource2 = 2,   // the query string
  ScopeSource4 = 4,   // the form body
  ScopeRequest = 6,   // the ordinary request variables of a page
  ScopeCookie = 8,    // GetVar: a cookie of the request; SetVar: a cookie of the reply
  ScopeReply = 64     // SetVar only: a variable the reply shows to its reader
};

// Byte of a SessionHandle that is non-zero when this request created the session.
enum { SessionIsNewOffset = 13 };

// Column types of DbBindColumn.
enum { DbColumnText = 1, DbColumnChar = 2, DbColumnInt = 4 };

// A data word holding a 32-bit integer: the value in the word's first four bytes, the rest zero.
typedef union HostIntWord {
  int32_t value;
  void* word;
} HostIntWord;

// ---- The record, every word once, in the record's order ---------------------------------
// This list is the contract: the record below, its layout proofs, the host's filling of it
// and the bridge's slot numbers, decoders and forwarders are all made from it, so adding a
// slot means one row here (in place of a null word) and the slot's own code.
//   SLOT(word, Name, Result, (Parameters))  a slot: its word and its C signature; the type
//                                           NameFn is the pointer to such a function
//   DATA(word, Type, Name)                  a data word the host fills for the request
//   NULLS(word, count)                      words no plug-in uses, left null
// The word of each row is its byte offset in the original 32-bit record divided by 4.
#define OM_HOST_RECORD(SLOT, DATA, NULLS)                                                                                                              \
  NULLS(0, 1)                                                                                                                                          \
  DATA(1, HostIntWord, RequestKind) /* 1 browser page, 2 reply-variable caller */                                                                      \
  NULLS(2, 1)                                                                                                                                          \
  DATA(3, const char*, PageUrl) /* address of the plug-in's own page */                                                                                \
  NULLS(4, 2)                                                                                                                                          \
  DATA(6, HostIntWord, ClientAddress) /* IPv4, first octet in the top byte */                                                                          \
  DATA(7, HostIntWord, ClientPort)                                                                                                                     \
  NULLS(8, 18)                                                                                                                                         \
  /* Game-server services, checks and ciphering */                                                                                                     \
  SLOT(26, RandomRange, int32_t, (HostApi* api, int32_t low, int32_t high))                                                                            \
  SLOT(27, ScreenName, int32_t, (HostApi* api, const char* name))                                                                                      \
  SLOT(28, GetHostNumber, int32_t, (HostApi* api))                                                                                                     \
  NULLS(29, 1)                                                                                                                                         \
  SLOT(30, NoteFailure, int32_t, (HostApi* api))                                                                                                       \
  SLOT(31, FormatAddress, int32_t, (HostApi* api, int32_t address, int32_t port, char* buffer, int32_t bufferSize))                                    \
  NULLS(32, 1)                                                                                                                                         \
  SLOT(33, DecodeText, int32_t, (HostApi* api, char* text, const char* key))                                                                           \
  NULLS(34, 5)                                                                                                                                         \
  /* Reply body, replies and variables */                                                                                                              \
  SLOT(39, WriteText, int32_t, (HostApi* api, int32_t one, const char* text))                                                                          \
  SLOT(40, Redirect, int32_t, (HostApi* api, const char* word, const char* url, int32_t zero))                                                         \
  SLOT(41, Respond, int32_t, (HostApi* api, const char* word, const char* msgbase, int32_t code, const char* text, const char* target, int32_t delay)) \
  SLOT(42, SetVar, int32_t, (HostApi* api, int32_t scope, const char* name, const char* value))                                                        \
  SLOT(43, GetVar, int32_t, (HostApi* api, int32_t scope, const char* name, char* buffer, int32_t bufferSize))                                         \
  NULLS(44, 1)                                                                                                                                         \
  /* Keyed sessions and sessions */                                                                                                                    \
  SLOT(45, OpenKeyedSession, SessionHandle*, (HostApi* api, const char* tag, const char* key, int32_t two, int32_t* status))                           \
  SLOT(46, SetKeyedSessionOption, int32_t, (SessionHandle* session, int32_t option, int32_t value))                                                    \
  SLOT(47, CloseKeyedSession, int32_t, (SessionHandle* session, int32_t zero))                                                                         \
  SLOT(48, OpenSession, SessionHandle*, (HostApi* api, const char* tag, const char* cookieName))                                                       \
  SLOT(49, SetSessionOption, int32_t, (SessionHandle* session, int32_t option, int32_t value))                                                         \
  SLOT(50, CloseSession, int32_t, (SessionHandle* session, int32_t end))                                                                               \
  SLOT(51, GetSessionVar, int32_t, (SessionHandle* session, const char* name, char* buffer, int32_t bufferSize))                                       \
  SLOT(52, SetSessionVar, int32_t, (SessionHandle* session, const char* name, const char* value))                                                      \
  /* Databases */                                                                                                                                      \
  SLOT(53, DbOpen, DbHandle*, (HostApi* api, int32_t database, int32_t* error))                                                                        \
  SLOT(54, DbRelease, int32_t, (DbHandle* db))                                                                                                         \
  SLOT(55, DbSetTag, int32_t, (DbHandle* db, const char* tag, int32_t one, int32_t zero))                                                              \
  SLOT(56, DbSetQuery, int32_t, (DbHandle* db, const char* sql))                                                                                       \
  NULLS(57, 1)                                                                                                                                         \
  SLOT(58, DbExecute, int32_t, (DbHandle* db))                                                                                                         \
  SLOT(59, DbNextResult, int32_t, (DbHandle* db, int32_t* out1, int32_t* out2, int32_t zero))                                                          \
  SLOT(60, DbBindColumn, int32_t, (DbHandle* db, int32_t type, int32_t size, void* target))                                                            \
  SLOT(61, DbFetch, int32_t, (DbHandle* db))                                                                                                           \
  SLOT(62, DbCloseCursor, int32_t, (DbHandle* db))                                                                                                     \
  NULLS(63, 1)                                                                                                                                         \
  /* Mail, game servers, waiting line, logs, host registry, access, records */                                                                         \
  SLOT(64, SendMail, int32_t, (HostApi* api, const char* to, const char* subject, const char* body))                                                   \
  NULLS(65, 1)                                                                                                                                         \
  SLOT(66, GetServerRecord, int32_t, (HostApi* api, ServerRecord* record))                                                                             \
  NULLS(67, 1)                                                                                                                                         \
  SLOT(68, QueueEnter, int32_t, (HostApi* api, char* ticket, int32_t ticketSize))                                                                      \
  SLOT(69, QueuePoll, int32_t, (HostApi* api, const char* ticket, int32_t serverId, int32_t* state, int32_t* position, int32_t* third))                \
  SLOT(70, QueueCancel, int32_t, (HostApi* api, const char* ticket, int32_t serverId))                                                                 \
  NULLS(71, 1)                                                                                                                                         \
  SLOT(72, IsDbOffline, int32_t, (HostApi* api))                                                                                                       \
  SLOT(73, LogEvent, int32_t, (HostApi* api, int32_t accountId, int32_t characterId, const char* tag, const char* detail))                             \
  SLOT(74, RegisterHost, int32_t, (HostApi* api, HostRecord* record))                                                                                  \
  NULLS(75, 1)                                                                                                                                         \
  SLOT(76, QueryServerAccess, int32_t, (HostApi* api, const char* text, int32_t* status, int32_t* other))                                              \
  SLOT(77, PostEventRecord, int32_t, (HostApi* api, EventRecord* record))                                                                              \
  SLOT(78, QueryAccountRecord, int32_t, (HostApi* api, JoinTicketRequest* record))                                                                     \
  NULLS(79, 2)                                                                                                                                         \
  SLOT(81, SetAccountCodes, int32_t, (HostApi* api, CodeList* codes))                                                                                  \
  NULLS(82, 3)                                                                                                                                         \
  SLOT(85, QueryProductRecord, int32_t, (HostApi* api, ProductRecord* record))                                                                         \
  NULLS(86, 2)                                                                                                                                         \
  SLOT(88, EncodeText, int32_t, (HostApi* api, const char* source, char* destination, int32_t destinationSize, const char* key))                       \
  NULLS(89, 7)                                                                                                                                         \
  SLOT(96, GetFeatureSwitch, int32_t, (HostApi* api, int32_t feature, int32_t* enabled))

// Row kinds a use of the list has no need of.
#define OM_HOST_NO_DATA(word, type, name)
#define OM_HOST_NO_NULLS(word, count)

// The slots alone, in the record's order: X(word, Name, Result, (Parameters)).
#define OM_HOST_SLOTS(X) OM_HOST_RECORD(X, OM_HOST_NO_DATA, OM_HOST_NO_NULLS)

#define OM_HOST_SLOT_TYPE(word, name, result, parameters) typedef result(*name##Fn) parameters;
OM_HOST_SLOTS(OM_HOST_SLOT_TYPE)
#undef OM_HOST_SLOT_TYPE

// ---- The record: 97 words ----------------------------------------------------------------
#define OM_HOST_SLOT_FIELD(word, name, result, parameters) name##Fn name;
#define OM_HOST_DATA_FIELD(word, type, name) type name;
#define OM_HOST_NULL_FIELD(word, count) void* unused##word[count];
struct HostApi {
  OM_HOST_RECORD(OM_HOST_SLOT_FIELD, OM_HOST_DATA_FIELD, OM_HOST_NULL_FIELD)
};
#undef OM_HOST_SLOT_FIELD
#undef OM_HOST_DATA_FIELD
#undef OM_HOST_NULL_FIELD

enum { HostApiWordCount = 97 };

// ---- Fixed records: no pointers, the same layout on every build -------------------------

// Filled by GetPluginInfo.
typedef struct PluginInfo {
  int32_t interfaceId;   // 73 in every plug-in
  char version[64];
  char built[64];
} PluginInfo;

enum { PluginInterfaceId = 73 };

// Posted after account changes, character changes and joins.
struct EventRecord {
  int32_t accountId;
  int32_t eventCode;
  int32_t loginValue;
  char accountName[32];
  char firstName[32];
  char lastName[32];
  char email[128];
  int32_t characterId;
  char characterName[32];
  int32_t clientAddress;
  int32_t clientPort;
  int32_t pfid;
  int32_t pfid2;
  char pcid[64];
  int32_t featureMask;
  char source[64];
  char userIdText[512];
};

// Given to RegisterHost; the plug-in fills the first four fields, the host status and hostKey.
struct HostRecord {
  int32_t accountId;
  int32_t loginValue;
  int32_t pfid;
  int32_t characterId;
  char reserved16[64];
  int32_t reserved80;
  int32_t status;
  int32_t reserved88;
  char hostKey[2048];
};

// One named server variable of a ServerRecord.
typedef struct NameValueEntry {
  char name[32];
  char value[512];
} NameValueEntry;

enum { ServerValueCapacity = 100 };

// Describes one game server; the plug-in passes rid, gsid and the value names it wants.
struct ServerRecord {
  int32_t rid;
  char gsid[128];
  int32_t found;
  char reserved136[64];
  int32_t ownServer;
  int32_t affiliateServer;
  int32_t reserved208;
  int32_t statsRequired;
  int32_t queued;
  int32_t reserved220;
  int32_t pfidOverride;
  int32_t pfid2Override;
  char reserved232[536];
  char accessText[68];
  int32_t loginRequired;
  int32_t accessCodesRequired;
  int32_t ticketRequired;
  int32_t reserved848[2];
  int32_t pageIdRequired;
  int32_t serverAddress;
  int32_t serverPort;
  char serverName[40];
  int32_t appId;
  int32_t baffleAddress;
  int32_t bafflePort;
  int32_t baffleKey;
  int32_t reserved924;
  int32_t scrambleKey;
  int32_t reserved932[2];
  int32_t count;
  NameValueEntry values[ServerValueCapacity];
  char reserved55344[68];
  int32_t lanOnly;
};

// The join-ticket request of QueryAccountRecord.
struct JoinTicketRequest {
  int32_t accountId;
  int32_t loginValue;
  int32_t characterId;
  char userId[128];
  int32_t rid;
  int32_t serverAddress;
  int32_t serverPort;
  int32_t status;
  char ticket[128];
};

enum { CodeListCapacity = 100, CodeNameSize = 32 };

// An account's access-code list as SetAccountCodes receives it.
struct CodeList {
  char names[CodeListCapacity][CodeNameSize];
  int32_t count;
};

enum { ProductEntryCapacity = 16 };

typedef struct ProductEntry {
  int32_t pfid;
  int32_t features;
  char reserved[128];
} ProductEntry;

// The product record of QueryProductRecord: the family in, up to 16 feature entries out.
struct ProductRecord {
  int32_t pfid;
  char reserved4[200];
  int32_t count;
  char reserved208[128];
  ProductEntry entries[ProductEntryCapacity];
};

#ifdef __cplusplus
}  // extern "C"
#endif

// ---- Layout proofs -------------------------------------------------------------------------
#ifdef __cplusplus
#define OM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define OM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

// Every row of the list sits at its word: a row put in without taking the place of as many
// null words moves every word after it, and fails here.
#define OM_HOST_WORD(word, name) \
  OM_STATIC_ASSERT(offsetof(HostApi, name) == (word) * sizeof(void*), #name " must sit at word " #word);
#define OM_HOST_SLOT_WORD(word, name, result, parameters) OM_HOST_WORD(word, name)
#define OM_HOST_DATA_WORD(word, type, name) OM_HOST_WORD(word, name)
#define OM_HOST_NULL_WORDS(word, count) OM_HOST_WORD(word, unused##word)
OM_HOST_RECORD(OM_HOST_SLOT_WORD, OM_HOST_DATA_WORD, OM_HOST_NULL_WORDS)
#undef OM_HOST_WORD
#undef OM_HOST_SLOT_WORD
#undef OM_HOST_DATA_WORD
#undef OM_HOST_NULL_WORDS
OM_STATIC_ASSERT(sizeof(HostApi) == HostApiWordCount * sizeof(void*), "HostApi has 97 words");
OM_STATIC_ASSERT(sizeof(HostIntWord) == sizeof(void*), "an integer data word is one word wide");

#define OM_FIELD_AT(type, field, offset) \
  OM_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " must sit at byte " #offset)

OM_STATIC_ASSERT(sizeof(PluginInfo) == 132, "PluginInfo is 132 bytes");
OM_FIELD_AT(PluginInfo, interfaceId, 0);
OM_FIELD_AT(PluginInfo, version, 4);
OM_FIELD_AT(PluginInfo, built, 68);

OM_STATIC_ASSERT(sizeof(EventRecord) == 932, "EventRecord is 932 bytes");
OM_FIELD_AT(EventRecord, accountId, 0);
OM_FIELD_AT(EventRecord, eventCode, 4);
OM_FIELD_AT(EventRecord, loginValue, 8);
OM_FIELD_AT(EventRecord, accountName, 12);
OM_FIELD_AT(EventRecord, firstName, 44);
OM_FIELD_AT(EventRecord, lastName, 76);
OM_FIELD_AT(EventRecord, email, 108);
OM_FIELD_AT(EventRecord, characterId, 236);
OM_FIELD_AT(EventRecord, characterName, 240);
OM_FIELD_AT(EventRecord, clientAddress, 272);
OM_FIELD_AT(EventRecord, clientPort, 276);
OM_FIELD_AT(EventRecord, pfid, 280);
OM_FIELD_AT(EventRecord, pfid2, 284);
OM_FIELD_AT(EventRecord, pcid, 288);
OM_FIELD_AT(EventRecord, featureMask, 352);
OM_FIELD_AT(EventRecord, source, 356);
OM_FIELD_AT(EventRecord, userIdText, 420);

OM_STATIC_ASSERT(sizeof(HostRecord) == 2140, "HostRecord is 2140 bytes");
OM_FIELD_AT(HostRecord, accountId, 0);
OM_FIELD_AT(HostRecord, loginValue, 4);
OM_FIELD_AT(HostRecord, pfid, 8);
OM_FIELD_AT(HostRecord, characterId, 12);
OM_FIELD_AT(HostRecord, reserved16, 16);
OM_FIELD_AT(HostRecord, reserved80, 80);
OM_FIELD_AT(HostRecord, status, 84);
OM_FIELD_AT(HostRecord, reserved88, 88);
OM_FIELD_AT(HostRecord, hostKey, 92);

OM_STATIC_ASSERT(sizeof(NameValueEntry) == 544, "NameValueEntry is 544 bytes");
OM_FIELD_AT(NameValueEntry, value, 32);
OM_STATIC_ASSERT(sizeof(ServerRecord) == 55416, "ServerRecord is 55416 bytes");
OM_FIELD_AT(ServerRecord, rid, 0);
OM_FIELD_AT(ServerRecord, gsid, 4);
OM_FIELD_AT(ServerRecord, found, 132);
OM_FIELD_AT(ServerRecord, ownServer, 200);
OM_FIELD_AT(ServerRecord, affiliateServer, 204);
OM_FIELD_AT(ServerRecord, statsRequired, 212);
OM_FIELD_AT(ServerRecord, queued, 216);
OM_FIELD_AT(ServerRecord, pfidOverride, 224);
OM_FIELD_AT(ServerRecord, pfid2Override, 228);
OM_FIELD_AT(ServerRecord, accessText, 768);
OM_FIELD_AT(ServerRecord, loginRequired, 836);
OM_FIELD_AT(ServerRecord, accessCodesRequired, 840);
OM_FIELD_AT(ServerRecord, ticketRequired, 844);
OM_FIELD_AT(ServerRecord, pageIdRequired, 856);
OM_FIELD_AT(ServerRecord, serverAddress, 860);
OM_FIELD_AT(ServerRecord, serverPort, 864);
OM_FIELD_AT(ServerRecord, serverName, 868);
OM_FIELD_AT(ServerRecord, appId, 908);
OM_FIELD_AT(ServerRecord, baffleAddress, 912);
OM_FIELD_AT(ServerRecord, bafflePort, 916);
OM_FIELD_AT(ServerRecord, baffleKey, 920);
OM_FIELD_AT(ServerRecord, scrambleKey, 928);
OM_FIELD_AT(ServerRecord, count, 940);
OM_FIELD_AT(ServerRecord, values, 944);
OM_FIELD_AT(ServerRecord, lanOnly, 55412);

OM_STATIC_ASSERT(sizeof(JoinTicketRequest) == 284, "JoinTicketRequest is 284 bytes");
OM_FIELD_AT(JoinTicketRequest, accountId, 0);
OM_FIELD_AT(JoinTicketRequest, loginValue, 4);
OM_FIELD_AT(JoinTicketRequest, characterId, 8);
OM_FIELD_AT(JoinTicketRequest, userId, 12);
OM_FIELD_AT(JoinTicketRequest, rid, 140);
OM_FIELD_AT(JoinTicketRequest, serverAddress, 144);
OM_FIELD_AT(JoinTicketRequest, serverPort, 148);
OM_FIELD_AT(JoinTicketRequest, status, 152);
OM_FIELD_AT(JoinTicketRequest, ticket, 156);

OM_STATIC_ASSERT(sizeof(CodeList) == 3204, "CodeList is 3204 bytes");
OM_FIELD_AT(CodeList, count, 3200);

OM_STATIC_ASSERT(sizeof(ProductEntry) == 136, "ProductEntry is 136 bytes");
OM_FIELD_AT(ProductEntry, features, 4);
OM_STATIC_ASSERT(sizeof(ProductRecord) == 2512, "ProductRecord is 2512 bytes");
OM_FIELD_AT(ProductRecord, pfid, 0);
OM_FIELD_AT(ProductRecord, count, 204);
OM_FIELD_AT(ProductRecord, entries, 336);
#undef OM_FIELD_AT

#endif  // OM_FRAMEWORK_HOST_API_H
