// The omserver commands of the services and the request JSON's service outputs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/json_output.h"
#include "services/admin.h"
#include "slot_request.h"
#include "test_support.h"

namespace {

namespace services = omserver::services;

class CommandsTest : public ::testing::Test {
 protected:
  // Each command gets --data for this test's directory, the same one the in-process Host is built
  // on, so both work on one store.
  omtest::CommandResult run(const std::string& arguments) {
    return omtest::RunOmserver(arguments + " --data " + dir.path().string());
  }
  // The JSON is parsed without exceptions (no callback, allow_exceptions false), so unreadable
  // output becomes a discarded value. The status is checked with EXPECT, so the test goes on after
  // a failure.
  nlohmann::json list(const std::string& arguments) {
    omtest::CommandResult result = run(arguments);
    EXPECT_EQ(result.status, 0) << arguments << ": " << result.err;
    return nlohmann::json::parse(result.out, nullptr, false);
  }
  omtest::TempDir dir;
};

// A running server holds its settings in memory; a subcommand run against the same data
// reaches it at its next look, within a second (three allowed here for a loaded machine).
TEST_F(CommandsTest, SettingsChangedByAnotherProcessReachARunningHost) {
  // The host is built before the commands run, so it starts with the defaults and must pick up the
  // changes while it runs.
  omserver::Host host(dir.path(), omtest::StoreSetting());
  auto hostNumber = [&] {
    omtest::SlotRequest request(host);
    return request.api()->GetHostNumber(request.api());
  };
  EXPECT_EQ(hostNumber(), 1);
  {
    omtest::SlotRequest before(host);
    ServerRecord unknown{};
    unknown.rid = 7;
    // A missing rid is not an error: the call returns 0 with `found` left at 0.
    ASSERT_EQ(before.api()->GetServerRecord(before.api(), &unknown), 0);
    EXPECT_EQ(unknown.found, 0) << "the registry the running host holds has no rid 7 yet";
  }
  // Each command runs in its own omserver process against the same data directory.
  for (const char* command : {"host-number 17", "clock 4242", "db-offline on", "fail QueueEnter on",
                              "server add --rid 7 --name Far", "switch set 3 off"}) {
    omtest::CommandResult result = run(command);
    ASSERT_EQ(result.status, 0) << command << ": " << result.err;
  }
  // All commands have finished before this loop. The host number is polled as the sign that the
  // host has taken the new settings, and every check below relies on the same look having brought
  // in the rest.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (hostNumber() != 17 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  omtest::SlotRequest request(host);
  HostApi* api = request.api();
  char ticket[64];
  EXPECT_EQ(api->GetHostNumber(api), 17);
  // "clock 4242" sets the time the host reports as now.
  EXPECT_EQ(host.now(), 4242);
  EXPECT_NE(api->IsDbOffline(api), 0);
  // "fail QueueEnter on" makes the queue slot fail in the running host too.
  EXPECT_LT(api->QueueEnter(api, ticket, sizeof ticket), 0);
  auto server = std::make_unique<ServerRecord>();
  server->rid = 7;
  ASSERT_EQ(api->GetServerRecord(api, server.get()), 0);
  EXPECT_EQ(server->found, 1);
  EXPECT_STREQ(server->serverName, "Far");
  int32_t enabled = -1;
  ASSERT_EQ(api->GetFeatureSwitch(api, 3, &enabled), 0);
  EXPECT_EQ(enabled, 0);
}

TEST_F(CommandsTest, SettingsMadeOnTheCommandLineReachTheSlots) {
  // Here the settings are all written before the host exists, so the host must read them when it
  // starts.
  for (const char* command : {"mail fail-from 1", "switch set 2 unreadable", "screen add Badname", "db-offline on",
                              "host-number 17", "access set members 2005", "ticket set --status 3400",
                              "product set 26 100:3 101:4", "hosts status 3234", "fail QueueEnter on"}) {
    omtest::CommandResult result = run(command);
    ASSERT_EQ(result.status, 0) << command << ": " << result.err;
  }
  omserver::Host host(dir.path(), omtest::StoreSetting());
  omtest::SlotRequest request(host);
  HostApi* api = request.api();
  int32_t value = 0;
  char buffer[64];
  // With "mail fail-from 1", the first mail sent already fails. "fail-from 0" is a usage error in
  // MistakesAreUsageErrors.
  EXPECT_LT(api->SendMail(api, "a@b.c", "s", "b"), 0);
  EXPECT_LT(api->GetFeatureSwitch(api, 2, &value), 0);
  EXPECT_NE(api->ScreenName(api, "BADNAME"), 0);
  EXPECT_NE(api->IsDbOffline(api), 0);
  EXPECT_EQ(api->GetHostNumber(api), 17);
  // "access set members 2005" is the status for the text "members". The second output pointer may
  // be null.
  EXPECT_EQ(api->QueryServerAccess(api, "members", &value, nullptr), 0);
  EXPECT_EQ(value, 2005);
  JoinTicketRequest ticket{};
  EXPECT_EQ(api->QueryAccountRecord(api, &ticket), 0);
  EXPECT_EQ(ticket.status, 3400);
  auto product = std::make_unique<ProductRecord>();
  product->pfid = 26;
  EXPECT_EQ(api->QueryProductRecord(api, product.get()), 0);
  // "product set 26 100:3 101:4" stores two entries, the second with features 4.
  EXPECT_EQ(product->count, 2);
  EXPECT_EQ(product->entries[1].features, 4);
  HostRecord hostRecord{};
  EXPECT_EQ(api->RegisterHost(api, &hostRecord), 0);
  // "hosts status 3234" is the status RegisterHost hands back.
  EXPECT_EQ(hostRecord.status, 3234);
  EXPECT_LT(api->QueueEnter(api, buffer, sizeof buffer), 0);
}

TEST_F(CommandsTest, WhatRequestsKeptIsListedLater) {
  {
    omserver::Host host(dir.path(), omtest::StoreSetting());
    services::ServerConfig server;
    server.rid = 7;
    server.fields = {{"queued", 1}};
    services::AddServer(host, server);
    omtest::SlotRequest request(host);
    HostApi* api = request.api();
    api->SendMail(api, "fox@example.com", "Orbitmere Notice", "Bye");
    api->LogEvent(api, 1001, 0, "DELUSER", "");
    EventRecord record{};
    record.accountId = 1001;
    record.eventCode = 8193;
    std::strcpy(record.source, "OMAccount::PerformDeleteAccountOnDatabase");
    api->PostEventRecord(api, &record);
    api->NoteFailure(api);
    char ticket[64];
    api->QueueEnter(api, ticket, sizeof ticket);
    // Server 7 is configured with queued 1. Polling the ticket for rid 7 is what the listing later
    // shows as the one entry, at position 1.
    int32_t state = -3, position = -1, third = 0;
    api->QueuePoll(api, ticket, 7, &state, &position, &third);
  }
  nlohmann::json mails = list("mail list");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]["to"], "fox@example.com");
  EXPECT_EQ(mails[0]["sent"], true);
  nlohmann::json log = list("log list");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["tag"], "DELUSER");
  nlohmann::json records = list("records list");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["record"]["eventCode"], 8193);
  // Fields never set in the record are listed as 0 or as an empty string.
  EXPECT_EQ(records[0]["record"]["loginValue"], 0);
  EXPECT_EQ(records[0]["record"]["source"], "OMAccount::PerformDeleteAccountOnDatabase");
  EXPECT_EQ(records[0]["record"]["email"], "");
  EXPECT_EQ(list("failures list").size(), 1u);
  nlohmann::json line = list("queue list --rid 7");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0]["position"], 1);
  // "queue admit 7" prints the ticket it let in, followed by a newline. That entry's state then
  // lists as "granted".
  omtest::CommandResult admitted = run("queue admit 7");
  EXPECT_EQ(admitted.status, 0) << admitted.err;
  EXPECT_EQ(admitted.out, line[0]["ticket"].get<std::string>() + "\n");
  EXPECT_EQ(list("queue list")[0]["state"], "granted");
}

