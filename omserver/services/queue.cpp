// The waiting line of full game servers (QueueEnter, QueuePoll, QueueCancel).
//
// A ticket joins the line of a server at its first poll for that server and keeps its
// place by polling. The line of a server is first-in-first-out: a player is admitted when
// they are first and the server has a free place (the server field "places", one taken per
// admission), or when a test admits the head of the line. A wait ends (answered -2 once)
// when a test ends it or when the player has not polled for the line's timeout. The
// ticket lives in a browser cookie beyond one conversation, so a ticket whose wait is over
// (admitted, cancelled, ended, or unknown after the data was reset) joins the line afresh
// at its next poll instead of locking the player out.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "services/game_servers.h"
#include "services/admin.h"
#include "services/slots.h"
#include "core/random.h"
#include "services/service_slot.h"
#include "services/tables.h"

namespace omserver::services {
namespace {

constexpr size_t kTicketLongest = 64;
constexpr int64_t kDefaultTimeout = 120;

// A ticket the host could have issued: letters, digits and '-', at most 64 of them.
bool WellFormedTicket(const std::string& ticket) {
  if (ticket.empty() || ticket.size() > kTicketLongest) return false;
  for (char c : ticket) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A ticket's row: rid 0 means the ticket is in no server's line yet, and seq orders the line,
// lower first.
struct TicketRow {
  int32_t rid = 0;
  int64_t seq = 0;
  std::string state;
};

// The ticket is the table's primary key, so there is at most one row; nothing means the ticket is
// unknown.
std::optional<TicketRow> TicketIn(Database& db, const std::string& ticket) {
  Statement statement = db.prepare("SELECT rid, seq, state FROM svc_queue WHERE ticket = ?");
  statement.bind(1, ticket);
  if (!statement.step()) return std::nullopt;
  return TicketRow{static_cast<int32_t>(statement.columnInt(0)), statement.columnInt(1), statement.columnText(2)};
}

void SetTicketState(Database& db, const std::string& ticket, const char* state) {
  db.prepare("UPDATE svc_queue SET state = ? WHERE ticket = ?").bind(1, state).bind(2, ticket).run();
}

// Only 'waiting' rows with a lower seq count, so a 'granted' ticket no longer holds anyone back;
// position is this count plus one.
int64_t WaitingAheadIn(Database& db, int32_t rid, int64_t seq) {
  Statement statement = db.prepare("SELECT COUNT(*) FROM svc_queue WHERE rid = ? AND state = 'waiting' AND seq < ?");
  statement.bind(1, int64_t{rid}).bind(2, seq);
  statement.step();
  return statement.columnInt(0);
}

// With INT64_MAX every waiting ticket of the line counts, giving the line's length.
int64_t WaitingIn(Database& db, int32_t rid) { return WaitingAheadIn(db, rid, INT64_MAX); }

// A granted ticket still holds its place until its next poll turns it into an admission.
bool Waits(const std::string& state) { return state == "waiting" || state == "granted"; }

// state is -1 for a server that does not queue or does not exist, -2 for an ended wait, 0 for
// admitted and 1 for still waiting; length is the waiting count after this poll.
struct PollAnswer {
  int32_t state = -3;
  int32_t position = 0;
  int32_t length = 0;
  std::string note;
};

PollAnswer PollIn(Host& host, Database& db, const std::string& ticket, int32_t rid, int64_t now, int64_t timeout) {
  PollAnswer answer;
  std::optional<TicketRow> row = TicketIn(db, ticket);
  // A missing "queued" field means no such server; a field of 0 means the server admits without a
  // line.
  std::optional<int32_t> queued = ServerFieldIn(db, rid, "queued");
  if (!queued || *queued == 0) {
    // A ticket still holding a place in this server's line is closed as done, so a later poll
    // starts a fresh wait.
    if (row && row->rid == rid && Waits(row->state)) SetTicketState(db, ticket, "done");
    answer.state = -1;
    answer.note = queued ? "the server does not queue" : "no such server";
    return answer;
  }
  // This ends only this line's waiting tickets. Example: with timeout 120 and now 1000, every
  // ticket last polled before 880 ends. The row is read again because this ticket may be one of
  // them.
  if (timeout > 0) {
    db.prepare("UPDATE svc_queue SET state = 'ended' WHERE rid = ? AND state = 'waiting' AND polled < ?")
        .bind(1, int64_t{rid})
        .bind(2, now - timeout)
        .run();
    row = TicketIn(db, ticket);
  }
  if (!row) {
    db.prepare("INSERT INTO svc_queue (ticket, rid, seq, state, entered, polled) VALUES (?, 0, 0, 'new', ?, ?)")
        .bind(1, ticket)
        .bind(2, now)
        .bind(3, now)
        .run();
    row = TicketRow{0, 0, "new"};
    answer.note = "unknown ticket taken into the line; ";
  }
  // Setting 'done' makes -2 the answer only once; the next poll joins the line afresh.
  if (row->state == "ended") {
    SetTicketState(db, ticket, "done");
    answer.state = -2;
    answer.note += "the wait has ended";
    return answer;
  }
  // The counter "queue_seq" only rises, so a joining ticket goes to the back. A ticket waiting in
  // another server's line moves here and loses its old place.
  if (row->rid != rid || !Waits(row->state)) {
    row->seq = NextCountIn(db, "queue_seq");
    row->rid = rid;
    row->state = "waiting";
    db.prepare("UPDATE svc_queue SET rid = ?, seq = ?, state = 'waiting', entered = ? WHERE ticket = ?")
        .bind(1, int64_t{rid})
        .bind(2, row->seq)
        .bind(3, now)
        .bind(4, ticket)
        .run();
  }
  // Each poll renews the time the timeout is measured from.
  db.prepare("UPDATE svc_queue SET polled = ? WHERE ticket = ?").bind(1, now).bind(2, ticket).run();
  // AdmitHead granted this ticket, so it is admitted without taking one of the server's places.
  if (row->state == "granted") {
    SetTicketState(db, ticket, "admitted");
    answer.state = 0;
    answer.note += "admitted by the line";
  } else {
    answer.position = static_cast<int32_t>(WaitingAheadIn(db, rid, row->seq) + 1);
    // A server without a "places" field counts as having no free place.
    int32_t places = ServerFieldIn(db, rid, "places").value_or(0);
    // Only the head of the line takes a free place, one per admission. Example: places 3 and the
    // head polls, so places becomes 2 and the player is admitted.
    if (answer.position == 1 && places > 0) {
      SetServerFieldIn(host, db, rid, "places", places - 1);
      SetTicketState(db, ticket, "admitted");
      answer.state = 0;
      answer.position = 0;
      answer.note += "admitted to a free place";
    } else {
      answer.state = 1;
      answer.note += "waiting";
    }
  }
  // The length is counted after any admission, so a player just admitted is not included.
  answer.length = static_cast<int32_t>(WaitingIn(db, rid));
  return answer;
}

}  // namespace

// Binding null makes COALESCE match every row. Within each server, waiting tickets sort first (the
// comparison is 0 for them), in seq order; only waiting tickets get a position.
std::vector<QueueEntry> QueueEntries(Host& host, std::optional<int32_t> rid) {
  return WithServices(host, [&](Database& db) {
    std::vector<QueueEntry> entries;
    Statement statement = db.prepare(
        "SELECT ticket, rid, seq, state FROM svc_queue WHERE rid = COALESCE(?, rid) ORDER BY rid, state <> 'waiting', seq, ticket");
    if (rid) {
      statement.bind(1, int64_t{*rid});
    } else {
      statement.bindNull(1);
    }
    while (statement.step()) {
      QueueEntry entry{statement.columnText(0), static_cast<int32_t>(statement.columnInt(1)), statement.columnText(3), 0};
      if (entry.state == "waiting") entry.position = static_cast<int32_t>(WaitingAheadIn(db, entry.rid, statement.columnInt(2)) + 1);
      entries.push_back(entry);
    }
    return entries;
  });
}

// The waiting ticket with the lowest seq becomes 'granted' and is admitted at its next poll;
// places are left as they are. Nothing is returned when the line is empty.
std::optional<std::string> AdmitHead(Host& host, int32_t rid) {
  return WithServices(host, [&](Database& db) -> std::optional<std::string> {
    Statement statement = db.prepare("SELECT ticket FROM svc_queue WHERE rid = ? AND state = 'waiting' ORDER BY seq LIMIT 1");
    statement.bind(1, int64_t{rid});
    if (!statement.step()) return std::nullopt;
    std::string ticket = statement.columnText(0);
    SetTicketState(db, ticket, "granted");
    return ticket;
  });
}

// A negative count is refused before the transaction; a server counts as unknown when it has no
// "places" field.
void SetFreePlaces(Host& host, int32_t rid, int32_t places) {
  if (places < 0) throw std::invalid_argument("a server cannot have fewer than 0 free places");
  WithServices(host, [&](Database& db) {
    if (!ServerFieldIn(db, rid, "places")) throw std::invalid_argument("no server with rid " + std::to_string(rid));
    SetServerFieldIn(host, db, rid, "places", places);
  });
}

// Any state becomes 'ended', so the ticket's next poll of a queuing server answers -2; false only
// for an unknown ticket.
bool EndWait(Host& host, const std::string& ticket) {
  return WithServices(host, [&](Database& db) {
    if (!TicketIn(db, ticket)) return false;
    SetTicketState(db, ticket, "ended");
    return true;
  });
}

void SetQueueTimeout(Host& host, std::optional<int64_t> seconds) { host.setConfigNumber("queue_timeout", seconds); }

}  // namespace omserver::services

namespace omserver::slots {

using namespace omserver::services;

int32_t QueueEnter(HostApi* api, char* ticket, int32_t ticketSize) {
  return ServiceSlot(api, "QueueEnter", -1, [&](SlotCall& call) -> int32_t {
    if (ticket == nullptr || ticketSize <= 0) {
      call.misuse("null ticket buffer or a size of " + std::to_string(ticketSize));
      return -1;
    }
    // From here on, every failure leaves the caller an empty string.
    ticket[0] = '\0';
    if (call.refused()) return -1;
    // 128 random bits and nothing else: a ticket tells nothing of the others, so nobody can
    // poll or cancel another's place.
    const std::string text = "Q" + RandomHex(16);
    int64_t now = call.host().now();
    std::optional<std::string> issued = WithServices(call.host(), [&](Database& db) -> std::optional<std::string> {
      // The +1 is for the terminating zero. A buffer that is too small returns before the insert,
      // so no row is kept for a ticket the caller never received.
      if (text.size() + 1 > static_cast<size_t>(ticketSize)) return std::nullopt;
      // The row is in no line yet (rid 0, 'new'); it joins a line at its first poll.
      db.prepare("INSERT INTO svc_queue (ticket, rid, seq, state, entered, polled) VALUES (?, 0, 0, 'new', ?, ?)")
          .bind(1, text)
          .bind(2, now)
          .bind(3, now)
          .run();
      return std::string(text);
    });
    if (!issued) {
      call.misuse("a ticket buffer of " + std::to_string(ticketSize) + " bytes is too small");
      call.trace("-> -1 (buffer too small)");
      return -1;
    }
    CopyOut(*issued, ticket, ticketSize);
    call.trace("-> 0 (ticket " + *issued + ")");
    return 0;
  });
}

// Answers 0 whenever the poll ran, even for line states -1 and -2; -1 is only for misuse, a
// refusal or a host failure. third may be null.
int32_t QueuePoll(HostApi* api, const char* ticket, int32_t serverId, int32_t* lineState, int32_t* position, int32_t* third) {
  return ServiceSlot(api, "QueuePoll", -1, [&](SlotCall& call) -> int32_t {
    std::optional<std::string> ticketText = PluginText(ticket);
    if (!ticketText || lineState == nullptr || position == nullptr) {
      call.misuse("a null ticket, state or position pointer");
      return -1;
    }
    if (!WellFormedTicket(*ticketText)) {
      call.misuse("\"" + ticketText->substr(0, kTicketLongest) + "\" is not a ticket of this line");
      return -1;
    }
    if (call.refused()) return -1;
    Host& host = call.host();
    int64_t now = host.now();
    PollAnswer answer = WithServices(host, [&](Database& db) {
      return PollIn(host, db, *ticketText, serverId, now, host.configNumber("queue_timeout", kDefaultTimeout));
    });
    *lineState = answer.state;
    *position = answer.position;
    if (third != nullptr) *third = answer.length;
    call.trace(*ticketText + " rid=" + std::to_string(serverId) + " -> 0 (state " + std::to_string(answer.state) +
               ", position " + std::to_string(answer.position) + ": " + answer.note + ")");
    return 0;
  });
}

// The ticket is withdrawn from whatever line holds it; serverId only changes the note. A cancelled
// ticket rejoins at the back if it polls again, and an unknown ticket still answers 0.
int32_t QueueCancel(HostApi* api, const char* ticket, int32_t serverId) {
  return ServiceSlot(api, "QueueCancel", -1, [&](SlotCall& call) -> int32_t {
    std::optional<std::string> ticketText = PluginText(ticket);
    if (!ticketText || !WellFormedTicket(*ticketText)) {
      call.misuse("a null ticket or one this line never issues");
      return -1;
    }
    if (call.refused()) return -1;
    std::string note = WithServices(call.host(), [&](Database& db) -> std::string {
      std::optional<TicketRow> row = TicketIn(db, *ticketText);
      if (!row) return "unknown ticket, nothing to withdraw";
      SetTicketState(db, *ticketText, "cancelled");
      // rid 0 means the ticket never joined a line, so no other server is named.
      if (row->rid != 0 && row->rid != serverId) return "withdrawn from the line of server " + std::to_string(row->rid);
      return "withdrawn";
    });
    call.trace(*ticketText + " rid=" + std::to_string(serverId) + " -> 0 (" + note + ")");
    return 0;
  });
}

}  // namespace omserver::slots
