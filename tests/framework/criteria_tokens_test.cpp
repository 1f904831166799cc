// The tokens of the statistics-criteria texts: where a token ends under each grammar's
// delimiters, and what counts of a run longer than a token holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "criteria_tokens.h"

namespace {

constexpr char kRequest[] = "[:],=";  // OMCharacter's request texts
constexpr char kLimits[] = "[]&,";    // a game server's limits in OMJoin

TEST(CriteriaTokens, ATokenEndsAtABlankAtADelimiterOfItsGrammarOrAtTheEnd) {
  // rest is what the reader returns: the text from the character that ended the token onward.
  struct Case {
    const char* text;
    const char* delimiters;
    const char* token;
    const char* rest;
  } cases[] = {
      {"kills, deaths", kRequest, "kills", ", deaths"},
      {"gx:x1]", kRequest, "gx", ":x1]"},
      {"kills=5", kRequest, "kills", "=5"},
      {"kills=5", kLimits, "kills=5", ""},
      {"rank[5", kLimits, "rank", "[5"},
      {"a&b", kRequest, "a&b", ""},
      {"a&b", kLimits, "a", "&b"},
      {"x\ty", kLimits, "x", "\ty"},
      {"x\ry", kLimits, "x", "\ry"},
      {"x\vy", kLimits, "x\vy", ""},
      {"]k", kRequest, "", "]k"},
      {" k", kRequest, "", " k"},
      {"", kRequest, "", ""},
      {"K\xE9 1", kLimits, "K\xE9", " 1"},
  };
  for (const Case& c : cases) {
    char token[om::CriteriaTokenSize];
    // Filling the buffer with 'x' first makes a token left without its terminator, or stale text,
    // fail EXPECT_STREQ.
    std::memset(token, 'x', sizeof token);
    const char* rest = om::ReadCriteriaToken(c.text, c.delimiters, token);
    EXPECT_STREQ(token, c.token) << "text \"" << c.text << "\" under \"" << c.delimiters << "\"";
    EXPECT_STREQ(rest, c.rest) << "text \"" << c.text << "\" under \"" << c.delimiters << "\"";
  }
}

TEST(CriteriaTokens, OnlyTheFirst511CharactersCountAndTheRestOfTheRunIsPassedOver) {
  char token[om::CriteriaTokenSize];
  // 600 characters with no delimiter: the token keeps 511 of them and the returned rest points at
  // ",next", so the other 89 are skipped instead of starting a second token.
  const std::string longRun = std::string(600, 'k') + ",next";
  EXPECT_STREQ(om::ReadCriteriaToken(longRun.c_str(), kRequest, token), ",next");
  EXPECT_EQ(std::string(token), std::string(511, 'k'));

  // A run of exactly 511 loses nothing and stops at the bracket.
  const std::string exact = std::string(511, 'r') + "]";
  EXPECT_STREQ(om::ReadCriteriaToken(exact.c_str(), kLimits, token), "]");
  EXPECT_EQ(std::string(token), std::string(511, 'r'));
}

TEST(CriteriaTokens, BlanksAreTheFiveOfTheGrammarOnly) {
  // The five blanks are space, tab, newline, form feed and carriage return.
  EXPECT_STREQ(om::SkipCriteriaBlanks(" \t\n\f\rkills"), "kills");
  EXPECT_STREQ(om::SkipCriteriaBlanks("\vkills"), "\vkills") << "a vertical tab is part of a token";
  // A text of only blanks returns the end of the string.
  EXPECT_STREQ(om::SkipCriteriaBlanks("   "), "");
}

}  // namespace
