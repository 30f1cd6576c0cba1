// Number formatting and the operator<< family.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KQFixedString.h"
#include "StringOverBuffer.h"

namespace fixedstringtest {
namespace {

using namespace std::string_literals;

struct AppendCase {
  const char* name;
  std::function<void(KQFixedStringBase&)> append;
  std::string expected;
};

void expect_appends(const std::vector<AppendCase>& cases, unsigned int capacity = 40, const std::string& prefix = "") {
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.name);
    StringOverBuffer b(capacity, prefix);
    c.append(b.str);
    EXPECT_EQ(b.text(), c.expected);
    EXPECT_TRUE(b.terminated());
    EXPECT_TRUE(b.beyond_storage_untouched());
  }
}

TEST(FixedStringIntegers, EachOverloadAppendsItsDecimalValue) {
  expect_appends({
      {"uint64 0", [](KQFixedStringBase& s) { s << 0ull; }, "0"},
      {"uint64 max", [](KQFixedStringBase& s) { s << 18446744073709551615ull; }, "18446744073709551615"},
      {"unsigned int 0", [](KQFixedStringBase& s) { s << 0u; }, "0"},
      {"unsigned int max", [](KQFixedStringBase& s) { s << 4294967295u; }, "4294967295"},
      {"unsigned long max", [](KQFixedStringBase& s) { s << 4294967295ul; }, "4294967295"},
      {"int64 0", [](KQFixedStringBase& s) { s << 0ll; }, "0"},
      {"int64 min", [](KQFixedStringBase& s) { s << LLONG_MIN; }, "-9223372036854775808"},
      {"int64 max", [](KQFixedStringBase& s) { s << LLONG_MAX; }, "9223372036854775807"},
      {"int 0", [](KQFixedStringBase& s) { s << 0; }, "0"},
      {"int -1", [](KQFixedStringBase& s) { s << -1; }, "-1"},
      {"int min", [](KQFixedStringBase& s) { s << INT_MIN; }, "-2147483648"},
      {"int max", [](KQFixedStringBase& s) { s << INT_MAX; }, "2147483647"},
      {"long min", [](KQFixedStringBase& s) { s << LONG_MIN; }, "-2147483648"},
      {"long 0", [](KQFixedStringBase& s) { s << 0l; }, "0"},
      {"short 0", [](KQFixedStringBase& s) { s << static_cast<short>(0); }, "0"},
      {"short min", [](KQFixedStringBase& s) { s << static_cast<short>(SHRT_MIN); }, "-32768"},
      {"short -1", [](KQFixedStringBase& s) { s << static_cast<short>(-1); }, "-1"},
  });
}