TEST_F(CommandsTest, MistakesAreUsageErrors) {
  // Each command must exit with status 2 and an error on stderr. The cases include a missing
  // argument, a fail-from of 0 or a non-number, an unknown switch state, a server without a rid,
  // an unknown option, a non-numeric queued value, queue commands in this empty data directory, a
  // slot that cannot be switched (Respond), an unknown mode, an entry without a colon, and a hosts
  // status without a value.
  for (const char* command : {"mail send", "mail fail-from 0", "mail fail-from x", "switch set 2 maybe",
                              "server add --gsid g", "server add --rid 1 --colour 3", "server add --rid 1 --queued x",
                              "queue admit 7", "queue places 7 1", "fail Respond on", "fail QueuePoll sometimes",
                              "product set 26 100", "hosts status", "seed"}) {
    omtest::CommandResult result = run(command);
    EXPECT_EQ(result.status, 2) << command << ": " << result.out << result.err;
    EXPECT_FALSE(result.err.empty()) << command;
  }
}

TEST_F(CommandsTest, TheCipherCommandMatchesTheSlots) {
  // The cipher commands need no --data: they use only the key and text on the command line.
  omtest::CommandResult encoded = omtest::RunOmserver("cipher encode JUMPTOWEB:7086 1234:5678");
  ASSERT_EQ(encoded.status, 0);
  EXPECT_EQ(encoded.out, services::Encipher("1234:5678", "JUMPTOWEB:7086") + "\n");
  std::string cipher = encoded.out.substr(0, encoded.out.find('\n'));
  omtest::CommandResult decoded = omtest::RunOmserver("cipher decode JUMPTOWEB:7086 " + cipher);
  EXPECT_EQ(decoded.out, "1234:5678\n");
  // A text that does not decipher gives status 1, not the usage status 2.
  EXPECT_EQ(omtest::RunOmserver("cipher decode JUMPTOWEB:7086 12:34").status, 1);
}

