// Who a request is from and where it may lead: address ranges of the command line, the
// client a trusted proxy names in X-Forwarded-For, who may use the operator pages, and the
// paths a login may lead to afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "http/client_address.h"
#include "http/http_text.h"
#include "http/operator_access.h"
#include "test_support.h"

namespace omserver::http {
namespace {

TEST(ClientAddressTest, RangesHoldTheAddressesTheirPrefixCoversAndNothingElse) {
  struct Case {
    const char* range;
    const char* address;
    bool inside;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.255.1.2", true},          {"10.0.0.0/8", "11.0.0.1", false},
      {"10.1.2.3/8", "10.9.9.9", true},            {"192.168.1.0/25", "192.168.1.127", true},
      {"192.168.1.0/25", "192.168.1.128", false},  {"127.0.0.1", "::ffff:127.0.0.1", true},
      {"::ffff:127.0.0.1", "127.0.0.1", true},     {"127.0.0.1", "127.0.0.2", false},
      {"0.0.0.0/0", "203.0.113.9", true},          {"0.0.0.0/0", "::1", false},
      {"::1", "::1", true},                        {"::1", "::2", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true}, {"2001:db8::/32", "2001:db9::1", false},
  };
  for (const Case& test : cases) {
    std::optional<AddressRange> range = ParseAddressRange(test.range);
    std::optional<IpBytes> address = ParseIp(test.address);
    ASSERT_TRUE(range && address) << test.range << " " << test.address;
    EXPECT_EQ(range->contains(*address), test.inside) << test.range << " " << test.address;
  }
  // Rejected: an empty text, prefixes out of range, empty, signed or hex prefixes, a leading zero
  // in an octet, leading space, a zone index, a port, a host name and a three-part address.
  for (const char* wrong : {"", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/+8", "10.0.0.0/0x8", "::1/129", "host.example",
                            "10.0.0", "010.0.0.1", " 10.0.0.1", "fe80::1%eth0", "1.2.3.4:80"}) {
    EXPECT_FALSE(ParseAddressRange(wrong)) << "\"" << wrong << "\"";
  }
  EXPECT_EQ(IpText(*ParseIp("::ffff:10.0.0.7")), "10.0.0.7") << "a mapped client is shown as IPv4";
  // LimitKey keys IPv6 by its /64, so two addresses differing only past the first 64 bits share a
  // key, while IPv4 keys each address on its own.
  EXPECT_EQ(LimitKey(*ParseIp("2001:db8:1:2:aaaa::1")), LimitKey(*ParseIp("2001:db8:1:2:bbbb::9")))
      << "one /64 counts as one client";
  EXPECT_NE(LimitKey(*ParseIp("10.0.0.1")), LimitKey(*ParseIp("10.0.0.2")));
}

TEST(ClientAddressTest, TheClientIsTheLastForwardedAddressThatIsNotATrustedProxy) {
  const std::vector<AddressRange> trusted = {*ParseAddressRange("127.0.0.1"), *ParseAddressRange("10.0.0.0/8")};
  struct Case {
    const char* name;
    std::vector<std::string_view> fields;
    const char* client;  // nullptr: none, the peer stands for the client
  };
  const Case cases[] = {
      {"one address", {"203.0.113.9"}, "203.0.113.9"},
      {"what the client wrote itself is passed over", {"1.1.1.1, 203.0.113.9"}, "203.0.113.9"},
      {"a chain of trusted proxies is walked back", {"203.0.113.9, 10.1.1.1, 10.2.2.2"}, "203.0.113.9"},
      {"fields read as one list", {"198.51.100.1", "203.0.113.9, 10.1.1.1"}, "203.0.113.9"},
      {"garbage left of the client is never read", {"<script>, 203.0.113.9"}, "203.0.113.9"},
      {"ports dropped", {"[2001:db8::7]:443, 203.0.113.9:5555"}, "203.0.113.9"},
      {"IPv6 with its port", {"[2001:db8::7]:443"}, "2001:db8::7"},
      {"IPv6 bare", {"2001:db8::7"}, "2001:db8::7"},
      {"every entry trusted: the leftmost", {"10.9.9.9, 127.0.0.1"}, "10.9.9.9"},
      {"empty elements skipped", {" , 203.0.113.9 ,"}, "203.0.113.9"},
      {"no field", {}, nullptr},
      {"an empty field", {""}, nullptr},
      {"the entry to be read is no address", {"203.0.113.9, unknown"}, nullptr},
  };
  for (const Case& test : cases) {
    std::optional<IpBytes> client = ForwardedClient(test.fields, trusted);
    if (test.client == nullptr) {
      // IpText of a default IpBytes is used only to print something when a client was wrongly
      // found.
      EXPECT_FALSE(client) << test.name << ": " << IpText(client.value_or(IpBytes{}));
    } else {
      ASSERT_TRUE(client) << test.name;
      EXPECT_EQ(IpText(*client), test.client) << test.name;
    }
  }
}

TEST(ClientAddressTest, OperatorPagesAnswerTheirAddressesAndElsewhereOnlyThePasswordOverHttps) {
  OperatorAccess withPassword;
  withPassword.password = "correct horse battery";
  const OperatorAccess loopbackOnly;
  const std::string right = "Basic " + std::string("b3A6Y29ycmVjdCBob3JzZSBiYXR0ZXJ5");  // op:correct horse battery
  const std::string wrong = "Basic " + std::string("b3A6Y29ycmVjdCBob3JzZQ==");          // op:correct horse
  struct Case {
    const char* name;
    const OperatorAccess* access;
    const char* client;
    bool secure;
    std::string authorization;
    OperatorVerdict verdict;
  };
  // Loopback is allowed without a password. Any other address needs a set password, sent over
  // HTTPS. Missing credentials ask for the password, while a wrong, longer or non-Basic one is
  // WrongPassword. An empty client address is refused.
  const Case cases[] = {
      {"IPv4 loopback", &loopbackOnly, "127.0.0.1", false, "", OperatorVerdict::Allowed},
      {"IPv6 loopback", &loopbackOnly, "::1", false, "", OperatorVerdict::Allowed},
      {"another address", &loopbackOnly, "127.0.0.2", false, "", OperatorVerdict::Refused},
      {"no password set, even over HTTPS", &loopbackOnly, "203.0.113.9", true, right, OperatorVerdict::Refused},
      {"the password over plain HTTP", &withPassword, "203.0.113.9", false, right, OperatorVerdict::Refused},
      {"over HTTPS without credentials", &withPassword, "203.0.113.9", true, "", OperatorVerdict::AskPassword},
      {"over HTTPS, a wrong password", &withPassword, "203.0.113.9", true, wrong, OperatorVerdict::WrongPassword},
      {"over HTTPS, the password and more", &withPassword, "203.0.113.9", true,
       "Basic " + std::string("b3S0P49ailLleZBum8IrKFLiNNJ2JRU4dJ=="), OperatorVerdict::WrongPassword},
      {"over HTTPS, not Basic", &withPassword, "203.0.113.9", true, "Bearer x", OperatorVerdict::WrongPassword},
      {"over HTTPS, the password", &withPassword, "203.0.113.9", true, right, OperatorVerdict::Allowed},
      {"no client address", &loopbackOnly, "", false, "", OperatorVerdict::Refused},
  };
  for (const Case& test : cases) {
    Request request;
    request.clientAddress = test.client;
    request.secure = test.secure;
    // An empty authorization in a case means the request carries no Authorization header at all.
    if (!test.authorization.empty()) request.headers.push_back({"Authorization", test.authorization});
    EXPECT_EQ(CheckOperator(*test.access, request), test.verdict) << test.name;
  }

  omtest::TempDir dir;
  // Only the first line is the password: its CRLF is dropped and the second line is ignored.
  std::ofstream(dir.path() / "good") << "correct horse battery\r\nignored second line\n";
  std::ofstream(dir.path() / "short") << "hunter2\n";
  EXPECT_EQ(ReadOperatorPassword((dir.path() / "good").string()), "correct horse battery");
  // A file whose password is too short makes ReadOperatorPassword throw instead of returning it.
  EXPECT_THROW(ReadOperatorPassword((dir.path() / "short").string()), std::runtime_error) << "too short to be exposed";
  EXPECT_THROW(ReadOperatorPassword((dir.path() / "missing").string()), std::runtime_error);
}

TEST(ClientAddressTest, ALoginLeadsOnlyToAPathOfThisSite) {
  for (const char* local : {"/", "/index.html", "/players.html?x=1#top", "/a/b%2F%2Fc"}) {
    EXPECT_TRUE(IsLocalPath(local)) << local;
  }
  // Refused: an empty path, an absolute URL, paths starting "//" or with a backslash in any spot,
  // a tab, newline or space after the first slash, a scheme, a relative path, and non-ASCII bytes.
  for (const char* elsewhere : {"", "https://other.example/", "//other.example/", "/\\other.example", "\\\\other.example",
                                "/\t/other.example", "/\n/other.example", "/ /x", "javascript:alert(1)", "index.html",
                                "/caf\xc3\xa9", "/x\\y"}) {
    EXPECT_FALSE(IsLocalPath(elsewhere)) << "\"" << elsewhere << "\"";
  }
}

}  // namespace
}  // namespace omserver::http