TEST(FixedStringIntegers, RadixDigitsAreUpperCase) {
  struct Case {
    unsigned long long value;
    int radix;
    std::string digits;
  };
  const std::vector<Case> cases = {
      {0, 2, "0"},
      {0, 36, "0"},
      {5, 2, "101"},
      {255, 16, "FF"},
      {35, 36, "Z"},
      {36, 36, "10"},
      {1295, 36, "ZZ"},
      {511, 8, "777"},
      {18446744073709551615ull, 2, std::string(64, '1')},
      {18446744073709551615ull, 16, "FFFFFFFFFFFFFFFF"},
      {18446744073709551615ull, 36, "3W5E11264SGSF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " radix " + std::to_string(c.radix));
    StringOverBuffer b(70, "x");
    b.str.append_uint(c.value, c.radix);
    EXPECT_EQ(b.text(), "x" + c.digits);
    EXPECT_TRUE(b.terminated());
  }
}

TEST(FixedStringIntegers, FullTextKeepsTheSignAndTheLowOrderDigits) {
  struct Case {
    unsigned int capacity;
    std::string prefix;
    std::function<void(KQFixedStringBase&)> append;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {4, "ab", [](KQFixedStringBase& s) { s << 987u; }, "ab87"},
      {2, "", [](KQFixedStringBase& s) { s << -123; }, "-3"},
      {1, "", [](KQFixedStringBase& s) { s << -123; }, "-"},
      {0, "", [](KQFixedStringBase& s) { s << -123; }, ""},
      {3, "a", [](KQFixedStringBase& s) { s << LLONG_MIN; }, "a-8"},
      {5, "", [](KQFixedStringBase& s) { s.append_uint(0xABCDEFull, 16); }, "BCDEF"},
      {4, "abcd", [](KQFixedStringBase& s) { s << 5u; }, "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    StringOverBuffer b(c.capacity, c.prefix);
    c.append(b.str);
    EXPECT_EQ(b.text(), c.expected);
    EXPECT_TRUE(b.terminated());
    EXPECT_TRUE(b.beyond_storage_untouched());
  }
}

TEST(FixedStringIntegers, RadixOutsideTwoToThirtySixAppendsNothingButTerminates) {
  for (int radix : {0, 1, 37, -1, -16, INT_MIN}) {
    SCOPED_TRACE(radix);
    StringOverBuffer b(8, "ab");
    b.str[2] = 'x';
    b.str.append_uint(12345, radix);
    EXPECT_EQ(b.text(), "ab");
    EXPECT_TRUE(b.terminated());
  }
}

TEST(FixedStringHexBinary, LastByteFirstHighHalfFirst) {
  const unsigned char pair[] = {0x12, 0xAB};
  const unsigned char all[] = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
  const unsigned char zero[] = {0x00};
  expect_appends({
      {"two bytes", [&](KQFixedStringBase& s) { s.append_hex_binary(pair, 2); }, "AB12"},
      {"every digit", [&](KQFixedStringBase& s) { s.append_hex_binary(all, 8); }, "0123456789ABCDEF"},
      {"zero byte", [&](KQFixedStringBase& s) { s.append_hex_binary(zero, 1); }, "00"},
  });
  expect_appends({{"cut", [&](KQFixedStringBase& s) { s.append_hex_binary(pair, 2); }, "AB1"}}, 3);
}

TEST(FixedStringHexBinary, CountZeroWritesNothing) {
  StringOverBuffer b(8, "ab");
  b.str[2] = 'x';
  b.str.append_hex_binary(nullptr, 0);
  EXPECT_EQ(b.text(), "ab");
  EXPECT_EQ(b.bytes[2], 'x');
}

TEST(FixedStringFloatingPoint, FixedNotationWithTheGivenPrecision) {
  expect_appends({
      {"double", [](KQFixedStringBase& s) { s << 1.5; }, "1.5000000000"},
      {"negative double", [](KQFixedStringBase& s) { s << -0.25; }, "-0.2500000000"},
      {"float", [](KQFixedStringBase& s) { s << 0.25f; }, "0.25000"},
      {"float widened", [](KQFixedStringBase& s) { s << 0.1f; }, "0.10000"},
      {"float above 2^24", [](KQFixedStringBase& s) { s << 16777217.0f; }, "16777216.00000"},
      {"precision 0", [](KQFixedStringBase& s) { s.append_double_with_precision(2.0, 0); }, "2"},
      {"precision 3", [](KQFixedStringBase& s) { s.append_double_with_precision(-3.0626, 3); }, "-3.063"},
      {"negative precision", [](KQFixedStringBase& s) { s.append_double_with_precision(1.5, -1); }, "1.500000"},
      {"no grouping", [](KQFixedStringBase& s) { s.append_double_with_precision(1234567.0, 1); }, "1234567.0"},
  });
}

TEST(FixedStringFloatingPoint, RenderingIsCutToThirtyOneCharactersBeforeTheCapacity) {
  // 1e40 renders as 10000000000000000303786028427003666890752.0000000000.
  expect_appends({
      {"positive", [](KQFixedStringBase& s) { s << 1e40; }, "1000000000000000030378602842700"},
      {"negative", [](KQFixedStringBase& s) { s << -1e40; }, "-100000000000000003037860284270"},
      {"exactly 31", [](KQFixedStringBase& s) { s.append_double_with_precision(1.0, 29); },
       "1." + std::string(29, '0')},
  });
  expect_appends({{"after a prefix", [](KQFixedStringBase& s) { s << 1e40; }, "ab10000000"}}, 10, "ab");
  expect_appends({{"capacity 4", [](KQFixedStringBase& s) { s << 1.5; }, "1.50"}}, 4);
}

TEST(FixedStringStream, BoolCharAndStrings) {
  expect_appends({
      {"true", [](KQFixedStringBase& s) { s << true; }, "true"},
      {"false", [](KQFixedStringBase& s) { s << false; }, "false"},
      {"char", [](KQFixedStringBase& s) { s << 'A'; }, "A"},
      {"NUL char", [](KQFixedStringBase& s) { s << '\0'; }, "\0"s},
      {"chain", [](KQFixedStringBase& s) { s << "n=" << 12 << ' ' << true << -1ll; }, "n=12 true-1"},
  });
  expect_appends({{"false cut", [](KQFixedStringBase& s) { s << false; }, "fal"}}, 3);
}

TEST(FixedStringStream, NullCStringLeavesTheObjectUntouched) {
  StringOverBuffer b(8, "ab");
  b.str[2] = 'x';
  b.str << static_cast<const char*>(nullptr);
  EXPECT_EQ(b.text(), "ab");
  EXPECT_EQ(b.bytes[2], 'x');
}

TEST(FixedStringStream, OtherStringIsTerminatedThenCopiedUpToItsFirstNul) {
  StringOverBuffer other(8, "cd\0ef"s);
  StringOverBuffer b(8, "ab");
  b.str << other.str;
  EXPECT_EQ(b.text(), "abcd");

  StringOverBuffer overwritten(8, "xyz");
  overwritten.str[3] = 'w';
  b.str << overwritten.str;
  EXPECT_EQ(overwritten.bytes[3], '\0');
  EXPECT_EQ(b.text(), "abcdxyz");
}

TEST(FixedStringStream, SelfAppendRepeatsTheTextUpToTheCapacity) {
  StringOverBuffer b(5, "ab");
  b.str << b.str;
  EXPECT_EQ(b.text(), "ababa");
}

}  // namespace
}  // namespace fixedstringtest
