// The JSON the omserver program prints: one writer for each kind of record the host keeps or
// a request produced (nlohmann's to_json, found by the record's namespace), so that
// `omserver request` and the listings (`hosts list`, `ticket list`, `mail list` ...) write
// each kind the same way.
#ifndef OM_OMSERVER_JSON_OUTPUT_H
#define OM_OMSERVER_JSON_OUTPUT_H

#include <nlohmann/json.hpp>

#include "core/plugin.h"
#include "core/request.h"
#include "services/admin.h"

namespace omserver {

using Json = nlohmann::ordered_json;

// What a request's plug-in handed the host's services.
void to_json(Json& out, const MailOutcome& mail);
void to_json(Json& out, const LogEntry& entry);
void to_json(Json& out, const HostRegistration& registration);
void to_json(Json& out, const JoinTicketOutcome& ticket);

nlohmann::ordered_json PluginJson(const Plugin& plugin);
nlohmann::ordered_json ResultJson(const Plugin& plugin, const RequestResult& result);

// Prints JSON as every subcommand does (indented by two, text that is not UTF-8 replaced);
// returns the exit status 0.
int PrintJson(const Json& json);

}  // namespace omserver

namespace omserver::services {

// What the host kept, as the listings show it.
void to_json(Json& out, const StoredMail& mail);
void to_json(Json& out, const StoredLogEntry& entry);
void to_json(Json& out, const StoredEventRecord& record);
void to_json(Json& out, const StoredFailure& failure);
void to_json(Json& out, const ServerConfig& server);
void to_json(Json& out, const ProductFeature& entry);
void to_json(Json& out, const QueueEntry& entry);

}  // namespace omserver::services

#endif
