// The database slots, with the signatures of the host contract; hostapi/host_api_fill.cpp
// puts them into the record.
#ifndef OM_OMSERVER_DB_SLOTS_H
#define OM_OMSERVER_DB_SLOTS_H

#include "host_api.h"

namespace omserver::slots {

DbHandle* DbOpen(HostApi* api, int32_t database, int32_t* error);
int32_t DbRelease(DbHandle* db);
int32_t DbSetTag(DbHandle* db, const char* tag, int32_t one, int32_t zero);
int32_t DbSetQuery(DbHandle* db, const char* sql);
int32_t DbExecute(DbHandle* db);
int32_t DbNextResult(DbHandle* db, int32_t* out1, int32_t* out2, int32_t zero);
int32_t DbBindColumn(DbHandle* db, int32_t type, int32_t size, void* target);
int32_t DbFetch(DbHandle* db);
int32_t DbCloseCursor(DbHandle* db);

}  // namespace omserver::slots

#endif
