// The session slots (sessions and keyed sessions), with the signatures of the host contract; hostapi/host_api_fill.cpp
// puts them into the record.
#ifndef OM_OMSERVER_SESSIONS_SLOTS_H
#define OM_OMSERVER_SESSIONS_SLOTS_H

#include "host_api.h"

namespace omserver::slots {

SessionHandle* OpenKeyedSession(HostApi* api, const char* tag, const char* key, int32_t two, int32_t* status);
int32_t SetKeyedSessionOption(SessionHandle* session, int32_t option, int32_t value);
int32_t CloseKeyedSession(SessionHandle* session, int32_t zero);
SessionHandle* OpenSession(HostApi* api, const char* tag, const char* cookieName);
int32_t SetSessionOption(SessionHandle* session, int32_t option, int32_t value);
int32_t CloseSession(SessionHandle* session, int32_t end);
int32_t GetSessionVar(SessionHandle* session, const char* name, char* buffer, int32_t bufferSize);
int32_t SetSessionVar(SessionHandle* session, const char* name, const char* value);

}  // namespace omserver::slots

#endif
