// Who may use the operator pages (the game servers and their forms, the mail outbox: the
// pages that show every visitor's mail or change the host's configuration). They answer
// to the client addresses of --admin-from (the loopback addresses unless told otherwise),
// and to anyone else only with the operator password (--admin-password), sent by HTTP Basic
// over HTTPS: a trusted proxy that says the request came over HTTPS. Over plain HTTP the
// password is never asked for, so that a browser never sends it in the clear.
#ifndef OM_OMSERVER_HTTP_OPERATOR_ACCESS_H
#define OM_OMSERVER_HTTP_OPERATOR_ACCESS_H

#include <string>
#include <string_view>
#include <vector>

#include "http/client_address.h"
#include "http/server.h"

namespace omserver::http {

struct OperatorAccess {
  std::vector<AddressRange> from = LoopbackRanges();
  std::string password;  // empty: no password opens the pages

  // The shortest password taken: it can be tried from anywhere on the Internet.
  static constexpr size_t kShortestPassword = 12;
};

enum class OperatorVerdict {
  Allowed,         // from an operator address, or with the right password over HTTPS
  AskPassword,     // over HTTPS without credentials: 401 with a Basic challenge
  WrongPassword,   // over HTTPS with credentials that do not match
  Refused,         // not from an operator address, and no password set or not over HTTPS
};
OperatorVerdict CheckOperator(const OperatorAccess& access, const Request& request);

// The Basic challenge of a 401 for the operator pages.
inline constexpr std::string_view kOperatorChallenge = "Basic realm=\"Orbitmere operator pages\", charset=\"UTF-8\"";

// The password of a file: its first line, without the line end. Throws std::runtime_error
// when the file cannot be read, or the password is empty or shorter than kShortestPassword.
std::string ReadOperatorPassword(const std::string& file);

}  // namespace omserver::http

#endif
