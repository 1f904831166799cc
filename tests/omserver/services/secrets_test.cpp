// The host's secrets (session ids, waiting-line tickets, join tickets, host keys, landing
// keys) can be neither predicted nor counted: each is 128 bits of the operating system's
// random source and nothing else. The prediction is the attack an earlier id format fell to:
// the Mersenne Twister's state recovered from 312 (or 624) outputs predicts all later ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/host.h"
#include "site/browser_id.h"
#include "slot_request.h"
#include "test_support.h"

namespace {

// The Mersenne Twister of std::mt19937 (32-bit) and std::mt19937_64, as its parameters.
template <typename Word>
struct Twister;
template <>
struct Twister<uint32_t> {
  static constexpr size_t n = 624, m = 397;
  static constexpr uint32_t a = 0x9908B0DFu, lower = 0x7FFFFFFFu;
  static constexpr int u = 11, s = 7, t = 15, l = 18;
  static constexpr uint32_t d = 0xFFFFFFFFu, b = 0x9D2C5680u, c = 0xEFC60000u;
};
template <>
struct Twister<uint64_t> {
  static constexpr size_t n = 312, m = 156;
  static constexpr uint64_t a = 0xB5026F5AA96619E9ull, lower = 0x7FFFFFFFull;
  static constexpr int u = 29, s = 17, t = 37, l = 43;
  static constexpr uint64_t d = 0x5555555555555555ull, b = 0x71D67FFFEDA60000ull, c = 0xFFF7EEE000000000ull;
};

// Predicts a Mersenne Twister's next outputs from n consecutive ones: each output is one word
// of the state, tempered; untempered, the n words are the state, and the generator's own
// recurrence gives every word after them.
template <typename Word>
class Predictor {
  using P = Twister<Word>;
  static constexpr int kBits = 8 * sizeof(Word);

 public:
  explicit Predictor(const Word* outputs) {
    for (size_t i = 0; i < P::n; ++i) state_.push_back(Untemper(outputs[i]));
  }
  Word next() {
    const size_t k = state_.size();
    Word joined = (state_[k - P::n] & ~P::lower) | (state_[k - P::n + 1] & P::lower);
    Word word = state_[k - P::n + P::m] ^ (joined >> 1) ^ ((joined & 1) != 0 ? P::a : 0);
    state_.push_back(word);
    return Temper(word);
  }
  // How many of the outputs after the first n it predicts.
  static size_t Hits(const std::vector<Word>& outputs, size_t tries) {
    if (outputs.size() < P::n + tries) return 0;
    Predictor predictor(outputs.data());
    size_t hits = 0;
    for (size_t i = 0; i < tries; ++i) hits += predictor.next() == outputs[P::n + i];
    return hits;
  }

 private:
  static Word Temper(Word y) {
    y ^= (y >> P::u) & P::d;
    y ^= (y << P::s) & P::b;
    y ^= (y << P::t) & P::c;
    return y ^ (y >> P::l);
  }
  // Each step y ^= (y >> k) & mask is undone by applying it again until every bit is known.
  static Word UndoRight(Word y, int shift, Word mask) {
    Word x = y;
    for (int i = 0; i * shift < kBits; ++i) x = y ^ ((x >> shift) & mask);
    return x;
  }
  static Word UndoLeft(Word y, int shift, Word mask) {
    Word x = y;
    for (int i = 0; i * shift < kBits; ++i) x = y ^ ((x << shift) & mask);
    return x;
  }
  static Word Untemper(Word y) {
    y = UndoRight(y, P::l, static_cast<Word>(~Word{0}));
    y = UndoLeft(y, P::t, P::c);
    y = UndoLeft(y, P::s, P::b);
    return UndoRight(y, P::u, P::d);
  }
  std::vector<Word> state_;
};

constexpr size_t kTries = 300;

TEST(SecretsTest, ThePredictorPredictsTheMersenneTwisterFromItsOutputs) {
  std::mt19937_64 wide(20240611);
  std::vector<uint64_t> wideOutputs(312 + kTries);
  for (uint64_t& output : wideOutputs) output = wide();
  EXPECT_EQ(Predictor<uint64_t>::Hits(wideOutputs, kTries), kTries);
  std::mt19937 narrow(7);
  narrow.discard(1000);  // any 624 consecutive outputs do, not only the first
  std::vector<uint32_t> narrowOutputs(624 + kTries);
  for (uint32_t& output : narrowOutputs) output = narrow();
  EXPECT_EQ(Predictor<uint32_t>::Hits(narrowOutputs, kTries), kTries);
}

uint64_t HexWord(const std::string& hex, size_t at, size_t digits) { return std::stoull(hex.substr(at, digits), nullptr, 16); }

uint64_t Reversed(uint64_t word, size_t bytes) {
  uint64_t out = 0;
  for (size_t i = 0; i < bytes; ++i) out = out << 8 | ((word >> (8 * i)) & 0xFF);
  return out;
}

// The best prediction of ids of 32 hexadecimal digits, read as the words of a generator
// every way one could have made them: two 64-bit words or four 32-bit words an id, in either
// byte order, or only the first or the second 64-bit word of each.
size_t BestPrediction(const std::vector<std::string>& ids) {
  size_t best = 0;
  for (bool swapped : {false, true}) {
    std::vector<uint64_t> all, first, second;
    std::vector<uint32_t> narrow;
    for (const std::string& digits : ids) {
      for (size_t word = 0; word < 2; ++word) {
        uint64_t value = HexWord(digits, 16 * word, 16);
        if (swapped) value = Reversed(value, 8);
        all.push_back(value);
        (word == 0 ? first : second).push_back(value);
      }
      for (size_t word = 0; word < 4; ++word) {
        uint64_t value = HexWord(digits, 8 * word, 8);
        narrow.push_back(static_cast<uint32_t>(swapped ? Reversed(value, 4) : value));
      }
    }
    for (size_t hits : {Predictor<uint64_t>::Hits(all, kTries), Predictor<uint64_t>::Hits(first, kTries),
                        Predictor<uint64_t>::Hits(second, kTries), Predictor<uint32_t>::Hits(narrow, kTries)}) {
      best = std::max(best, hits);
    }
  }
  return best;
}

TEST(SecretsTest, IdsMadeOfAMersenneTwistersOutputAreAllPredicted) {
  std::mt19937_64 wide(99);
  std::vector<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    const unsigned long long high = wide(), low = wide();
    char id[40];
    std::snprintf(id, sizeof id, "%016llx%016llx", high, low);
    ids.push_back(id);
  }
  EXPECT_EQ(BestPrediction(ids), kTries);
}