TEST_F(CommandsTest, TheRequestJsonCarriesTheServiceOutputs) {
  omserver::Host host(dir.path(), omtest::StoreSetting());
  omtest::SlotRequest request(host);
  HostApi* api = request.api();
  api->SendMail(api, "fox@example.com", "Subject", "Body");
  api->LogEvent(api, 5, 6, "JOIN", "ANONYMOUS rid=7");
  EventRecord record{};
  record.eventCode = 8673;
  record.characterId = 6;
  api->PostEventRecord(api, &record);
  api->NoteFailure(api);
  CodeList codes{};
  std::strcpy(codes.names[0], "alpha");
  codes.count = 1;
  api->SetAccountCodes(api, &codes);
  // ResultJson takes a plug-in. OMPrepare is loaded only so there is one to pass.
  auto plugin = omtest::LoadPlugin("OMPrepare");
  ASSERT_NE(plugin, nullptr);
  nlohmann::ordered_json out = omserver::ResultJson(*plugin, request.result);
  EXPECT_EQ(out["mails"][0]["subject"], "Subject");
  EXPECT_EQ(out["eventLog"][0]["characterId"], 6);
  EXPECT_EQ(out["eventRecords"][0]["eventCode"], 8673);
  EXPECT_EQ(out["eventRecords"][0]["characterId"], 6);
  EXPECT_EQ(out["failuresNoted"], 1);
  EXPECT_EQ(out["accountCodes"][0], "alpha");
  // No RegisterHost was called, so there are no registrations. The five slots called above (mail,
  // log, record, failure, codes) are each counted among the service calls.
  EXPECT_TRUE(out["hostRegistrations"].empty());
  EXPECT_GE(out["serviceCalls"].size(), 5u);
}

// The listings and a request's outcome write each kind of record with the same writer.
TEST_F(CommandsTest, TheListingsWriteTheRecordsAsTheRequestJsonDoes) {
  omserver::Host host(dir.path(), omtest::StoreSetting());
  // Only the ticket text is fixed (status left as nullopt), so both the listing and the request
  // JSON must show "JT-fixed".
  services::SetJoinTicketAnswer(host, std::nullopt, std::string("JT-fixed"));
  omtest::SlotRequest request(host);
  HostApi* api = request.api();
  HostRecord registration{};
  registration.pfid = 26;
  ASSERT_EQ(api->RegisterHost(api, &registration), 0);
  JoinTicketRequest ticket{};
  ticket.rid = 7;
  std::strcpy(ticket.userId, "fox");
  ASSERT_EQ(api->QueryAccountRecord(api, &ticket), 0);
  // finish() keeps the request's outputs in the store, which the "hosts list" and "ticket list"
  // commands read.
  request.finish();
  auto plugin = omtest::LoadPlugin("OMPrepare");
  ASSERT_NE(plugin, nullptr);
  // The round trip through text turns the ordered_json into plain json, so it compares equal with
  // the parsed listings.
  nlohmann::json out = nlohmann::json::parse(omserver::ResultJson(*plugin, request.result).dump());
  nlohmann::json hosts = list("hosts list");
  nlohmann::json tickets = list("ticket list");
  ASSERT_EQ(hosts.size(), 1u);
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(hosts[0], out["hostRegistrations"][0]);
  EXPECT_EQ(tickets[0], out["joinTickets"][0]);
  EXPECT_EQ(hosts[0]["pfid"], 26);
  EXPECT_EQ(tickets[0]["userId"], "fox");
  EXPECT_EQ(tickets[0]["ticket"], "JT-fixed");
}

}  // namespace
