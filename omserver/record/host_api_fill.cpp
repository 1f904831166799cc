// The one place where the stand-in fills the HostApi record, word by word in the order of
// the host contract, so the two can be read side by side.
#include <cstring>

#include "db/slots.h"
#include "record/run.h"
#include "services/slots.h"
#include "sessions/slots.h"
#include "variables/slots.h"

namespace omserver {

// Fills the context's own HostApi in place, so the pointer the plug-in body receives stays valid
// for as long as the context does. RunRequest calls this once, after setting context.state and
// before the body runs.
void FillHostApi(RequestContext& context) {
  HostApi& api = context.api;
  std::memset(&api, 0, sizeof api);  // unused words are null, integer words zero-extended
  // Reads through context.state, so that pointer must be set before this call.
  const RequestSpec& incoming = context.state->incoming;

  api.RequestKind.value = incoming.kind;
  // PageUrl is the c_str() of the incoming spec's string, not a copy, so it stays valid only while
  // that RequestSpec lives unchanged.
  api.PageUrl = incoming.pageUrl.c_str();
  // The address is narrowed to the record's signed word. FormatAddress reads such a word back as
  // unsigned, so an address with its top bit set still prints correctly.
  api.ClientAddress.value = static_cast<int32_t>(incoming.clientAddress);
  api.ClientPort.value = incoming.clientPort;
  // From here on, every word is a function of omserver::slots. A word this function does not
  // assign stays null from the memset.
  api.RandomRange = slots::RandomRange;
  api.ScreenName = slots::ScreenName;
  api.GetHostNumber = slots::GetHostNumber;
  api.NoteFailure = slots::NoteFailure;
  api.FormatAddress = slots::FormatAddress;
  api.DecodeText = slots::DecodeText;
  api.WriteText = slots::WriteText;
  api.Redirect = slots::Redirect;
  api.Respond = slots::Respond;
  api.SetVar = slots::SetVar;
  api.GetVar = slots::GetVar;
  api.OpenKeyedSession = slots::OpenKeyedSession;
  api.SetKeyedSessionOption = slots::SetKeyedSessionOption;
  api.CloseKeyedSession = slots::CloseKeyedSession;
  api.OpenSession = slots::OpenSession;
  api.SetSessionOption = slots::SetSessionOption;
  api.CloseSession = slots::CloseSession;
  api.GetSessionVar = slots::GetSessionVar;
  api.SetSessionVar = slots::SetSessionVar;
  api.DbOpen = slots::DbOpen;
  api.DbRelease = slots::DbRelease;
  api.DbSetTag = slots::DbSetTag;
  api.DbSetQuery = slots::DbSetQuery;
  api.DbExecute = slots::DbExecute;
  api.DbNextResult = slots::DbNextResult;
  api.DbBindColumn = slots::DbBindColumn;
  api.DbFetch = slots::DbFetch;
  api.DbCloseCursor = slots::DbCloseCursor;
  api.SendMail = slots::SendMail;
  api.GetServerRecord = slots::GetServerRecord;
  api.QueueEnter = slots::QueueEnter;
  api.QueuePoll = slots::QueuePoll;
  api.QueueCancel = slots::QueueCancel;
  api.IsDbOffline = slots::IsDbOffline;
  api.LogEvent = slots::LogEvent;
  api.RegisterHost = slots::RegisterHost;
  api.QueryServerAccess = slots::QueryServerAccess;
  api.PostEventRecord = slots::PostEventRecord;
  api.QueryAccountRecord = slots::QueryAccountRecord;
  api.SetAccountCodes = slots::SetAccountCodes;
  api.QueryProductRecord = slots::QueryProductRecord;
  api.EncodeText = slots::EncodeText;
  api.GetFeatureSwitch = slots::GetFeatureSwitch;
}

}  // namespace omserver
