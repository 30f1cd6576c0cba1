// Comparison, search and erase.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "KQFixedString.h"
#include "StringOverBuffer.h"

namespace fixedstringtest {
namespace {

using namespace std::string_literals;

constexpr unsigned int npos = KQFixedStringBase::npos;

struct CompareCase {
  std::string text;
  const char* other;
  int ordered;
  int folded;
};

TEST(FixedStringCompare, OrderedAndCaseInsensitiveResults) {
  const std::vector<CompareCase> cases = {
      {"abc", "abd", -1, -1},
      {"abc", "abb", 1, 1},
      {"abc", "abc", 0, 0},
      {"abc", "ab", 1, 'c'},
      {"abc", "abcd", -1, -'d'},
      {"abc", "ABD", 1, -1},
      {"Hello", "hELLO", -1, 0},
      {"\xE4", "z", 1, 0xE4 - 'z'},
      {"z", "\xFF", -1, 'z' - 0xFF},
      {"", "", 0, 0},
      {"", "a", -1, -97},
      {"a", "", 1, 97},
      {"_", "A", 1, -2},
      {"\x5B", "a", -1, -6},
      {"`", "z", -1, '`' - 'z'},
      {"\xC4", "\xE4", -1, 0xC4 - 0xE4},
      {"a\0b"s, "a", 0, 0},
      {"a\0b"s, "a\0c", 0, 0},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\" against \"" + c.other + "\"");
    StringOverBuffer b(8, c.text);
    EXPECT_EQ(b.str.compare(c.other), c.ordered);
    EXPECT_EQ(b.str.case_insensitive_compare(c.other), c.folded);

    StringOverBuffer other(8, c.other);
    EXPECT_EQ(b.str.compare(other.str), c.ordered);
    EXPECT_EQ(b.str.case_insensitive_compare(other.str), c.folded);
  }
}

TEST(FixedStringCompare, NullStringGivesOneAndWritesNothing) {
  StringOverBuffer b(8, "abc");
  b.str[3] = 'x';
  EXPECT_EQ(b.str.compare(static_cast<const char*>(nullptr)), 1);
  EXPECT_EQ(b.str.case_insensitive_compare(static_cast<const char*>(nullptr)), 1);
  EXPECT_EQ(b.bytes[3], 'x');
}

TEST(FixedStringCompare, BothTerminatorsAreRewrittenBeforeReading) {
  StringOverBuffer left(8, "ab");
  StringOverBuffer right(8, "ab");
  left.str[2] = 'x';
  right.str[2] = 'y';
  const KQFixedStringBase& l = left.str;
  EXPECT_EQ(l.compare(right.str), 0);
  EXPECT_EQ(left.bytes[2], '\0');
  EXPECT_EQ(right.bytes[2], '\0');

  left.str[2] = 'x';
  right.str[2] = 'y';
  EXPECT_EQ(l.case_insensitive_compare(right.str), 0);
  EXPECT_EQ(left.bytes[2], '\0');
  EXPECT_EQ(right.bytes[2], '\0');

  left.str[2] = 'x';
  EXPECT_EQ(l.compare("ab"), 0);
  left.str[2] = 'x';
  EXPECT_EQ(l.case_insensitive_compare("AB"), 0);
}

TEST(FixedStringFind, CharactersAndSubstrings) {
  struct Case {
    std::string text;
    std::function<unsigned int(const KQFixedStringBase&)> find;
    unsigned int expected;
  };
  const std::vector<Case> cases = {
      {"abcb", [](const KQFixedStringBase& s) { return s.find('b'); }, 1},
      {"abcb", [](const KQFixedStringBase& s) { return s.find('z'); }, npos},
      {"abcb", [](const KQFixedStringBase& s) { return s.find('\0'); }, npos},
      {"a\0b"s, [](const KQFixedStringBase& s) { return s.find('\0'); }, 1},
      {"a\0b"s, [](const KQFixedStringBase& s) { return s.find('b'); }, 2},
      {"a\xE4"s, [](const KQFixedStringBase& s) { return s.find('\xE4'); }, 1},
      {"", [](const KQFixedStringBase& s) { return s.find('\0'); }, npos},
      {"abcb", [](const KQFixedStringBase& s) { return s.find("cb"); }, 2},
      {"abcb", [](const KQFixedStringBase& s) { return s.find("b"); }, 1},
      {"abcb", [](const KQFixedStringBase& s) { return s.find("abcb"); }, 0},
      {"abcb", [](const KQFixedStringBase& s) { return s.find("abcbx"); }, npos},
      {"abcb", [](const KQFixedStringBase& s) { return s.find("bd"); }, npos},
      {"abcb", [](const KQFixedStringBase& s) { return s.find(""); }, npos},
      {"", [](const KQFixedStringBase& s) { return s.find(""); }, npos},
      {"", [](const KQFixedStringBase& s) { return s.find("a"); }, npos},
      {"aab", [](const KQFixedStringBase& s) { return s.find("ab"); }, 1},
      {"a\0b"s, [](const KQFixedStringBase& s) { return s.find("b"); }, 2},
      {"ab\0ab"s, [](const KQFixedStringBase& s) { return s.find("b"); }, 1},
      {"a\0bc"s, [](const KQFixedStringBase& s) { return s.find("bc"); }, 2},
      {"abc", [](const KQFixedStringBase& s) { return s.find(static_cast<const char*>(nullptr)); }, npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\", expected " + std::to_string(c.expected));
    StringOverBuffer b(8, c.text);
    EXPECT_EQ(c.find(b.str), c.expected);
  }
}

// One table for the four character-set searches.
enum class SetSearch { kFirstOf, kLastOf, kFirstNotOf, kLastNotOf };

struct SetSearchCase {
  SetSearch search;
  std::string text;
  const char* set;
  unsigned int pos;
  unsigned int expected;
};

unsigned int run(const KQFixedStringBase& s, const SetSearchCase& c) {
  switch (c.search) {
    case SetSearch::kFirstOf:
      return s.find_first_of(c.set, c.pos);
    case SetSearch::kLastOf:
      return s.find_last_of(c.set, c.pos);
    case SetSearch::kFirstNotOf:
      return s.find_first_not_of(c.set, c.pos);
    case SetSearch::kLastNotOf:
      return s.find_last_not_of(c.set, c.pos);
  }
  return 0;
}

TEST(FixedStringSetSearch, FindsMembersAndNonMembers) {
  using enum SetSearch;
  const std::vector<SetSearchCase> cases = {
      {kFirstOf, "abcb", "xb", 0, 1},
      {kFirstOf, "abcb", "xb", 2, 3},
      {kFirstOf, "abcb", "xb", 3, 3},
      {kFirstOf, "abcb", "xb", 4, npos},
      {kFirstOf, "abcb", "xb", npos, npos},
      {kFirstOf, "abcb", "", 0, npos},
      {kFirstOf, "abcb", "bb", 0, 1},
      {kFirstOf, "a\0b"s, "b", 0, npos},
      {kFirstOf, "a\0b"s, "b", 2, 2},
      {kFirstOf, "a\xE4"s, "\xE4", 0, 1},
      {kFirstOf, "", "a", 0, npos},

      {kLastOf, "abcb", "b", 0, 3},
      {kLastOf, "abcb", "b", 3, 3},
      {kLastOf, "abcb", "a", 1, npos},
      {kLastOf, "abcb", "b", 4, npos},
      {kLastOf, "abcb", "b", 9, npos},
      {kLastOf, "b\0b"s, "b", 0, 0},
      {kLastOf, "b\0b"s, "b", 1, npos},
      {kLastOf, "b\0b"s, "b", 2, 2},
      {kLastOf, "abca", "b", 2, npos},
      {kLastOf, "abcb", "", 0, npos},

      {kFirstNotOf, "  x ", " ", 0, 2},
      {kFirstNotOf, "   ", " ", 0, npos},
      {kFirstNotOf, " \0 "s, " ", 0, 1},
      {kFirstNotOf, "abc", "", 1, 1},
      {kFirstNotOf, "abc", "abc", 0, npos},
      {kFirstNotOf, "abc", "", 3, npos},
      {kFirstNotOf, "\xE4\xE4z"s, "\xE4", 0, 2},

      {kLastNotOf, "a b ", " ", 0, 2},
      {kLastNotOf, "a b ", " ", 3, npos},
      {kLastNotOf, "a b ", " ", 4, npos},
      {kLastNotOf, "   ", " ", 0, npos},
      {kLastNotOf, "a\0 "s, " ", 0, 1},
      {kLastNotOf, "a\0b"s, " ", 0, 2},
      {kLastNotOf, "abc", "", 0, 2},
  };
  for (const SetSearchCase& c : cases) {
    SCOPED_TRACE("search " + std::to_string(static_cast<int>(c.search)) + " in \"" + c.text + "\" for \"" + c.set +
                 "\" from " + std::to_string(c.pos));
    StringOverBuffer b(8, c.text);
    EXPECT_EQ(run(b.str, c), c.expected);
  }
}

TEST(FixedStringSetSearch, ScansStopAtTheLengthWhenTheTerminatorIsOverwritten) {
  StringOverBuffer b(8, "aa");
  b.str[2] = 'b';
  b.str[3] = '\0';
  EXPECT_EQ(b.str.find_first_of("b", 0), npos);
  EXPECT_EQ(b.str.find_last_of("b", 0), npos);
  EXPECT_EQ(b.str.find_first_not_of("a", 0), npos);
  EXPECT_EQ(b.str.find_last_not_of("a", 0), npos);
  EXPECT_EQ(b.str.find('b'), npos);
  EXPECT_EQ(b.str.find("ab"), npos);
}

TEST(FixedStringSetSearch, NullSetIsEmpty) {
  StringOverBuffer b(8, "abc");
  EXPECT_EQ(b.str.find_first_of(nullptr, 0), npos);
  EXPECT_EQ(b.str.find_last_of(nullptr, 0), npos);
  EXPECT_EQ(b.str.find_first_not_of(nullptr, 1), 1u);
  EXPECT_EQ(b.str.find_last_not_of(nullptr, 0), 2u);
  EXPECT_EQ(b.str.find_first_not_of(nullptr, 3), npos);
}

TEST(FixedStringErase, RemovesARangeAndMovesTheRestDown) {
  struct Case {
    std::string text;
    unsigned int pos;
    unsigned int count;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"abcd", 1, 2, "ad"},  {"abcd", 2, npos, "ab"},   {"abcd", 0, npos, ""},     {"abcd", 3, 1, "abc"},
      {"abcd", 1, 100, "a"}, {"a\0cd"s, 0, 1, "\0cd"s}, {"ab\0d"s, 1, 1, "a\0d"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " erase " + std::to_string(c.pos) + ", " + std::to_string(c.count));
    StringOverBuffer b(8, c.text);
    b.str.erase(c.pos, c.count);
    EXPECT_EQ(b.text(), c.expected);
    EXPECT_TRUE(b.terminated());
  }
}

