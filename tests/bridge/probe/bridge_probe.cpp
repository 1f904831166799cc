// OMBridgeProbe.dll: a test plug-in for the bridge. The request variable "mode" picks what
// its Body does: "slots" calls slots with the arguments whose passing the bridge must keep
// exact (cut buffers, null texts and pointers, records, bound columns, the session's IsNew
// byte) and answers with what it saw; "crash" faults; "hang" never returns; "print" writes
// to the standard handles before it answers; "wait" answers after a while.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "plugin_entry.h"

namespace {

void Append(char* report, size_t size, const char* text) {
  size_t used = strlen(report);
  snprintf(report + used, size - used, "%s", text);
}

void Slots(HostApi* api) {
  char report[2048] = "";
  char item[256];

  // A value longer than the buffer comes back cut at its size less one; a missing one
  // leaves the buffer alone.
  char cut[8];
  int32_t got = api->GetVar(api, ScopeRequest, "long", cut, sizeof cut);
  snprintf(item, sizeof item, "cut=%d:%s ", got, cut);
  Append(report, sizeof report, item);
  char kept[16] = "keep";
  got = api->GetVar(api, ScopeRequest, "missing", kept, sizeof kept);
  snprintf(item, sizeof item, "missing=%d:%s ", got, kept);
  Append(report, sizeof report, item);

  // The session's byte 13 is the host's IsNew.
  SessionHandle* session = api->OpenSession(api, "probe:TAG", "PROBECOOKIE");
  snprintf(item, sizeof item, "isNew=%d ", session == nullptr ? -1 : reinterpret_cast<const unsigned char*>(session)[13]);
  Append(report, sizeof report, item);
  api->SetSessionVar(session, "v", "stored");
  char stored[32] = "";
  api->GetSessionVar(session, "v", stored, sizeof stored);
  snprintf(item, sizeof item, "session=%s close=%d bogus=%d ", stored, api->CloseSession(session, 1),
           api->CloseSession(reinterpret_cast<SessionHandle*>(report), 1));
  Append(report, sizeof report, item);

  // Bound columns are written at each fetch; a fetch without a row leaves them as the
  // plug-in set them.
  int32_t error = 99;
  DbHandle* db = api->DbOpen(api, 1, &error);
  api->DbSetTag(db, "probe:Rows", 1, 0);
  api->DbSetQuery(db, "select ");
  api->DbExecute(db);
  int32_t columns = -1, rows = -1;
  api->DbNextResult(db, &columns, &rows, 0);
  int32_t number = -5;
  char text[6] = "xxxxx";
  char letter = '?';
  api->DbBindColumn(db, DbColumnInt, 0, &number);
  api->DbBindColumn(db, DbColumnText, sizeof text, text);
  api->DbBindColumn(db, DbColumnChar, 0, &letter);
  int32_t first = api->DbFetch(db);
  snprintf(item, sizeof item, "db=%d,%d,%d fetch=%d:%d,%s,%c ", error, columns, rows, first, number, text, letter);
  Append(report, sizeof report, item);
  number = 11;
  strcpy(text, "pre");
  int32_t second = api->DbFetch(db);
  snprintf(item, sizeof item, "again=%d:%d,%s,%c ", second, number, text, letter);
  Append(report, sizeof report, item);
  api->DbCloseCursor(db);
  api->DbRelease(db);

  // Records go to the host and come back filled; integers come back through their pointers,
  // and a null pointer stays null.
  HostRecord host;
  memset(&host, 0, sizeof host);
  host.pfid = 7;
  int32_t registered = api->RegisterHost(api, &host);
  snprintf(item, sizeof item, "host=%d:%d,%s ", registered, host.status, host.hostKey);
  Append(report, sizeof report, item);
  int32_t status = -3;
  int32_t access = api->QueryServerAccess(api, "code", &status, nullptr);
  snprintf(item, sizeof item, "access=%d:%d ", access, status);
  Append(report, sizeof report, item);
  char address[10];
  api->FormatAddress(api, 0x7F000001, 8080, address, sizeof address);
  snprintf(item, sizeof item, "address=%s ", address);
  Append(report, sizeof report, item);
  char secret[32] = "plain";
  char sealed[64] = "";
  api->EncodeText(api, secret, sealed, sizeof sealed, "k");
  api->DecodeText(api, sealed, "k");
  snprintf(item, sizeof item, "cipher=%s screen=%s", sealed, api->ScreenName == nullptr ? "none" : "offered");
  Append(report, sizeof report, item);

  // Null texts stay null: the host tells null from empty.
  api->Respond(api, "SUCCESS", nullptr, 0, report, "", -1);
}

}  // namespace

OM_DEFINE_GET_PLUGIN_INFO("9.9.9%s(bridge probe)")

OM_EXPORT int32_t Body(HostApi* api) {
  char mode[32] = "";
  if (api->GetVar(api, ScopeRequest, "mode", mode, sizeof mode) < 0) mode[0] = '\0';
  if (strcmp(mode, "slots") == 0) {
    Slots(api);
  } else if (strcmp(mode, "crash") == 0) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  } else if (strcmp(mode, "hang") == 0) {
    for (;;) Sleep(1000);
  } else if (strcmp(mode, "print") == 0) {
    printf("stray output of the plug-in\n");
    fprintf(stderr, "stray diagnostics of the plug-in\n");
    fflush(nullptr);
    api->Respond(api, "SUCCESS", nullptr, 0, "printed", nullptr, -1);
  } else if (strcmp(mode, "wait") == 0) {
    Sleep(300);
    api->Respond(api, "SUCCESS", nullptr, 0, "waited", nullptr, -1);
  } else {
    api->Respond(api, "FAILURE", nullptr, 0, mode, nullptr, -1);
  }
  return 0;
}
