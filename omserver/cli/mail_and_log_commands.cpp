// What requests left with the host's services, listed as JSON: the mail outbox (and its
// failing), the event log, the posted event records and the noted failures.
#include "cli/cli.h"
#include "services/admin.h"

namespace omserver::cli {
namespace {

constexpr const char* kHeading = "What requests left";

// A group whose only command lists what the service kept.
template <typename List>
void AddListing(CommandLine& line, const std::string& name, const std::string& help, List list) {
  CLI::App* group = line.group(line.root(), name, help, kHeading);
  line.listing(*group, "list", "all of it, oldest first, as JSON", [list](Host& host) { return Json(list(host)); });
}

void AddMail(CommandLine& line) {
  CLI::App* mail = line.group(line.root(), "mail", "the host's outbox: every SendMail, sent or not", kHeading);
  line.listing(*mail, "list", "every mail, oldest first, as JSON", [](Host& host) { return Json(services::Mails(host)); });
  line.change(*mail, "clear", "empties the outbox", [](Host& host) { services::ClearMails(host); });
  auto from = std::make_shared<int32_t>(1);
  CLI::App* failFrom = line.change(*mail, "fail-from", "sending fails from the N-th mail after this on",
                                   [from](Host& host) { services::SetMailFailFrom(host, *from); });
  AddNumber(failFrom, "N", *from, "1: every mail fails", {1, INT32_MAX})->required();
  line.change(*mail, "fail-off", "every mail goes out again", [](Host& host) { services::SetMailFailFrom(host, std::nullopt); });
}

}  // namespace

void AddMailAndLogCommands(CommandLine& line) {
  AddMail(line);
  AddListing(line, "log", "the LogEvent entries", services::EventLog);
  AddListing(line, "records", "the posted event records, field by field", services::EventRecords);
  AddListing(line, "failures", "the NoteFailure calls", services::NotedFailures);
}

}  // namespace omserver::cli