TEST(FixedStringErase, NothingToRemoveWritesNothing) {
  const std::pair<unsigned int, unsigned int> cases[] = {{4, 1}, {9, 1}, {npos, npos}, {0, 0}, {2, 0}};
  for (auto [pos, count] : cases) {
    SCOPED_TRACE(std::to_string(pos) + ", " + std::to_string(count));
    StringOverBuffer b(8, "abcd");
    b.str[4] = 'x';
    b.str.erase(pos, count);
    EXPECT_EQ(b.str.size(), 4u);
    EXPECT_EQ(b.bytes[4], 'x');
  }
}

TEST(FixedStringErase, AllOfAndAllNotOfASet) {
  struct Case {
    std::string text;
    const char* set;
    bool members;  // erase_all_of when true, erase_all_not_of otherwise
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a-b--c", "-", true, "abc"},
      {"a-\0-b"s, "-", true, "a\0-b"s},
      {"---", "-", true, ""},
      {"abc", "", true, "abc"},
      {"abc", nullptr, true, "abc"},
      {"a1b2", "0123456789", false, "12"},
      {std::string{'1', '\0', '2'}, "0123456789", false, "12"},
      {"a-\0-b"s, "-", false, "--"},
      {"abc", "", false, ""},
      {"abc", nullptr, false, ""},
      {"", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + (c.members ? " erase_all_of " : " erase_all_not_of ") + (c.set ? c.set : "(null)"));
    StringOverBuffer b(8, c.text);
    if (c.members) {
      b.str.erase_all_of(c.set);
    } else {
      b.str.erase_all_not_of(c.set);
    }
    EXPECT_EQ(b.text(), c.expected);
    EXPECT_TRUE(b.terminated());
    EXPECT_TRUE(b.beyond_storage_untouched());
  }
}

TEST(FixedStringErase, AllOfWritesNothingWhenNothingIsRemoved) {
  StringOverBuffer b(8, "abc");
  b.str[3] = 'x';
  b.str.erase_all_of("z");
  b.str.erase_all_not_of("abc");
  EXPECT_EQ(b.bytes[3], 'x');
}

}  // namespace
}  // namespace fixedstringtest