// 10,000 session ids, read every way, predict nothing.
TEST(SecretsTest, SessionIdsFailThePredictor) {
  omtest::TempDir data;
  omserver::Host host(data.path(), omtest::StoreSetting());
  std::vector<std::string> ids;
  for (int i = 0; i < 10000; ++i) {
    std::string id = host.newSessionId();
    ASSERT_EQ(id.size(), 33u);
    ids.push_back(id.substr(1));
  }
  EXPECT_EQ(BestPrediction(ids), 0u);
}

// Whether some run of hexadecimal digits of the secrets counts up from one to the next, as a
// serial number does (almost always +1); by chance that happens to one pair in 16 or fewer.
std::string CounterIn(const std::vector<std::string>& secrets) {
  const size_t length = secrets.front().size();
  for (size_t width = 1; width <= 8; ++width) {
    for (size_t at = 0; at + width <= length; ++at) {
      size_t counted = 0;
      for (size_t i = 1; i < secrets.size(); ++i) {
        uint64_t before = HexWord(secrets[i - 1], at, width), after = HexWord(secrets[i], at, width);
        counted += after == ((before + 1) & ((uint64_t{1} << (4 * width)) - 1));
      }
      if (counted * 4 > secrets.size()) return std::to_string(width) + " digits at " + std::to_string(at);
    }
  }
  return {};
}

TEST(SecretsTest, EverySecretOfTheHostIsOneHundredTwentyEightRandomBitsWithoutACounter) {
  omtest::TempDir data;
  omserver::Host host(data.path(), omtest::StoreSetting());
  omtest::SlotRequest request(host);
  HostApi* api = request.api();
  omserver::site::BrowserIds browsers(host);
  struct Kind {
    const char* name;
    const char* prefix;
    std::function<std::string()> make;
  };
  const std::vector<Kind> kinds = {
      {"session id", "S", [&] { return host.newSessionId(); }},
      {"waiting-line ticket", "Q",
       [&] {
         char ticket[512] = "";
         EXPECT_EQ(api->QueueEnter(api, ticket, sizeof ticket), 0);
         return std::string(ticket);
       }},
      {"join ticket", "JT",
       [&] {
         JoinTicketRequest record{};
         record.accountId = 1;
         EXPECT_EQ(api->QueryAccountRecord(api, &record), 0);
         return std::string(record.ticket);
       }},
      {"host key", "HK",
       [&] {
         auto record = std::make_unique<HostRecord>();
         std::memset(record.get(), 0, sizeof *record);
         EXPECT_EQ(api->RegisterHost(api, record.get()), 0);
         return std::string(record->hostKey);
       }},
      {"landing key", "", [&] { return browsers.issue().substr(0, 32); }},
  };
  for (const Kind& kind : kinds) {
    std::vector<std::string> secrets;
    std::set<std::string> distinct;
    for (int i = 0; i < 1000; ++i) {
      std::string secret = kind.make();
      ASSERT_EQ(secret.rfind(kind.prefix, 0), 0u) << kind.name << ": " << secret;
      secret = secret.substr(std::strlen(kind.prefix));
      ASSERT_EQ(secret.size(), 32u) << kind.name << ": 128 bits";
      ASSERT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << kind.name << ": " << secret;
      secrets.push_back(secret);
      distinct.insert(secret);
    }
    EXPECT_EQ(distinct.size(), secrets.size()) << kind.name;
    EXPECT_EQ(CounterIn(secrets), "") << kind.name << " counts";
  }
  // The check finds a serial number where there is one.
  std::vector<std::string> serial;
  for (int i = 0; i < 1000; ++i) {
    char text[40];
    std::snprintf(text, sizeof text, "%06d%026x", 4711 + i, i * 2654435761u);
    serial.push_back(text);
  }
  EXPECT_NE(CounterIn(serial), "");
}

}  // namespace
