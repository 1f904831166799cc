// The message the mail sender writes and the mail server's settings: what a plug-in hands
// SendMail never becomes a header or a recipient, every line of the body is short ASCII
// ending CR LF, and the login stays in a file of its owner's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "mail/message.h"
#include "mail/sender.h"
#include "mail/smtp.h"
#include "test_support.h"

namespace omserver::mail {
namespace {

// The header of a composed message as lines, without their line ends.
std::vector<std::string> HeaderLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos && end != at; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

TEST(ComposeMailTest, TheHostWritesEveryHeaderAndTheBodyFollowsAsQuotedPrintable) {
  ComposedMail mail = ComposeMail({"bruno@example.com", "Your activation code", "Code \"424242\".\r\nThanks!\r\n"},
                                  "site@orbitmere.example", 1700000000, "abc@orbitmere.example");
  ASSERT_EQ(mail.fault, "");
  const std::vector<std::string> expected = {
      "From: site@orbitmere.example",
      "To: bruno@example.com",
      "Subject: Your activation code",
      "Date: Tue, 14 Nov 2023 22:13:20 +0000",
      "Message-ID: <abc@orbitmere.example>",
      "Auto-Submitted: auto-generated",
      "MIME-Version: 1.0",
      "Content-Type: text/plain; charset=utf-8",
      "Content-Transfer-Encoding: quoted-printable",
  };
  EXPECT_EQ(HeaderLines(mail.text), expected) << mail.text;
  const size_t body = mail.text.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(mail.text.substr(body + 4), "Code \"424242\".\r\nThanks!\r\n");
}

// Each refused pair is refused by SendMail too (the same check), and by the sender for a
// mail that reached the outbox another way.
TEST(ComposeMailTest, AnAddressOrSubjectThatCouldAddAHeaderOrARecipientIsRefused) {
  struct Case {
    const char* name;
    std::string to, subject;
  };
  const Case refused[] = {
      {"CR LF and a header in the address", "fox@example.com\r\nBcc: spy@example.net", "Hi"},
      {"a lone LF in the address", "fox@example.com\nBcc: spy@example.net", "Hi"},
      {"CR LF and a header in the subject", "fox@example.com", "Hi\r\nBcc: spy@example.net"},
      {"a lone CR in the subject", "fox@example.com", "Hi\rBcc: spy@example.net"},
      {"a vertical tab in the subject", "fox@example.com", "Hi\vthere"},
      {"an escape in the subject", "fox@example.com", "Hi\x1b[2J"},
      {"a control character in the address", "fox\x01@example.com", "Hi"},
      {"a second recipient", "fox@example.com, spy@example.net", "Hi"},
      {"a second recipient in brackets", "fox@example.com>spy@example.net", "Hi"},
      {"a blank", "fox @example.com", "Hi"},
      {"a byte beyond ASCII", "f\xc3\xb6x@example.com", "Hi"},
      {"no domain", "fox@", "Hi"},
      {"two at signs", "fox@spy@example.net", "Hi"},
      {"a long address", std::string(250, 'a') + "@example.com", "Hi"},
      {"no address", "", "Hi"},
  };
  for (const Case& c : refused) {
    ComposedMail mail = ComposeMail({c.to, c.subject, "body"}, "site@orbitmere.example", 0, "x@y");
    EXPECT_NE(mail.fault, "") << c.name;
    EXPECT_EQ(mail.text, "") << c.name;
  }
  // What the plug-ins send goes as it is.
  for (const char* to : {"N@orbitmere.example", "a$(ActivationCode)@orbitmere.example", "first.last+tag@mail.example.org"}) {
    EXPECT_EQ(ComposeMail({to, "Welcome to Orbitmere \"fox\"!", "b"}, "s@o.example", 0, "x@y").fault, "") << to;
  }
}

TEST(ComposeMailTest, TheBodyBecomesShortAsciiLinesEndingCrLf) {
  struct Case {
    const char* name;
    std::string body, quoted;
  };
  const std::string a75(75, 'a');
  const Case cases[] = {
      {"CR LF lines", "one\r\ntwo", "one\r\ntwo\r\n"},
      {"lone LF and CR become CR LF", "one\ntwo\rthree", "one\r\ntwo\r\nthree\r\n"},
      {"an empty line is kept", "one\r\n\r\ntwo\r\n", "one\r\n\r\ntwo\r\n"},
      {"a line of one dot", "one\r\n.\r\ntwo", "one\r\n=2E\r\ntwo\r\n"},
      {"a dot beginning a line", "..x\n.", "=2E.x\r\n=2E\r\n"},
      {"equals sign", "a=b", "a=3Db\r\n"},
      {"a blank ending a line", "end \r\nx\t", "end=20\r\nx=09\r\n"},
      {"bytes beyond ASCII", "gr\xc3\xbc\xc3\x9f", "gr=C3=BC=C3=9F\r\n"},
      {"a long line is broken softly", a75 + "bcd", a75 + "=\r\nbcd\r\n"},
      {"a dot after a soft break", a75 + ".b", a75 + "=\r\n=2Eb\r\n"},
      {"an escape never splits", std::string(74, 'a') + "\xff", std::string(74, 'a') + "=\r\n=FF\r\n"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuotedPrintable(c.body), c.quoted) << c.name;
}

TEST(ComposeMailTest, CharsetAndSubjectFollowTheText) {
  struct Charset {
    std::string text;
    const char* charset;
  };
  const Charset charsets[] = {
      {"plain", "utf-8"},          {"gr\xc3\xbc\xc3\x9f", "utf-8"}, {"gr\xfc\xdf", "iso-8859-1"},
      {"\xc0\x80", "iso-8859-1"},  {"\xed\xa0\x80", "iso-8859-1"},  {"cut \xc3", "iso-8859-1"},
      {"\xf4\x90\x80\x80", "iso-8859-1"},
  };
  for (const Charset& c : charsets) EXPECT_EQ(CharsetOf(c.text), c.charset) << c.text;

  EXPECT_EQ(SubjectValue("Welcome to Orbitmere \"fox\"!"), "Welcome to Orbitmere \"fox\"!");
  EXPECT_EQ(SubjectValue("gr\xc3\xbc\xc3\x9f"), "=?utf-8?B?Z3LDvMOf?=");
  EXPECT_EQ(SubjectValue("gr\xfc\xdf"), "=?iso-8859-1?B?Z3L83w==?=");
  // A long subject: encoded words of at most 75 characters on folded lines.
  std::string value = SubjectValue(std::string(2000, 'x'));
  size_t at = 0, words = 0;
  for (size_t end; at <= value.size(); at = end + 3, ++words) {
    end = std::min(value.find("\r\n ", at), value.size());
    std::string word = value.substr(at, end - at);
    EXPECT_LE(word.size(), 75u) << word;
    EXPECT_EQ(word.rfind("=?utf-8?B?", 0), 0u) << word;
  }
  EXPECT_GT(words, 40u);
}

TEST(SmtpSettingsTest, TheUrlNamesAMailServerAndNoLogin) {
  SmtpServer plain = ParseSmtpUrl("smtp://mail.example.com:587");
  EXPECT_EQ(plain.host, "mail.example.com");
  EXPECT_FALSE(plain.implicitTls);
  EXPECT_TRUE(ParseSmtpUrl("smtps://mail.example.com").implicitTls);
  EXPECT_EQ(ParseSmtpUrl("smtp://[::1]:2525").host, "[::1]");

  struct Refused {
    const char* url;
    const char* says;
  };
  const Refused refused[] = {
      {"http://mail.example.com", "smtp://"},
      {"mail.example.com:25", "URL such as"},
      {"smtp://", "URL such as"},
      {"smtp://user:hunter2@mail.example.com", "--smtp-credentials"},
      {"smtp://user@mail.example.com", "--smtp-credentials"},
      {"smtp://mail.example.com/?x=1", "no query"},
  };
  for (const Refused& r : refused) {
    try {
      ParseSmtpUrl(r.url);
      ADD_FAILURE() << r.url << " was taken";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(r.says), std::string::npos) << r.url << ": " << error.what();
      EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos) << "a password is never repeated";
    }
  }
}

TEST(SmtpSettingsTest, TheLoginComesFromAFileOfItsOwnersAndNeverCrossesANetworkInTheClear) {
  omtest::TempDir dir;
  const std::filesystem::path file = dir.path() / "smtp-login";
  auto write = [&](const std::string& text, mode_t mode) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    chmod(file.c_str(), mode);
  };
  auto refusal = [&](const std::string& text, mode_t mode) -> std::string {
    write(text, mode);
    SmtpServer server = ParseSmtpUrl("smtp://mail.example.com");
    try {
      ReadCredentials(file, server);
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "";
  };

  SmtpServer server = ParseSmtpUrl("smtp://mail.example.com:587");
  write("site-mailer\r\npass: with blanks \r\n", 0600);
  ReadCredentials(file, server);
  EXPECT_EQ(server.user, "site-mailer");
  EXPECT_EQ(server.password, "pass: with blanks ");
  EXPECT_EQ(refusal("site-mailer\nsecret-pw\n", 0640), "") << "the service's group may read it";

  for (mode_t open : {0644, 0604, 0660, 0602}) {
    std::string said = refusal("site-mailer\nsecret-pw\n", open);
    EXPECT_NE(said.find("chmod 600"), std::string::npos) << std::oct << open << ": " << said;
    EXPECT_EQ(said.find("secret-pw"), std::string::npos);
  }
  EXPECT_NE(refusal("\nsecret-pw\n", 0600).find("no user"), std::string::npos);
  EXPECT_NE(refusal("", 0600).find("no user"), std::string::npos);
  EXPECT_NE(refusal(std::string(5000, 'x'), 0600).find("longer"), std::string::npos);
  std::filesystem::remove(file);
  SmtpServer missing = ParseSmtpUrl("smtp://mail.example.com");
  EXPECT_THROW(ReadCredentials(file, missing), std::runtime_error);

  // STARTTLS is required for a login to another machine; smtps is TLS from the start.
  struct Tls {
    const char* url;
    bool login, required;
  };
  const Tls tls[] = {
      {"smtp://mail.example.com:587", true, true},  {"smtp://mail.example.com:587", false, false},
      {"smtps://mail.example.com", true, false},    {"smtp://127.0.0.1:25", true, false},
      {"smtp://localhost:25", true, false},
  };
  for (const Tls& t : tls) {
    SmtpServer s = ParseSmtpUrl(t.url);
    if (t.login) s.user = "u";
    EXPECT_EQ(s.tlsRequired(), t.required) << t.url << (t.login ? " with a login" : "");
  }
}

TEST(SmtpSettingsTest, RetriesWaitTwiceAsLongEachTimeUpToAnHour) {
  SenderOptions options;
  const std::pair<int64_t, int64_t> delays[] = {{1, 15},   {2, 30},   {3, 60},   {8, 1920},
                                                {9, 3600}, {10, 3600}, {1000000, 3600}};
  for (auto [attempt, delay] : delays) EXPECT_EQ(RetryDelay(options, attempt), delay) << "attempt " << attempt;
}

}  // namespace
}  // namespace omserver::mail
