/*
 * Builds the demo site's pages that are not plug-ins: login and logout, the gate in front of the
 * operator pages, the mail outbox panel, and the game servers panel with the actions its forms
 * post to. Login checks the pair in the account database and, inside one transaction, issues a
 * login value through LoginValues and picks the player, then answers with a redirect that sets
 * four cookies; Logout deletes the loginvalue row those cookies name and expires them.
 * ServersPanel renders forms that post to /servers/ACTION, and ServersAction parses them with the
 * helpers here, passes the result to the services, and redirects back with a note or answers 400
 * when a parse throws. Form and cookie values arrive as NameValues and are read through Value,
 * which makes a missing name and an empty value the same.
 */
#include "site/demo_pages.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/random.h"
#include "db/dates.h"
#include "db/schema.h"
#include "http/http_text.h"
#include "services/admin.h"
#include "store/database.h"
#include "core/parse.h"

namespace omserver::site {

// The HTTP texts the site's pages are made of.
using http::CookieEncode;
using http::HtmlEscape;
using http::IsSafeTarget;
using http::ParseClientAddress;

namespace {

// A missing name gives an empty string, so callers that need a value (Login's handle and password,
// the variable name in ServersAction) test for emptiness.
std::string Value(const NameValues& values, const std::string& name) {
  const std::string* value = FindValue(values, name);
  return value ? *value : std::string();
}

// Strips spaces, tabs, CR and LF at both ends; text that is empty or all blanks gives "" because
// find_first_not_of returns npos. Example: " 42\r\n" has first=1 and last=2, so substr(1, 2) gives
// "42".
std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A whole decimal number of 32 bits, or nothing (no blanks inside, no trailing letters).
std::optional<int32_t> Int32(const std::string& text) {
  // Trimming first lets a number typed with blanks or a line end around it still parse.
  return ParseInt32(Trimmed(text));
}

// A field's value as the form gives it: a number, or for the addresses also "A.B.C.D".
std::optional<int32_t> FieldNumber(const std::string& field, const std::string& text) {
  // Only the two address fields accept the dotted form, and only when the text holds a dot;
  // "address=12345" still goes through Int32. The cast keeps the 32 bits of the parsed address, so
  // an address whose value is 2^31 or more is stored as a negative int32; FieldsText casts it back
  // to uint32_t to show it.
  if ((field == "address" || field == "baffle-address") && text.find('.') != std::string::npos) {
    std::optional<uint32_t> address = ParseClientAddress(Trimmed(text));
    if (!address) return std::nullopt;
    return static_cast<int32_t>(*address);
  }
  return Int32(text);
}

// The invalid_argument thrown here is caught in ServersAction as a logic_error and becomes a 400
// page; the message quotes the value as the form gave it, before trimming.
int32_t RequiredInt(const NameValues& form, const std::string& name, const std::string& what) {
  std::optional<int32_t> value = Int32(Value(form, name));
  if (!value) throw std::invalid_argument(what + " must be a whole number (\"" + Value(form, name) + "\" is not one).");
  return *value;
}

// Splits at blanks and line ends.
std::vector<std::string> Words(const std::string& text) {
  // operator>> skips any run of whitespace, so no empty words arise; empty text gives no words,
  // and an empty "fields" or "entries" box adds nothing.
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// getline splits only at '\n'; Trimmed removes a trailing '\r' and blanks, and lines left empty
// are dropped.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Keeps only ASCII letters, digits and "-._"; every other byte, each byte of a multi-byte
// character included, becomes %XX with upper-case hex. Example: "Server 5 saved." becomes
// "Server%205%20saved.".
std::string QueryEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A message of the services as a sentence of a page: capital first, full stop last.
std::string Sentence(std::string text) {
  // Only an ASCII lower-case first letter is raised; a text already ending in '.' or ')' keeps its
  // end. Example: "no such field" becomes "No such field."; empty text stays empty.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  if (!text.empty() && text.back() != '.' && text.back() != ')') text += '.';
  return text;
}

HttpReply LoginRefused(const Site& site, const std::string& text) {
  // A refused login answers with status 200 and a page, not an error status; the summary marks it
  // in the log.
  HttpReply reply = ErrorPage(site, 200, "Login", text);
  reply.summary = "login refused";
  return reply;
}

// The player the login names: the default, else the primary player, else the first by name.
std::optional<std::pair<int64_t, std::string>> LoginPlayer(Database& db, int64_t cid) {
  // Only the account's active characters (state 'A') count. The CASE ranks a default one
  // (isdefault 'y' or 'Y') 0, a primary one 1, the rest 2; ties fall back to the name and LIMIT 1
  // takes the best. ?1 appears twice, so the single bind covers both.
  Statement player = db.prepare(
      "SELECT c.chid, c.name FROM character c WHERE c.cid = ?1 AND c.state = 'A' "
      "ORDER BY CASE WHEN c.isdefault IN ('y', 'Y') THEN 0 "
      "WHEN c.chid IN (SELECT p.chid FROM primarycharacter p WHERE p.cid = ?1) THEN 1 ELSE 2 END, c.name LIMIT 1");
  player.bind(1, cid);
  if (!player.step()) return std::nullopt;
  return std::make_pair(player.columnInt(0), player.columnText(1));
}

// The site address of a link a mail carries: its path and query, when it is one of ours.
std::optional<std::string> SiteLink(const std::string& href) {
  if (!IsSafeTarget(href)) return std::nullopt;
  std::string rest = href;
  for (const char* scheme : {"http://", "https://"}) {
    if (rest.rfind(scheme, 0) == 0) {
      size_t slash = rest.find('/', std::string(scheme).size());
      rest = slash == std::string::npos ? std::string("/") : rest.substr(slash);
    }
  }
  if (rest.empty() || rest[0] != '/' || rest.rfind("//", 0) == 0) return std::nullopt;
  return rest;
}

std::vector<std::string> MailLinks(const std::string& body) {
  std::vector<std::string> links;
  size_t at = 0;
  // Finds only double-quoted attributes spelled exactly href="; adding 6 skips that text. The next
  // search starts at the closing quote, and an unclosed quote ends the scan.
  while ((at = body.find("href=\"", at)) != std::string::npos) {
    at += 6;
    size_t end = body.find('"', at);
    if (end == std::string::npos) break;
    if (std::optional<std::string> link = SiteLink(body.substr(at, end - at))) links.push_back(*link);
    at = end;
  }
  return links;
}

std::string Hidden(const std::string& name, const std::string& value) {
  // Name and value are both escaped, so a quote in a value cannot end the attribute.
  return "<input type=\"hidden\" name=\"" + HtmlEscape(name) + "\" value=\"" + HtmlEscape(value) + "\">";
}

std::string Field(const std::string& label, const std::string& name, const std::string& value = "",
                  const std::string& type = "text") {
  // The type goes in as given; every call here passes a literal.
  return "<label><span>" + HtmlEscape(label) + "</span> <input type=\"" + type + "\" name=\"" + HtmlEscape(name) +
         "\" value=\"" + HtmlEscape(value) + "\"></label>";
}

// The server's non-zero fields; the numeric addresses as the dotted text they stand for.
std::string FieldsText(const services::ServerConfig& server) {
  std::string text;
  for (const auto& [name, value] : server.fields) {
    if (value == 0 || name == "places") continue;
    std::string shown = std::to_string(value);
    if (name == "address" || name == "baffle-address") {
      uint32_t address = static_cast<uint32_t>(value);
      shown = std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
              std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
    }
    text += (text.empty() ? "" : " ") + name + "=" + shown;
  }
  return text;
}

}  // namespace

HttpReply Login(const Site& site, Host& host, LoginValues& logins, const NameValues& form) {
  std::string handle = Value(form, "handle");
  std::string password = Value(form, "password");
  // Empty fields are refused before the database is opened, and they are not marked as a failed
  // check.
  if (handle.empty() || password.empty()) return LoginRefused(site, "Please give your account name and password.");

  Store::Lease accounts = db::OpenDatabase(host, db::kAccountDatabase);
  Database& db = *accounts;
  // An empty login table gets its own 503 page, so a fresh install is not taken for a wrong
  // password; value_or("0") treats a missing result as no accounts.
  if (db.scalarText("SELECT count(*) FROM login").value_or("0") == "0") {
    return ErrorPage(site, 503, "No accounts yet",
                     "The account database holds no accounts yet. Create the demo data with \"omserver init-db "
                     "--demo\", or an account on the account page, and log in again.");
  }
  // The lookup, the issued login value and the player choice share this transaction and are
  // committed together; each early return below leaves before commit.
  Transaction transaction(db);
  Statement account = db.prepare("SELECT cid, status FROM login WHERE handle = ? AND password = ? AND state = 'A'");
  account.bind(1, handle).bind(2, password);
  // An unknown handle and a wrong password get the same message and are both marked as a failed
  // check.
  if (!account.step()) {
    HttpReply refused = LoginRefused(site, "That account name and password do not match an account.");
    refused.failedCheck = true;
    refused.account = "name \"" + handle + "\"";
    return refused;
  }
  int64_t cid = account.columnInt(0);
  std::string status = account.columnText(1);
  // Finishes the account statement before issue and LoginPlayer run their own statements on the
  // same connection.
  account.reset();
  // Status letters count in either case. Any letter other than A, P, S or D reads "is not active".
  // These refusals are not failed checks: the pair matched.
  if (status != "A" && status != "a") {
    std::string why = status == "P" || status == "p" ? "is waiting for its activation (the code is in the mail outbox)"
                      : status == "S" || status == "s" ? "is suspended"
                      : status == "D" || status == "d" ? "is marked for deletion"
                                                        : "is not active";
    return LoginRefused(site, "This account " + why + ".");
  }

  // The value is issued before the player is read, and both happen before commit, so a failure in
  // between commits neither.
  int32_t value = logins.issue(host, db, cid);
  std::optional<std::pair<int64_t, std::string>> player = LoginPlayer(db, cid);
  transaction.commit();

  // Only a page of this site: a link elsewhere would hand the visitor, just logged in, to a
  // page that looks like ours.
  std::string next = Value(form, "next");
  // A missing "next" or anything IsLocalPath refuses sends the visitor to /index.html.
  if (!http::IsLocalPath(next)) next = "/index.html";
  HttpReply reply;
  reply.status = 302;
  reply.summary = "login cid=" + std::to_string(cid);
  reply.renewBrowser = true;
  reply.headers.emplace_back("Location", next);
  // The site's cookie policy makes them HttpOnly and SameSite=Strict: scripts never need
  // the login, and a request another site started never carries it.
  auto cookie = [&](const std::string& cookieName, const std::string& text) {
    // Path=/ sends the cookies to every page of the site; CookieEncode encodes the value first.
    reply.headers.emplace_back("Set-Cookie", cookieName + "=" + CookieEncode(text, false) + "; Path=/");
  };
  cookie("OMV", std::to_string(value));
  cookie("OMI", std::to_string(cid));
  // With no active character, OMD carries kNoPlayerYet and CHAR an empty value, so the cookie set
  // is still complete.
  cookie("OMD", std::to_string(player ? player->first : int64_t{kNoPlayerYet}));
  cookie("CHAR", player ? player->second : std::string());
  return reply;
}

std::optional<HttpReply> OperatorRefusal(const Site& site, const http::OperatorAccess& access, const http::Request& request) {
  // Allowed gives nothing and the caller goes on with the page. Both 401 answers carry the
  // challenge, so the browser asks for the password again.
  switch (http::CheckOperator(access, request)) {
    case http::OperatorVerdict::Allowed:
      return std::nullopt;
    case http::OperatorVerdict::AskPassword: {
      HttpReply reply = ErrorPage(site, 401, "Operators only", "This page is for the site's operators: give the operator password.");
      reply.headers.emplace_back("WWW-Authenticate", std::string(http::kOperatorChallenge));
      reply.summary = "operator password asked";
      return reply;
    }
    case http::OperatorVerdict::WrongPassword: {
      HttpReply reply = ErrorPage(site, 401, "Operators only", "That is not the operator password. Nothing was changed.");
      reply.headers.emplace_back("WWW-Authenticate", std::string(http::kOperatorChallenge));
      reply.summary = "operator password wrong";
      return reply;
    }
    case http::OperatorVerdict::Refused:
      break;
  }
  // Refused breaks out of the switch to this 403.
  HttpReply reply = ErrorPage(site, 403, "Operators only",
                              "This page is for the site's operators, and answers only to their addresses. Nothing was changed.");
  reply.summary = "operator page refused";
  return reply;
}

HttpReply Logout(const Site& /*site*/, Host& host, const NameValues& cookies) {
  // The login value goes from the account database, so the old cookies no longer pass the
  // plug-ins' login check, whoever still holds them.
  std::optional<int32_t> cid = Int32(Value(cookies, "OMI"));
  // Both cookies must parse as 32-bit numbers before the database is touched; otherwise nothing is
  // revoked, yet the cookies are still cleared below.
  std::optional<int32_t> value = Int32(Value(cookies, "OMV"));
  bool revoked = false;
  if (cid && value) {
    Store::Lease accounts = db::OpenDatabase(host, db::kAccountDatabase);
    Statement revoke = accounts->prepare("DELETE FROM loginvalue WHERE cid = ? AND value = ?");
    revoke.bind(1, int64_t{*cid}).bind(2, int64_t{*value}).run();
    // changes() tells whether a row matched, so the log names the account only when a login was
    // really revoked.
    revoked = revoke.changes() > 0;
  }
  HttpReply reply;
  reply.status = 302;
  reply.summary = revoked ? "logout cid=" + std::to_string(*cid) : std::string("logout");
  reply.renewBrowser = true;
  reply.headers.emplace_back("Location", "/index.html");
  // An empty value with Max-Age=0 and the same Path=/ that Login used makes the browser drop each
  // of the four cookies.
  for (const char* name : {"OMV", "OMI", "OMD", "CHAR"}) {
    reply.headers.emplace_back("Set-Cookie", std::string(name) + "=; Path=/; Max-Age=0");
  }
  return reply;
}

std::string MailPanel(Host& host) {
  std::vector<services::StoredMail> mails = services::Mails(host);
  if (mails.empty()) return "<p class=\"notice\">No mail has been sent yet.</p>\n";
  // Highest id first.
  std::sort(mails.begin(), mails.end(), [](const auto& a, const auto& b) { return a.id > b.id; });
  std::string html;
  for (const services::StoredMail& mail : mails) {
    html += "<article class=\"mail\" id=\"mail-" + std::to_string(mail.id) + "\">\n";
    html += "<p><b>To:</b> <span class=\"to\">" + HtmlEscape(mail.to) + "</span><br><b>Subject:</b> <span class=\"subject\">" +
            HtmlEscape(mail.subject) + "</span>";
    // A failed mail shows its reason, or "refused" when none was recorded.
    if (mail.state == services::kMailFailed) {
      html += "<br><b>Not sent:</b> " + HtmlEscape(mail.reason.empty() ? std::string("refused") : mail.reason);
    } else {
      // Queued until a mail sender (serve --smtp) has delivered it; the last failed attempt says why it waits.
      html += "<br><b>State:</b> <span class=\"state\">" + HtmlEscape(mail.state) + "</span>";
      // The attempt note appears only for a queued mail that has been tried and has a recorded
      // reason.
      if (mail.state == services::kMailQueued && mail.attempts > 0 && !mail.reason.empty()) {
        html += " (attempt " + std::to_string(mail.attempts) + ": " + HtmlEscape(mail.reason) + ")";
      }
    }
    html += "</p>\n<pre class=\"body\">" + HtmlEscape(mail.body) + "</pre>\n";
    // Only links SiteLink accepts are shown, as paths of this site, escaped both in href and in
    // text.
    for (const std::string& link : MailLinks(mail.body)) {
      html += "<p>Link in this mail: <a class=\"mail-link\" href=\"" + HtmlEscape(link) + "\">" + HtmlEscape(link) + "</a></p>\n";
    }
    html += "</article>\n";
  }
  return html;
}

std::string ServersPanel(Host& host) {
  std::string html;
  std::vector<services::ServerConfig> servers = services::Servers(host);
  html += "<h2>Game servers</h2>\n";
  if (servers.empty()) {
    html += "<p class=\"notice\">The host knows no game server yet: add one below.</p>\n";
  } else {
    html += "<div class=\"scroll\"><table id=\"server-table\">\n<tr><th>rid</th><th>gsid</th><th>name</th><th>access</th>"
            "<th>fields</th><th>variables</th><th>free places</th><th>waiting line</th><th></th></tr>\n";
    for (const services::ServerConfig& server : servers) {
      std::string rid = std::to_string(server.rid);
      // A server without a "places" field shows 0 free places.
      auto places = server.fields.find("places");
      std::string vars;
      for (const auto& [name, value] : server.vars) vars += HtmlEscape(name) + "=" + HtmlEscape(value) + "<br>";
      std::string line;
      for (const services::QueueEntry& entry : services::QueueEntries(host, server.rid)) {
        // Only waiting and granted entries are listed; a position of 0 or less shows no "#n".
        if (entry.state != "waiting" && entry.state != "granted") continue;
        line += HtmlEscape(entry.ticket) + " " + HtmlEscape(entry.state) +
                (entry.position > 0 ? " #" + std::to_string(entry.position) : std::string()) + "<br>";
      }
      html += "<tr id=\"server-" + rid + "\"><td>" + rid + "</td><td>" + HtmlEscape(server.gsid) + "</td><td>" +
              HtmlEscape(server.name) + "</td><td>" + HtmlEscape(server.accessText) + "</td><td>" +
              HtmlEscape(FieldsText(server)) + "</td><td>" + vars + "</td><td class=\"places\">" +
              std::to_string(places == server.fields.end() ? 0 : places->second) + "</td><td class=\"line\">" +
              (line.empty() ? std::string("empty") : line) + "</td><td>" +
              "<form method=\"post\" action=\"/servers/admit\" id=\"admit-" + rid + "\">" + Hidden("rid", rid) +
              "<button type=\"submit\">Admit the first in line</button></form>" +
              "<form method=\"post\" action=\"/servers/places\" id=\"places-" + rid + "\">" + Hidden("rid", rid) +
              "<input type=\"number\" name=\"places\" value=\"1\" min=\"0\"> <button type=\"submit\">Set free places</button></form>" +
              "<form method=\"post\" action=\"/servers/remove\" id=\"remove-" + rid + "\">" + Hidden("rid", rid) +
              "<button type=\"submit\">Remove</button></form></td></tr>\n";
    }
    html += "</table></div>\n";
  }

  html += "<h2>Product records</h2>\n";
  // The map gives the product families in ascending pfid order.
  std::map<int32_t, std::vector<services::ProductFeature>> products = services::Products(host);
  if (products.empty()) {
    html += "<p class=\"notice\">No product records yet.</p>\n";
  } else {
    html += "<table id=\"product-table\"><tr><th>product family</th><th>entries (family:features)</th></tr>\n";
    for (const auto& [pfid, entries] : products) {
      std::string text;
      for (const services::ProductFeature& entry : entries) {
        text += (text.empty() ? "" : " ") + std::to_string(entry.pfid) + ":" + std::to_string(entry.features);
      }
      html += "<tr id=\"product-" + std::to_string(pfid) + "\"><td>" + std::to_string(pfid) + "</td><td>" + HtmlEscape(text) +
              "</td></tr>\n";
    }
    html += "</table>\n";
  }

  std::string fieldNames;
  // The field names come from the services, so the hint lists whatever they accept.
  for (const std::string& name : services::ServerFieldNames()) fieldNames += (fieldNames.empty() ? "" : ", ") + name;
  html += "<h2>Change</h2>\n<div class=\"grid\">\n";
  // The fields box starts with "queued=1 own=1 places=0" as a starting value to edit.
  html += "<form class=\"card\" method=\"post\" action=\"/servers/add\" id=\"server-add\"><h3>Add or replace a server</h3>" +
          Field("Record id (rid)", "rid", "", "number") + Field("Game server id", "gsid") + Field("Name", "name") +
          Field("Access text", "access") + Field("Fields (NAME=N ...)", "fields", "queued=1 own=1 places=0") +
          "<label><span>Variables (NAME=VALUE a line)</span> <textarea name=\"vars\" rows=\"3\" cols=\"24\"></textarea></label>"
          "<p class=\"hint\">Fields: " + HtmlEscape(fieldNames) + ".</p><button type=\"submit\">Save server</button></form>\n";
  html += "<form class=\"card\" method=\"post\" action=\"/servers/set\" id=\"server-set\"><h3>Change a field</h3>" +
          Field("Record id (rid)", "rid", "", "number") + Field("Field", "field") + Field("Value", "value") +
          "<p class=\"hint\">gsid, name, access or one of the fields.</p><button type=\"submit\">Change</button></form>\n";
  html += "<form class=\"card\" method=\"post\" action=\"/servers/var\" id=\"server-var\"><h3>Set a server variable</h3>" +
          Field("Record id (rid)", "rid", "", "number") + Field("Name", "name") + Field("Value", "value") +
          "<label><span>Remove it</span> <input type=\"checkbox\" name=\"remove\" value=\"1\"></label>"
          "<button type=\"submit\">Set variable</button></form>\n";
  html += "<form class=\"card\" method=\"post\" action=\"/servers/product\" id=\"product-set\"><h3>Set a product record</h3>" +
          Field("Product family", "pfid", "", "number") + Field("Entries (PFID:FEATURES ...)", "entries") +
          "<button type=\"submit\">Set product</button></form>\n";
  html += "</div>\n";
  return html;
}

HttpReply ServersAction(const Site& site, Host& host, const std::string& action, const NameValues& form) {
  std::string note;
  // Each action parses its whole form before calling a service, so a parse error throws before
  // anything is changed.
  try {
    if (action == "add") {
      services::ServerConfig server;
      server.rid = RequiredInt(form, "rid", "The record id");
      server.gsid = Trimmed(Value(form, "gsid"));
      server.name = Value(form, "name");
      server.accessText = Value(form, "access");
      for (const std::string& word : Words(Value(form, "fields"))) {
        size_t equals = word.find('=');
        // A word without '=' or with a value FieldNumber rejects throws. A name given twice keeps
        // its last value, since the map entry is overwritten.
        std::optional<int32_t> number =
            equals == std::string::npos ? std::nullopt : FieldNumber(word.substr(0, equals), word.substr(equals + 1));
        if (!number) throw std::invalid_argument("A field is written NAME=N (\"" + word + "\" is not).");
        server.fields[word.substr(0, equals)] = *number;
      }
      for (const std::string& line : Lines(Value(form, "vars"))) {
        size_t equals = line.find('=');
        // The split is at the first '=', so a value may itself hold '=' and may be empty; only an
        // empty name or a missing '=' is refused.
        if (equals == std::string::npos || equals == 0) {
          throw std::invalid_argument("A variable is written NAME=VALUE (\"" + line + "\" is not).");
        }
        server.vars.emplace_back(line.substr(0, equals), line.substr(equals + 1));
      }
      services::AddServer(host, server);
      note = "Server " + std::to_string(server.rid) + " saved.";
    } else if (action == "set") {
      int32_t rid = RequiredInt(form, "rid", "The record id");
      std::string field = Trimmed(Value(form, "field"));
      std::string value = Value(form, "value");
      // Only the address fields are converted, to their plain number text; any other field's value
      // goes to SetServerField as typed.
      if (field == "address" || field == "baffle-address") {
        std::optional<int32_t> number = FieldNumber(field, value);
        if (!number) throw std::invalid_argument("The " + field + " is a number or A.B.C.D (\"" + value + "\" is neither).");
        value = std::to_string(*number);
      }
      services::SetServerField(host, rid, field, value);
      note = "Server " + std::to_string(rid) + ": " + field + " changed.";
    } else if (action == "var") {
      int32_t rid = RequiredInt(form, "rid", "The record id");
      std::string name = Trimmed(Value(form, "name"));
      if (name.empty()) throw std::invalid_argument("The variable needs a name.");
      // The checkbox counts as ticked for any non-empty value; a ticked box passes nullopt, which
      // asks for removal, and the value box is ignored.
      bool remove = !Value(form, "remove").empty();
      services::SetServerVar(host, rid, name, remove ? std::nullopt : std::optional<std::string>(Value(form, "value")));
      note = "Server " + std::to_string(rid) + ": variable " + name + (remove ? " removed." : " set.");
    } else if (action == "places") {
      int32_t rid = RequiredInt(form, "rid", "The record id");
      int32_t places = RequiredInt(form, "places", "The number of free places");
      services::SetFreePlaces(host, rid, places);
      note = "Server " + std::to_string(rid) + ": " + std::to_string(places) + " free places.";
    } else if (action == "admit") {
      int32_t rid = RequiredInt(form, "rid", "The record id");
      // AdmitHead gives the ticket it admitted, or nothing when no one waits; either way the
      // answer is a redirect with a note.
      std::optional<std::string> ticket = services::AdmitHead(host, rid);
      note = ticket ? "Server " + std::to_string(rid) + ": " + *ticket + " may join at its next poll."
                    : "Server " + std::to_string(rid) + ": nobody is waiting.";
    } else if (action == "remove") {
      int32_t rid = RequiredInt(form, "rid", "The record id");
      // A rid that names no server is not an error: the redirect's note says so.
      note = services::RemoveServer(host, rid) ? "Server " + std::to_string(rid) + " removed."
                                               : "There is no server " + std::to_string(rid) + ".";
    } else if (action == "product") {
      int32_t pfid = RequiredInt(form, "pfid", "The product family");
      std::vector<services::ProductFeature> entries;
      for (const std::string& word : Words(Value(form, "entries"))) {
        // Each word must parse as PFID:FEATURES; an empty entries box reaches SetProduct with zero
        // entries.
        std::optional<services::ProductFeature> entry = services::ParseProductFeature(word);
        if (!entry) throw std::invalid_argument("An entry is written PFID:FEATURES (\"" + word + "\" is not).");
        entries.push_back(*entry);
      }
      services::SetProduct(host, pfid, entries);
      note = "Product family " + std::to_string(pfid) + ": " + std::to_string(entries.size()) + " entries.";
    } else {
      // An unknown action answers 404 before anything is read or changed.
      return ErrorPage(site, 404, "Not found", "The game servers page has no action \"" + action + "\".");
    }
  } catch (const std::logic_error& error) {  // invalid_argument, out_of_range: the form's fault
    HttpReply reply = ErrorPage(site, 400, "Not changed", Sentence(error.what()) + " Nothing was changed.");
    reply.summary = "servers " + action + " refused";
    return reply;
  }
  HttpReply reply;
  // 303 makes the browser fetch the servers page with GET, so reloading it does not post the form
  // again; the note is query-encoded into the Location.
  reply.status = 303;
  reply.summary = "servers " + action;
  reply.headers.emplace_back("Location", "/servers.html?note=" + QueryEncode(note));
  return reply;
}

}  // namespace omserver::site
