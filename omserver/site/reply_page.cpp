/*
 * Turns the result of one plug-in request into an HTTP reply and fills the placeholders of the
 * site's pages. MapReply looks only at the first reply call and, from the request kind and that
 * call, builds reply-variable lines with headers for a client caller, a 302 redirect, or a message
 * or relay page drawn by RenderPage. Every branch ends with the plug-in's cookies added.
 * RenderPage asks the optional extra function first and then answers the names it knows from
 * PageValues. Every target passes IsSafeTarget before it reaches a header, a refresh or a link.
 */
#include "site/reply_page.h"

#include <algorithm>

#include "http/http_text.h"
#include "core/parse.h"

namespace omserver::site {

// The HTTP texts the site's pages are made of.
using http::CookieEncode;
using http::HtmlEscape;
using http::IsSafeTarget;

namespace {

// A missing name and an empty value both give an empty string.
std::string Escaped(const NameValues& values, const std::string& name) {
  const std::string* value = FindValue(values, name);
  return value ? HtmlEscape(*value) : std::string();
}

// A missing, empty or refused target becomes empty, which every caller reads as no target at all.
std::string Target(const std::optional<std::string>& target) {
  if (!target || target->empty() || !IsSafeTarget(*target)) return {};
  return *target;
}

// One Set-Cookie header per cookie the plug-in set, in the result's order, each with Path=/ and
// its name and value passed through CookieEncode.
void AddCookies(HttpReply& reply, const RequestResult& result) {
  for (const auto& [name, value] : result.cookies) {
    reply.headers.emplace_back("Set-Cookie", CookieEncode(name, true) + "=" + CookieEncode(value, false) + "; Path=/");
  }
}

// The base's message text is looked up only for a nonzero code; the word "RELAY" picks relay.html,
// any other word picks msgbase.html, both from the call's msgbase.
HttpReply MessagePage(const Site& site, const std::string& plugin, const RequestSpec& incoming, const RequestResult& result,
                      const ReplyCall& call) {
  MessageValues message;
  message.word = call.word.value_or("");
  message.code = call.code;
  if (call.code != 0) message.message = site.message(call.code);
  message.text = call.text.value_or("");
  message.target = Target(call.target);
  message.delay = call.delay;
  message.plugin = plugin;
  bool relay = message.word == "RELAY";

  // The page sees the cookies as they are after this reply, so a cookie set by this very request
  // already shows in {{cookie:NAME}} and {{login}}.
  PageValues values{result.replyVars, result.body, CookiesAfter(incoming, result), incoming.query, message};
  HttpReply reply;
  reply.body = RenderPage(site, site.templateFor(call.msgbase, relay ? "relay.html" : "msgbase.html"), values);
  // For example, the word OK with code 5 gives the summary "OK 5", and no word with code 0 gives
  // "(no word)".
  reply.summary = message.word.empty() ? "(no word)" : message.word;
  if (call.code != 0) reply.summary += " " + std::to_string(call.code);
  // An interim page must come back fresh every time it is shown.
  reply.headers.emplace_back("Cache-Control", "no-store");
  return reply;
}

}  // namespace

// Starts from the cookies the browser sent and applies each cookie the reply set with SetValue, in
// order, so the reply's value of a name is the one kept.
NameValues CookiesAfter(const RequestSpec& incoming, const RequestResult& result) {
  NameValues cookies = incoming.cookies;
  for (const auto& [name, value] : result.cookies) SetValue(cookies, name, value);
  return cookies;
}

// Names go out as they are; only values are escaped. The backslash is doubled so that a reader can
// tell a written "\n" from a line break: a value with a backslash followed by n comes out with
// three characters, and a value with a line break comes out with two.
std::string ReplyVarLines(const NameValues& values) {
  std::string out;
  for (const auto& [name, value] : values) {
    out += name;
    out += '=';
    for (char c : value) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else {
        out += c;
      }
    }
    out += '\n';
  }
  return out;
}

