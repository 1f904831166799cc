// The other services' slots (game servers, checks, ciphering, mail, logs and records), with
// the signatures of the host contract; hostapi/host_api_fill.cpp
// puts them into the record.
#ifndef OM_OMSERVER_SERVICES_SLOTS_H
#define OM_OMSERVER_SERVICES_SLOTS_H

#include "host_api.h"

namespace omserver::slots {

int32_t RandomRange(HostApi* api, int32_t low, int32_t high);
int32_t ScreenName(HostApi* api, const char* name);
int32_t GetHostNumber(HostApi* api);
int32_t NoteFailure(HostApi* api);
int32_t FormatAddress(HostApi* api, int32_t address, int32_t port, char* buffer, int32_t bufferSize);
int32_t DecodeText(HostApi* api, char* text, const char* key);
int32_t SendMail(HostApi* api, const char* to, const char* subject, const char* body);
int32_t GetServerRecord(HostApi* api, ServerRecord* record);
// Writes a new ticket into the caller's buffer and answers 0. It answers -1 with an empty string
// for a null or too-small buffer, or when a test makes the slot fail.
int32_t QueueEnter(HostApi* api, char* ticket, int32_t ticketSize);
// Writes the line state to *state and the place in the line to *position; third, which may be
// null, receives the line's length.
int32_t QueuePoll(HostApi* api, const char* ticket, int32_t serverId, int32_t* state, int32_t* position, int32_t* third);
// Withdraws the ticket from any line that holds it, whatever serverId is given.
int32_t QueueCancel(HostApi* api, const char* ticket, int32_t serverId);
int32_t IsDbOffline(HostApi* api);
int32_t LogEvent(HostApi* api, int32_t accountId, int32_t characterId, const char* tag, const char* detail);
// RegisterHost, like GetServerRecord, QueryServerAccess, QueryAccountRecord, QueryProductRecord,
// EncodeText and DecodeText, has a failure switch that tests can turn on.
int32_t RegisterHost(HostApi* api, HostRecord* record);
int32_t QueryServerAccess(HostApi* api, const char* text, int32_t* status, int32_t* other);
int32_t PostEventRecord(HostApi* api, EventRecord* record);
int32_t QueryAccountRecord(HostApi* api, JoinTicketRequest* record);
int32_t SetAccountCodes(HostApi* api, CodeList* codes);
int32_t QueryProductRecord(HostApi* api, ProductRecord* record);
int32_t EncodeText(HostApi* api, const char* source, char* destination, int32_t destinationSize, const char* key);
int32_t GetFeatureSwitch(HostApi* api, int32_t feature, int32_t* enabled);

}  // namespace omserver::slots

#endif
