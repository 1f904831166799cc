/*
 * Turns request results and the host's stored records into JSON for printing. The to_json
 * overloads let Json(...) convert these structs and vectors of them directly, while ReplyJson,
 * SessionJson and the Array and Object helpers shape the parts of a RequestResult, which
 * ResultJson puts together under fixed keys. PrintJson writes any of these to standard output and
 * returns status 0, the value a listing command returns.
 */
#include "cli/json_output.h"

#include <iostream>

#include "services/event_records.h"

namespace omserver {
namespace {

// An absent text becomes JSON null rather than an empty string.
Json OptionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

template <typename Pairs>
Json Object(const Pairs& values) {
  // Starts from an empty object so that no pairs still print as {} and not null.
  Json object = Json::object();
  // A name given twice keeps its later value.
  for (const auto& [name, value] : values) object[name] = value;
  return object;
}

Json ReplyJson(const ReplyCall& reply) {
  Json call;
  call["call"] = reply.call;
  call["word"] = OptionalText(reply.word);
  // A Redirect carries only url and zero; every other call carries msgbase, code, text, target and
  // delay instead.
  if (reply.call == "Redirect") {
    call["url"] = OptionalText(reply.url);
    call["zero"] = reply.zero;
  } else {
    call["msgbase"] = OptionalText(reply.msgbase);
    call["code"] = reply.code;
    call["text"] = OptionalText(reply.text);
    call["target"] = OptionalText(reply.target);
    call["delay"] = reply.delay;
  }
  return call;
}

Json SessionJson(const SessionOutcome& session) {
  return {{"keyed", session.keyed}, {"tag", session.tag},       {"cookie", session.cookie},
          {"id", session.id},       {"isNew", session.isNew},   {"closed", session.closed},
          {"end", session.end},     {"varsWritten", session.varsWritten}};
}

template <typename T, typename Write>
Json Array(const std::vector<T>& items, Write write) {
  // Starts from an empty array so that no items still print as [].
  Json array = Json::array();
  for (const T& item : items) array.push_back(write(item));
  return array;
}

}  // namespace

// Found by argument-dependent lookup, which is what lets Json(result.mails) convert a vector of
// these.
void to_json(Json& out, const MailOutcome& mail) {
  out = {{"to", mail.to}, {"subject", mail.subject}, {"body", mail.body}, {"sent", mail.sent}, {"reason", mail.reason}};
}

void to_json(Json& out, const LogEntry& entry) {
  out = {{"accountId", entry.accountId}, {"characterId", entry.characterId}, {"tag", entry.tag}, {"detail", entry.detail}};
}

void to_json(Json& out, const HostRegistration& registration) {
  out = {{"accountId", registration.accountId}, {"loginValue", registration.loginValue},
         {"pfid", registration.pfid},           {"characterId", registration.characterId},
         {"status", registration.status},       {"hostKey", registration.hostKey}};
}

void to_json(Json& out, const JoinTicketOutcome& ticket) {
  out = {{"accountId", ticket.accountId},         {"loginValue", ticket.loginValue}, {"characterId", ticket.characterId},
         {"userId", ticket.userId},               {"rid", ticket.rid},               {"serverAddress", ticket.serverAddress},
         {"serverPort", ticket.serverPort},       {"status", ticket.status},         {"ticket", ticket.ticket}};
}

// The plugin's name and the interface id, version and build that its info reports.
nlohmann::ordered_json PluginJson(const Plugin& plugin) {
  return {{"name", plugin.name()},
          {"interfaceId", plugin.info().interfaceId},
          {"version", plugin.info().version},
          {"built", plugin.info().built}};
}

nlohmann::ordered_json ResultJson(const Plugin& plugin, const RequestResult& result) {
  Json out;
  out["plugin"] = PluginJson(plugin);
  // Each reply is shaped by its call's kind, in the order the replies were made.
  out["replies"] = Array(result.replies, ReplyJson);
  out["cookies"] = Object(result.cookies);
  out["replyVars"] = Object(result.replyVars);
  out["body"] = result.body;
  out["sessions"] = Array(result.sessions, SessionJson);
  out["hostLog"] = result.hostLog;
  // What the host's other services received and answered during the request.
  out["mails"] = Json(result.mails);
  out["eventLog"] = Json(result.eventLog);
  out["eventRecords"] = Array(result.eventRecords, services::EventRecordJson);
  out["failuresNoted"] = result.failuresNoted;
  // null when the request produced no account codes.
  out["accountCodes"] = result.accountCodes ? Json(*result.accountCodes) : Json(nullptr);
  out["hostRegistrations"] = Json(result.hostRegistrations);
  out["joinTickets"] = Json(result.joinTickets);
  out["serviceCalls"] = result.serviceCalls;
  return out;
}

int PrintJson(const Json& json) {
  // Indents by two spaces, writes non-ASCII characters as they are, and replaces invalid UTF-8
  // instead of throwing.
  std::cout << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return 0;
}

}  // namespace omserver

namespace omserver::services {

// These overloads are in omserver::services, beside the types they convert, so that
// argument-dependent lookup finds them.
void to_json(Json& out, const StoredMail& mail) {
  out = {{"id", mail.id}, {"request", mail.request}, {"at", mail.at},     {"to", mail.to},
         {"subject", mail.subject}, {"body", mail.body}, {"sent", mail.sent}, {"reason", mail.reason},
         {"state", mail.state}, {"attempts", mail.attempts}};
}

void to_json(Json& out, const StoredLogEntry& entry) {
  out = {{"id", entry.id},
         {"request", entry.request},
         {"at", entry.at},
         {"accountId", entry.accountId},
         {"characterId", entry.characterId},
         {"tag", entry.tag},
         {"detail", entry.detail}};
}

void to_json(Json& out, const StoredEventRecord& record) {
  // The stored raw record is converted by EventRecordJson, as ResultJson converts a request's own
  // event records.
  out = {{"id", record.id}, {"request", record.request}, {"at", record.at}, {"record", EventRecordJson(record.raw)}};
}

void to_json(Json& out, const StoredFailure& failure) {
  out = {{"id", failure.id}, {"request", failure.request}, {"at", failure.at}, {"page", failure.page}};
}

// The field accessText is written under the key "access".
void to_json(Json& out, const ServerConfig& server) {
  out = {{"rid", server.rid},
         {"gsid", server.gsid},
         {"name", server.name},
         {"access", server.accessText},
         {"fields", Object(server.fields)},
         {"vars", Object(server.vars)}};
}

void to_json(Json& out, const ProductFeature& entry) { out = {{"pfid", entry.pfid}, {"features", entry.features}}; }

void to_json(Json& out, const QueueEntry& entry) {
  out = {{"ticket", entry.ticket}, {"rid", entry.rid}, {"state", entry.state}, {"position", entry.position}};
}

}  // namespace omserver::services