std::string RenderPage(const Site& site, const std::string& page, const PageValues& values, const PlaceholderFn* extra) {
  // Without a message, every message placeholder reads from this default, so word, text and target
  // render empty and delay renders 0.
  const MessageValues empty;
  const MessageValues& message = values.message ? *values.message : empty;
  return site.render(page, [&](const std::string& name, const std::string& argument) -> std::optional<std::string> {
    // The extra function is asked first, so it can take over any of the names below.
    if (extra != nullptr) {
      if (auto value = (*extra)(name, argument)) return value;
    }
    if (name == "replyvar") return Escaped(values.replyVars, argument);
    if (name == "cookie") return Escaped(values.cookies, argument);
    if (name == "query") return Escaped(values.query, argument);
    if (name == "body") return values.body;
    // Reads the OMI and CHAR cookies; OMI=ab with CHAR empty gives "account ab, no player
    // selected".
    if (name == "login") {
      const std::string* account = FindValue(values.cookies, "OMI");
      if (account == nullptr || account->empty()) return std::string("not logged in");
      const std::string* player = FindValue(values.cookies, "CHAR");
      return "account " + HtmlEscape(*account) +
             (player && !player->empty() ? ", player " + HtmlEscape(*player) : std::string(", no player selected"));
    }
    if (name == "replyvars") {
      if (values.replyVars.empty()) return std::string();
      std::string list = "<dl class=\"replyvars\">";
      for (const auto& [key, value] : values.replyVars) list += "<dt>" + HtmlEscape(key) + "</dt><dd>" + HtmlEscape(value) + "</dd>";
      return list + "</dl>";
    }
    if (name == "word") return HtmlEscape(message.word);
    if (name == "wordclass") {
      std::string lower;
      // Only ASCII capitals are lowered, so "RELAY" becomes "relay".
      for (char c : message.word) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      return HtmlEscape(lower);
    }
    if (name == "code") return message.code != 0 ? std::to_string(message.code) : std::string();
    if (name == "message") return HtmlEscape(message.message);
    // The plug-in's text goes in unescaped; only the fallback from the placeholder's argument is
    // escaped.
    if (name == "text") return message.text.empty() ? HtmlEscape(argument) : message.text;
    if (name == "target") return HtmlEscape(message.target);
    // A delay of -1, meaning "wait for the reader", shows as 0.
    if (name == "delay") return std::to_string(std::max(message.delay, 0));
    if (name == "plugin") return HtmlEscape(message.plugin);
    if (name == "refresh") {
      if (message.target.empty() || message.delay < 0) return std::string();
      // The meta refresh is written only with a target and a delay of 0 or more, and its delay is
      // capped: 7200 becomes 3600.
      int32_t delay = std::min<int32_t>(message.delay, 3600);
      return "<meta http-equiv=\"refresh\" content=\"" + std::to_string(delay) + ";url=" + HtmlEscape(message.target) + "\">";
    }
    if (name == "link") {
      if (message.target.empty()) return std::string("<a href=\"/\">Back to the start page</a>");
      return "<a class=\"continue\" href=\"" + HtmlEscape(message.target) + "\">" +
             (argument.empty() ? std::string("Continue") : HtmlEscape(argument)) + "</a>";
    }
    // Any other name gets no value here and is left to site.render.
    return std::nullopt;
  });
}

HttpReply ErrorPage(const Site& site, int status, const std::string& title, const std::string& text) {
  MessageValues message;
  message.word = title;
  message.message = text;
  PageValues values;
  values.message = message;
  HttpReply reply;
  reply.status = status;
  reply.body = RenderPage(site, site.templateFor(std::nullopt, "error.html"), values);
  reply.summary = title;
  return reply;
}

HttpReply MapReply(const Site& site, const std::string& plugin, const RequestSpec& incoming, const RequestResult& result) {
  HttpReply reply;
  // A request whose plug-in sent no reply gets a 500 page, and its log summary is shortened to "no
  // reply".
  if (result.replies.empty()) {
    reply = ErrorPage(site, 500, "No reply", "The page " + plugin + " ended without sending a reply.");
    reply.summary = "no reply";
  } else if (incoming.kind == 2) {
    // A client caller reads the reply variables; how the page ended travels in headers.
    const ReplyCall& call = result.replies.front();
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = ReplyVarLines(result.replyVars);
    reply.summary = call.word.value_or("(no word)");
    if (call.code != 0) reply.summary += " " + std::to_string(call.code);
    reply.headers.emplace_back("X-Orbitmere-Reply", call.word.value_or(""));
    if (call.code != 0) reply.headers.emplace_back("X-Orbitmere-Code", std::to_string(call.code));
    // A Redirect call's target comes from its url and any other call's from its target; a delay
    // header goes out only for a Respond call with a delay of 0 or more.
    std::string target = Target(call.call == "Redirect" ? call.url : call.target);
    if (!target.empty()) reply.headers.emplace_back("X-Orbitmere-Target", target);
    if (call.call == "Respond" && call.delay >= 0) reply.headers.emplace_back("X-Orbitmere-Delay", std::to_string(call.delay));
  } else if (result.replies.front().call == "Redirect") {
    const ReplyCall& call = result.replies.front();
    std::string target = Target(call.url);
    if (target.empty()) {
      reply = ErrorPage(site, 502, "No address",
                        "The page " + plugin + " sent the browser on, but to no address it may lead to (\"" +
                            call.url.value_or("") + "\").");
    } else {
      reply.status = 302;
      reply.headers.emplace_back("Location", target);
      // The body's link serves a browser that does not follow the Location header.
      reply.body = "<!DOCTYPE html>\n<p><a href=\"" + HtmlEscape(target) + "\">Continue</a></p>\n";
    }
    reply.summary = call.word.value_or("(no word)");
  } else {
    reply = MessagePage(site, plugin, incoming, result, result.replies.front());
  }
  // Cookies are added on every branch, the 500 and 502 pages included.
  AddCookies(reply, result);
  return reply;
}

}  // namespace omserver::site
