// A mail of the outbox as it goes to the mail server: its header built by the host alone,
// so nothing a plug-in hands SendMail can add a header or a recipient, and its body in
// quoted-printable, so every line is short, plain ASCII and ends in CR LF whatever the
// plug-in wrote (a lone line feed, a line of one dot, bytes beyond ASCII).
#ifndef OM_OMSERVER_MAIL_MESSAGE_H
#define OM_OMSERVER_MAIL_MESSAGE_H

#include <cstdint>
#include <string>
#include <string_view>

namespace omserver::mail {

struct OutgoingMail {
  std::string to, subject, body;  // as SendMail took them
};

// The message text, or why the mail cannot go (then the text is empty).
struct ComposedMail {
  std::string text;
  std::string fault;
};
// From, To, Subject, Date, Message-ID and the MIME headers, then the body. `from` is the
// site's sending address, `messageId` a unique text of the form "left@right", `date`
// seconds since 1970.
ComposedMail ComposeMail(const OutgoingMail& mail, const std::string& from, int64_t date, const std::string& messageId);

// The parts, each on its own because each can go wrong on its own.
// "utf-8" for text that is valid UTF-8 (plain ASCII included), else "iso-8859-1": the
// plug-ins' texts are bytes, most often ASCII.
std::string_view CharsetOf(std::string_view text);
// The body with every line end (CR LF, a lone CR or LF) made CR LF, in quoted-printable
// (RFC 2045): lines of at most 76 characters, "=" and bytes beyond ASCII as =XX.
std::string QuotedPrintable(std::string_view body);
// A Subject value: plain printable ASCII as it is; anything else (or a long one) as
// encoded words (RFC 2047) of whole characters on folded lines.
std::string SubjectValue(std::string_view subject);
// The Date header's value: "Tue, 02 Jan 2024 15:04:05 +0000".
std::string MailDate(int64_t seconds);

}  // namespace omserver::mail

#endif
