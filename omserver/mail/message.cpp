#include "mail/message.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "services/admin.h"

namespace omserver::mail {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The longest line a quoted-printable body holds before its "=" of a soft break.
constexpr size_t kQuotedLine = 75;
// The longest Subject kept as it is: its header line stays far below SMTP's 998.
constexpr size_t kPlainSubject = 900;
// The bytes of text in one encoded word: its base64 and the charset's frame stay within 75.
constexpr size_t kWordBytes = 39;

bool PlainAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64[(group >> 18) & 63];
    out += kBase64[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kBase64[group & 63] : '=';
  }
  return out;
}

// A byte of a body line in quoted-printable: as it is when it is printable ASCII that
// needs no escape where it stands, else =XX. A blank at the end of a line would be lost by
// the way, a dot at the start of one could be read as the end of the mail.
std::string QuotedByte(unsigned char c, bool lineStart, bool lineEnd) {
  bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnd);
  if (lineStart && c == '.') literal = false;
  if (literal) return std::string(1, static_cast<char>(c));
  return {'=', kHex[c >> 4], kHex[c & 15]};
}

void AppendQuotedLine(std::string& out, std::string_view line) {
  size_t length = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    std::string piece = QuotedByte(c, length == 0, last);
    if (length + piece.size() > kQuotedLine) {
      out += "=\r\n";
      length = 0;
      piece = QuotedByte(c, true, last);
    }
    out += piece;
    length += piece.size();
  }
  out += "\r\n";
}

// The length of a UTF-8 sequence that starts with this byte; 0 for a byte that cannot start one.
size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

}  // namespace

std::string_view CharsetOf(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t length = Utf8Length(lead);
    if (length == 0 || i + length > text.size()) return "iso-8859-1";
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return "iso-8859-1";
    }
    const unsigned char second = length > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are not UTF-8.
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) || (lead == 0xf0 && second < 0x90) ||
        (lead == 0xf4 && second > 0x8f)) {
      return "iso-8859-1";
    }
    i += length;
  }
  return "utf-8";
}

std::string QuotedPrintable(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / 8 + 2);
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      AppendQuotedLine(out, body.substr(start));
      break;
    }
    AppendQuotedLine(out, body.substr(start, end - start));
    start = end + (body.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return out;
}

std::string SubjectValue(std::string_view subject) {
  if (PlainAscii(subject) && subject.size() <= kPlainSubject) return std::string(subject);
  const std::string_view charset = CharsetOf(subject);
  const bool utf8 = charset == "utf-8";
  std::string value;
  for (size_t start = 0; start < subject.size();) {
    size_t end = std::min(subject.size(), start + kWordBytes);
    // A word ends between characters: never inside a UTF-8 sequence.
    while (utf8 && end < subject.size() && end > start + 1 && (static_cast<unsigned char>(subject[end]) & 0xc0) == 0x80) --end;
    if (!value.empty()) value += "\r\n ";
    value += "=?" + std::string(charset) + "?B?" + Base64(subject.substr(start, end - start)) + "?=";
    start = end;
  }
  return value;
}

std::string MailDate(int64_t seconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[40];
  snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[parts.tm_wday % 7], parts.tm_mday,
           kMonths[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

ComposedMail ComposeMail(const OutgoingMail& mail, const std::string& from, int64_t date, const std::string& messageId) {
  // The same refusal SendMail answers with: a mail queued by an earlier version, or put in
  // the outbox another way, is held to it too.
  std::string fault = services::MailFault(mail.to, mail.subject);
  if (!fault.empty()) return {"", fault};
  ComposedMail composed;
  std::string& text = composed.text;
  text.reserve(mail.body.size() + mail.body.size() / 8 + 512);
  text += "From: " + from + "\r\n";
  text += "To: " + mail.to + "\r\n";
  text += "Subject: " + SubjectValue(mail.subject) + "\r\n";
  text += "Date: " + MailDate(date) + "\r\n";
  text += "Message-ID: <" + messageId + ">\r\n";
  // A mail the site's servers write: no vacation notice should answer it.
  text += "Auto-Submitted: auto-generated\r\n";
  text += "MIME-Version: 1.0\r\n";
  text += "Content-Type: text/plain; charset=" + std::string(CharsetOf(mail.body)) + "\r\n";
  text += "Content-Transfer-Encoding: quoted-printable\r\n";
  text += "\r\n";
  text += QuotedPrintable(mail.body);
  return composed;
}

}  // namespace omserver::mail
