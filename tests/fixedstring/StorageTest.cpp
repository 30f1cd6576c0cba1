// Construction, assignment, append, element access, resize, reverse and case.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KQFixedString.h"
#include "StringOverBuffer.h"

namespace fixedstringtest {
namespace {

using namespace std::string_literals;

TEST(FixedStringConstruction, AdoptsStorageAndWritesOnlyTheFirstByte) {
  StringOverBuffer b(8);
  EXPECT_EQ(b.str.size(), 0u);
  EXPECT_TRUE(b.str.empty());
  EXPECT_EQ(b.str.capacity(), 8u);
  EXPECT_EQ(b.str.max_size(), 8u);
  EXPECT_EQ(b.str.peek(), b.bytes.data());
  EXPECT_EQ(b.bytes[0], '\0');
  EXPECT_EQ(b.bytes[1], StringOverBuffer::kFill);
  EXPECT_EQ(KQFixedStringBase::npos, 4294967295u);
}

// Every way of storing text, each given a source of five characters.
struct StoreCase {
  const char* name;
  std::function<void(KQFixedStringBase&)> store;
  std::string full_text;
};

std::vector<StoreCase> store_cases() {
  static const char hello[] = "hello";
  return {
      {"operator=(const char*)", [](KQFixedStringBase& s) { s = hello; }, "hello"},
      {"assign(const char*)", [](KQFixedStringBase& s) { s.assign(hello); }, "hello"},
      {"assign counted", [](KQFixedStringBase& s) { s.assign(hello, 5u); }, "hello"},
      {"append(const char*)", [](KQFixedStringBase& s) { s.append(hello); }, "hello"},
      {"append range", [](KQFixedStringBase& s) { s.append(hello, hello + 5); }, "hello"},
      {"append counted", [](KQFixedStringBase& s) { s.append(hello, 5u); }, "hello"},
      {"append repeated", [](KQFixedStringBase& s) { s.append('x', 5u); }, "xxxxx"},
      {"operator=(char)", [](KQFixedStringBase& s) { s = 'q'; }, "q"},
      {"operator<<(const char*)", [](KQFixedStringBase& s) { s << hello; }, "hello"},
  };
}

TEST(FixedStringTruncation, StoresAtMostTheCapacityAndTerminates) {
  for (const StoreCase& c : store_cases()) {
    for (unsigned int capacity : {0u, 1u, 4u, 5u, 8u}) {
      SCOPED_TRACE(std::string(c.name) + ", capacity " + std::to_string(capacity));
      StringOverBuffer b(capacity);
      c.store(b.str);
      EXPECT_EQ(b.text(), c.full_text.substr(0, capacity));
      EXPECT_EQ(b.str.empty(), capacity == 0);
      EXPECT_TRUE(b.terminated());
      EXPECT_TRUE(b.beyond_storage_untouched());
    }
  }
}

TEST(FixedStringTruncation, CapacityFourKeepsFourCharactersAndTheTerminatorInTheLastByte) {
  KQFixedString<4> s;
  s.assign("hello");
  EXPECT_EQ(s.size(), 4u);
  EXPECT_STREQ(s.c_str(), "hell");
  EXPECT_EQ(s[4], '\0');
  s.append('x', 3u);
  EXPECT_STREQ(s.c_str(), "hell");
}

TEST(FixedStringTruncation, FullTextReadsNoSourceAndRewritesTheTerminator) {
  StringOverBuffer b(4, "abcd");
  b.str[4] = 'x';
  b.str.append(nullptr, 3u);  // would fault if it read its source
  EXPECT_EQ(b.text(), "abcd");
  EXPECT_EQ(b.bytes[4], '\0');
}

TEST(FixedStringAppend, ContinuesAfterTheExistingText) {
  StringOverBuffer b(8, "ab");
  b.str.append("cd");
  b.str.append("efgh", 2u);
  b.str.append('!', 2u);
  const char zz[] = "zz";
  b.str.append(zz, zz + 1);
  EXPECT_EQ(b.text(), "abcdef!!");
}

TEST(FixedStringAppend, EmptyAndReversedRangesStoreNothingButTerminate) {
  const char source[] = "abc";
  StringOverBuffer b(8, "xy");
  b.str[2] = '#';
  b.str.append(source + 2, source);
  EXPECT_EQ(b.text(), "xy");
  EXPECT_TRUE(b.terminated());
  b.str[2] = '#';
  b.str.append(nullptr, 0u);
  EXPECT_TRUE(b.terminated());
}

TEST(FixedStringEmbeddedNul, CountedFormsKeepNulsWhichEndTheCString) {
  StringOverBuffer b(8);
  b.str.append("ab\0cd", 5u);
  EXPECT_EQ(b.str.size(), 5u);
  EXPECT_STREQ(b.str.c_str(), "ab");
  EXPECT_EQ(b.text(), "ab\0cd"s);

  b.str.append('\0', 2u);
  EXPECT_EQ(b.text(), "ab\0cd\0\0"s);

  const char range[] = "x\0y";
  b.str.assign(range, 3u);
  b.str.append(range, range + 3);
  EXPECT_EQ(b.text(), "x\0yx\0y"s);
}

TEST(FixedStringEmbeddedNul, AssigningTheNulCharacterGivesLengthOne) {
  StringOverBuffer b(1, "a");
  b.str = '\0';
  EXPECT_EQ(b.str.size(), 1u);
  EXPECT_FALSE(b.str.empty());
  EXPECT_TRUE(b.beyond_storage_untouched());
}

TEST(FixedStringNullPointer, AppendLeavesEverythingAssignEmpties) {
  StringOverBuffer b(8, "ab");
  b.str[2] = 'x';
  b.str.append(static_cast<const char*>(nullptr));
  EXPECT_EQ(b.text(), "ab");
  EXPECT_EQ(b.bytes[2], 'x') << "a null append must not rewrite the terminator";

  b.str.assign(nullptr);
  EXPECT_TRUE(b.str.empty());
  EXPECT_EQ(b.bytes[0], '\0');

  b.str = "ab";
  b.str = static_cast<const char*>(nullptr);
  EXPECT_TRUE(b.str.empty());
}

TEST(FixedStringAssignment, CopiesTheOtherTextUpToItsFirstNulAfterTerminatingIt) {
  StringOverBuffer source(8, "abcdef");
  source.str[6] = 'x';  // the source's terminator has been overwritten
  StringOverBuffer target(4, "zz");
  KQFixedStringBase& base = target.str;
  base = source.str;
  EXPECT_EQ(source.bytes[6], '\0');
  EXPECT_EQ(target.text(), "abcd");
  EXPECT_TRUE(target.terminated());
  EXPECT_TRUE(target.beyond_storage_untouched());

  StringOverBuffer with_nul(8, "ab\0cd"s);
  base = with_nul.str;
  EXPECT_EQ(target.text(), "ab");
}

TEST(FixedStringAssignment, SelfAssignmentWritesNothing) {
  StringOverBuffer b(8, "abc");
  b.str[3] = 'x';
  KQFixedStringBase& base = b.str;
  const KQFixedStringBase& same = b.str;
  base = same;
  EXPECT_EQ(b.str.size(), 3u);
  EXPECT_EQ(b.bytes[3], 'x');
}

TEST(FixedStringSelfAppend, OwnCStringRepeatsTheTextUpToTheCapacity) {
  StringOverBuffer b(5, "ab");
  b.str.append(b.str.c_str());
  EXPECT_EQ(b.text(), "ababa");

  StringOverBuffer counted(7, "abc");
  counted.str.append(counted.str.peek(), 4u);
  EXPECT_EQ(counted.text(), "abcabca");
}

TEST(FixedStringElementAccess, IndexIsClampedToTheCapacity) {
  StringOverBuffer b(4, "ab");
  EXPECT_EQ(b.str[0], 'a');
  EXPECT_EQ(b.str[2], '\0');
  EXPECT_EQ(b.str[3], StringOverBuffer::kFill) << "stale byte after the terminator";
  EXPECT_EQ(&b.str[9], &b.bytes[4]);
  EXPECT_EQ(&b.str[4294967295u], &b.bytes[4]);
  const KQFixedStringBase& view = b.str;
  EXPECT_EQ(view[9], StringOverBuffer::kFill);

  b.str = "abcd";
  EXPECT_EQ(view[9], '\0');

  StringOverBuffer none(0, "abc");
  EXPECT_EQ(&none.str[0], &none.bytes[0]);
  EXPECT_EQ(&none.str[7], &none.bytes[0]);
  EXPECT_EQ(none.str[7], '\0');
}

TEST(FixedStringElementAccess, CStringRestoresAnOverwrittenTerminator) {
  StringOverBuffer b(8, "ab");
  b.str[b.str.size()] = 'x';
  EXPECT_EQ(b.bytes[2], 'x');
  EXPECT_STREQ(b.str.c_str(), "ab");
  EXPECT_EQ(b.str.size(), 2u);
}

TEST(FixedStringResize, ExposesTheOldTerminatorAndStaleBytes) {
  StringOverBuffer b(8, "hello");
  b.str = "ab";
  EXPECT_EQ(b.str.resize(5), 5u);
  EXPECT_EQ(b.text(), "ab\0lo"s);
  EXPECT_STREQ(b.str.c_str(), "ab");
  EXPECT_TRUE(b.terminated());

  EXPECT_EQ(b.str.resize(20), 8u);
  EXPECT_EQ(b.text(), "ab\0lo\0##"s);
  EXPECT_EQ(b.bytes[8], '\0');
  EXPECT_TRUE(b.beyond_storage_untouched());

  EXPECT_EQ(b.str.resize(1), 1u);
  EXPECT_EQ(b.text(), "a");
  EXPECT_EQ(b.bytes[1], '\0');

  StringOverBuffer none(0);
  EXPECT_EQ(none.str.resize(10), 0u);
}

TEST(FixedStringClear, EmptiesAndTerminatesAtTheFirstByteOnly) {
  StringOverBuffer b(8, "abc");
  b.str.clear();
  EXPECT_TRUE(b.str.empty());
  EXPECT_EQ(b.bytes[0], '\0');
  EXPECT_EQ(b.bytes[1], 'b');
}

TEST(FixedStringReverse, ReversesTheTextInPlace) {
  struct Case {
    std::string text;
    std::string reversed;
  };
  for (const Case& c : std::vector<Case>{{"", ""}, {"a", "a"}, {"abc", "cba"}, {"abcd", "dcba"}, {"a\0b"s, "b\0a"s}}) {
    SCOPED_TRACE(c.text);
    StringOverBuffer b(8, c.text);
    b.str.reverse();
    EXPECT_EQ(b.text(), c.reversed);
    EXPECT_TRUE(b.terminated());
  }
}

TEST(FixedStringReverse, RangeFormWorksOnAnyBytesAndLeavesTheObject) {
  StringOverBuffer b(8, "xy");
  char bytes[] = "12345";
  b.str.reverse(bytes + 1, bytes + 4);
  EXPECT_STREQ(bytes, "14325");
  b.str.reverse(bytes + 4, bytes + 1);
  EXPECT_STREQ(bytes, "14325");
  EXPECT_EQ(b.text(), "xy");
}

TEST(FixedStringCase, OnlyAsciiLettersChange) {
  StringOverBuffer upper(8, "a{\xE4z@[`\0"s);
  upper.str.to_upper();
  EXPECT_EQ(upper.text(), "A{\xE4Z@[`\0"s);

  StringOverBuffer lower(8, "A@[Z\xC4\x80{"s);
  lower.str.to_lower();
  EXPECT_EQ(lower.text(), "a@[z\xC4\x80{"s);
  EXPECT_TRUE(lower.terminated());
}

TEST(FixedStringTemplate, DefaultConstructionOverInlineStorage) {
  KQFixedString<4> s;
  EXPECT_EQ(s.capacity(), 4u);
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.c_str()[0], '\0');
  // The storage follows the base members, which keeps the exported layout.
  EXPECT_EQ(sizeof(KQFixedStringBase), 2 * sizeof(char*) + sizeof(unsigned int));
  EXPECT_EQ(s.peek(), reinterpret_cast<char*>(&s) + sizeof(KQFixedStringBase));
}

TEST(FixedStringTemplate, CopyConstructionCopiesTheTextUpToItsFirstNul) {
  KQFixedString<4> full;
  full.assign("abcd");
  const KQFixedString<4> copy(full);
  EXPECT_NE(copy.c_str(), full.c_str());
  EXPECT_STREQ(copy.c_str(), "abcd");
  EXPECT_EQ(copy.size(), 4u);

  KQFixedString<4> with_nul;
  with_nul.assign("a\0c", 3u);
  with_nul[3] = 'x';  // the source's terminator has been overwritten
  const KQFixedString<4> cut(with_nul);
  EXPECT_STREQ(cut.c_str(), "a");
  EXPECT_EQ(cut.size(), 1u);
  EXPECT_EQ(with_nul[3], '\0');
}

TEST(FixedStringTemplate, AssignmentCopiesTheWholeStorage) {
  KQFixedString<4> u;
  u[4] = 'd';
  u.assign("a\0c", 3u);  // storage: a NUL c NUL d
  KQFixedString<4> t;
  t.assign("zz");
  t = u;
  EXPECT_EQ(t.size(), 1u) << "the length is that of the text up to the first NUL";
  for (unsigned int i = 0; i <= 4; ++i) {
    EXPECT_EQ(t[i], u[i]) << "index " << i;
  }
  EXPECT_EQ(t[1], '\0');
  EXPECT_EQ(t[4], 'd');

  KQFixedString<4>& same = t;
  t = same;
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t[2], 'c');
}

}  // namespace
}  // namespace fixedstringtest
