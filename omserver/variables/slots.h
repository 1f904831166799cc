// The variable and reply slots (variables, cookies, replies, the reply body), with the
// signatures of the host contract; hostapi/host_api_fill.cpp
// puts them into the record.
#ifndef OM_OMSERVER_VARIABLES_SLOTS_H
#define OM_OMSERVER_VARIABLES_SLOTS_H

#include "host_api.h"

namespace omserver::slots {

int32_t WriteText(HostApi* api, int32_t one, const char* text);
int32_t Redirect(HostApi* api, const char* word, const char* url, int32_t zero);
int32_t Respond(HostApi* api, const char* word, const char* msgbase, int32_t code, const char* text, const char* target, int32_t delay);
int32_t SetVar(HostApi* api, int32_t scope, const char* name, const char* value);
int32_t GetVar(HostApi* api, int32_t scope, const char* name, char* buffer, int32_t bufferSize);

}  // namespace omserver::slots

#endif
