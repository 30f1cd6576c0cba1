// The string classes of a 2011 build, called through their decorated
// exports exactly as a host built with Microsoft's compiler calls them:
// thiscall, in the host's storage, with Microsoft's layout of the classes
// (m_buffer, m_capacity, m_end; KQFixedString<4> adds its 5 bytes at
// offset 12 and takes 20 bytes).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "OrvMsvcCall.h"
#include "WindowsTestDeliverable.h"

namespace {

using orvtest::MsvcCallResult;
using orvtest::windowsDeliverable;

// All 32 bits set, as find() returns it in EAX when nothing matches; it is also compared with the
// exported npos.
constexpr uint32_t kNpos = 4294967295u;

// The words of an object as the host sees them.
struct ObjectWords {
  // The text runs from buffer up to, not including, end, so an empty string has the two equal.
  char* buffer;
  // Characters without the terminator: storage of 9 bytes goes with a capacity of 8.
  uint32_t capacity;
  char* end;
};

// Copies the first three words out of raw bytes, so the test reads the object without any class
// declaration of its own.
ObjectWords wordsOf(const void* object) {
  ObjectWords words;
  std::memcpy(&words, object, sizeof words);
  return words;
}

// Each test loads the DLL afresh and unloads it afterwards. Objects are plain byte arrays of the
// test, and only the DLL's own members construct and change them.
class StringExports : public testing::Test {
 protected:
  void SetUp() override {
    // The skip comes before the load, so module_ stays null and the test body does not run.
    if (!windowsDeliverable().hasStringClasses()) {
      GTEST_SKIP() << "a 2010 build carries no string classes";
    }
    module_ = LoadLibraryA(windowsDeliverable().path.c_str());
    ASSERT_NE(module_, nullptr) << "Windows error " << GetLastError();
  }

  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when there is no module to free.
    if (module_ != nullptr) {
      FreeLibrary(module_);
    }
  }

  // Serves functions and data alike. A missing name is recorded as a failure and null is returned,
  // so the caller has to check before using the address.
  const void* exported(const char* name) {
    const void* address = reinterpret_cast<const void*>(GetProcAddress(module_, name));
    EXPECT_NE(address, nullptr) << name;
    return address;
  }

  // Calls a member by its decorated name; the callee must pop what was
  // pushed, and a member returning its object must return it in EAX.
  template <class... Args>
  MsvcCallResult call(const char* name, void* self, Args... args) {
    // The fold appends the arguments left to right, so words[0] is the first one. The overload
    // chosen by the argument's type sets the number of words: a uint64_t gives two, low half
    // first.
    std::vector<uint32_t> words;
    (orvtest::pushArgument(words, args), ...);
    const void* function = exported(name);
    // Ends here with zeros instead of calling through null; exported() has already failed the
    // test.
    if (function == nullptr) {
      return {0, 0};
    }
    const MsvcCallResult result = orvtest::callAsMsvcHost(function, self, words);
    // Four bytes for each word: one 64-bit argument makes 8, a member without arguments 0.
    EXPECT_EQ(result.popped, 4 * words.size()) << name << " did not pop its arguments";
    return result;
  }

  void* callReturningSelf(const char* name, void* self, auto... args) {
    const MsvcCallResult result = call(name, self, args...);
    // Constructors are called through here too, since under this convention they return the
    // object's address in EAX.
    EXPECT_EQ(result.eax, reinterpret_cast<uintptr_t>(self)) << name << " did not return this";
    return self;
  }

  static std::string text(const void* object) {
    const ObjectWords words = wordsOf(object);
    // Takes the length from end and not from a terminator, so a missing terminator needs a check
    // of its own.
    return std::string(words.buffer, words.end);
  }

  HMODULE module_ = nullptr;
};

// Takes the storage and its capacity, which leaves out the byte for the terminator.
constexpr const char* kConstruct = "??0KQFixedStringBase@@QAE@QADI@Z";
constexpr const char* kAppendText = "?append@KQFixedStringBase@@QAEXPBD@Z";

TEST_F(StringExports, ConstructsOverTheHostsStorageAndAppends) {
  alignas(4) unsigned char object[12];
  // With the filler in place, a field that the constructor left unset would show up in the checks
  // below.
  std::memset(object, 0xCC, sizeof object);
  char storage[9];
  std::memset(storage, 'x', sizeof storage);

  callReturningSelf(kConstruct, object, static_cast<void*>(storage), 8u);
  ObjectWords words = wordsOf(object);
  EXPECT_EQ(words.buffer, storage);
  EXPECT_EQ(words.capacity, 8u);
  EXPECT_EQ(words.end, storage);
  EXPECT_EQ(storage[0], '\0');
  EXPECT_EQ(storage[1], 'x') << "the constructor writes only the first byte";

  // Eleven characters meet a capacity of 8: the first 8 are kept, the rest is dropped, and the
  // terminator lands in the ninth byte.
  call(kAppendText, object, static_cast<const void*>("abcdefghijk"));
  EXPECT_EQ(text(object), "abcdefgh");
  EXPECT_EQ(storage[8], '\0');
  EXPECT_EQ(call("?size@KQFixedStringBase@@QBEIXZ", object).eax, 8u);
  EXPECT_EQ(call("?c_str@KQFixedStringBase@@QBEPBDXZ", object).eax, reinterpret_cast<uintptr_t>(storage));
  // A bool comes back in the low byte of EAX only; the upper bytes may hold anything.
  EXPECT_EQ(call("?empty@KQFixedStringBase@@QBE_NXZ", object).eax & 0xFF, 0u);
}

TEST_F(StringExports, StreamsSixtyFourBitValuesAndDoubles) {
  alignas(4) unsigned char object[12];
  char storage[64];
  callReturningSelf(kConstruct, object, static_cast<void*>(storage), 63u);

  callReturningSelf("??6KQFixedStringBase@@QAEAAV0@_K@Z", object, uint64_t{18446744073709551615ull});
  // A char still takes a whole word on the stack.
  callReturningSelf("??6KQFixedStringBase@@QAEAAV0@D@Z", object, uint32_t{' '});
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal.
  callReturningSelf("??6KQFixedStringBase@@QAEAAV0@_J@Z", object, int64_t{-9223372036854775807ll - 1});
  callReturningSelf("??6KQFixedStringBase@@QAEAAV0@D@Z", object, uint32_t{' '});
  callReturningSelf("??6KQFixedStringBase@@QAEAAV0@N@Z", object, -1.5);
  // The double gets ten decimals. The text has 20 + 1 + 20 + 1 + 13 = 55 characters, so the
  // capacity of 63 cuts nothing off.
  EXPECT_EQ(text(object), "18446744073709551615 -9223372036854775808 -1.5000000000");
}

TEST_F(StringExports, FindsAndCompares) {
  alignas(4) unsigned char object[12];
  char storage[16];
  callReturningSelf(kConstruct, object, static_cast<void*>(storage), 15u);
  call(kAppendText, object, static_cast<const void*>("abcb"));

  const char* findText = "?find@KQFixedStringBase@@QBEIPBD@Z";
  EXPECT_EQ(call(findText, object, static_cast<const void*>("cb")).eax, 2u);
  EXPECT_EQ(call(findText, object, static_cast<const void*>("x")).eax, kNpos);
  EXPECT_EQ(call("?find@KQFixedStringBase@@QBEID@Z", object, uint32_t{'b'}).eax, 1u);
  // The last 'b' of "abcb" is at index 3. The 0 does not confine the search to index 0, as the
  // same argument of std::string::find_last_of would.
  EXPECT_EQ(call("?find_last_of@KQFixedStringBase@@QBEIPBDI@Z", object, static_cast<const void*>("b"), 0u).eax, 3u);

  const char* compareText = "?compare@KQFixedStringBase@@QBEHPBD@Z";
  // The texts first differ at index 2, where 'c' is below 'd'.
  EXPECT_EQ(static_cast<int32_t>(call(compareText, object, static_cast<const void*>("abd")).eax), -1);
  EXPECT_EQ(static_cast<int32_t>(call(compareText, object, static_cast<const void*>("abcb")).eax), 0);
  // 'b' against the end of "A": the raw difference of the bytes.
  EXPECT_EQ(
      static_cast<int32_t>(
          call("?case_insensitive_compare@KQFixedStringBase@@QBEHPBD@Z", object, static_cast<const void*>("A")).eax),
      int32_t{'b'});
}

TEST_F(StringExports, StringOfFourConstructsCopiesAndAssigns) {
  // 20 bytes as Microsoft lays the class out, and a guard after them.
  alignas(4) unsigned char source[24], copy[24], target[24];
  for (unsigned char* object : {source, copy, target}) {
    std::memset(object, 0xCC, 24);
  }
  callReturningSelf("??0?$KQFixedString@$03@@QAE@XZ", source);
  ObjectWords words = wordsOf(source);
  // The object points into itself, at the 5 bytes behind its three words.
  EXPECT_EQ(words.buffer, reinterpret_cast<char*>(source + 12));
  EXPECT_EQ(words.capacity, 4u);
  EXPECT_EQ(words.end, words.buffer);
  call(kAppendText, source, static_cast<const void*>("abcdef"));
  EXPECT_EQ(text(source), "abcd");

  callReturningSelf("??0?$KQFixedString@$03@@QAE@ABV0@@Z", copy, static_cast<const void*>(source));
  // Copying the three words alone would leave the pointer in source's storage, and the text check
  // below would still pass.
  EXPECT_EQ(wordsOf(copy).buffer, reinterpret_cast<char*>(copy + 12)) << "a copy has storage of its own";
  EXPECT_EQ(text(copy), "abcd");

  callReturningSelf("??0?$KQFixedString@$03@@QAE@XZ", target);
  // Gives target a shorter text first, so the assignment has to replace both the characters and
  // the end.
  call(kAppendText, target, static_cast<const void*>("x"));
  callReturningSelf("??4?$KQFixedString@$03@@QAEAAV0@ABV0@@Z", target, static_cast<const void*>(source));
  EXPECT_EQ(text(target), "abcd");
  EXPECT_EQ(wordsOf(target).buffer, reinterpret_cast<char*>(target + 12));
  // Five bytes: four characters and the terminator.
  EXPECT_EQ(std::memcmp(target + 12, source + 12, 5), 0) << "the whole storage is copied";

  for (unsigned char* object : {source, copy, target}) {
    // The arrays have no destructor of their own, so the exported one is called by name.
    call("??1?$KQFixedString@$03@@QAE@XZ", object);
    // The storage ends at byte 16. Bytes 17 to 19 pad the object to 20 and 20 to 23 are the guard;
    // no member may have written to either.
    for (int i = 17; i < 24; ++i) {
      EXPECT_EQ(object[i], 0xCC) << "byte " << i << " lies outside the object";
    }
  }
}

TEST_F(StringExports, ExportsNposAndTheDigitTableAsData) {
  // For a data export the address is that of the variable itself, so it is read and not called.
  const auto* npos = static_cast<const uint32_t*>(exported("?npos@KQFixedStringBase@@2IB"));
  ASSERT_NE(npos, nullptr);
  EXPECT_EQ(*npos, kNpos);

  auto* hexdigits = static_cast<char*>(const_cast<void*>(exported("hexdigits")));
  ASSERT_NE(hexdigits, nullptr);
  // Seventeen bytes take in the terminator after the 16 digits.
  EXPECT_EQ(std::memcmp(hexdigits, "0123456789ABCDEF", 17), 0);

  // It is the very table that append_hex_binary reads: a digit changed
  // there shows in its output.
  DWORD protection = 0;
  // Makes the table writable and keeps the former protection for putting back below.
  ASSERT_TRUE(VirtualProtect(hexdigits, 17, PAGE_READWRITE, &protection));
  hexdigits[0xA] = 'a';
  alignas(4) unsigned char object[12];
  char storage[8];
  callReturningSelf(kConstruct, object, static_cast<void*>(storage), 7u);
  const unsigned char bytes[2] = {0x12, 0xAB};
  // The last byte comes out first, each with its high digit first: 0xAB gives 'a' from the changed
  // entry and 'B', then 0x12 gives "12".
  call("?append_hex_binary@KQFixedStringBase@@QAEXPBEI@Z", object, static_cast<const void*>(bytes), 2u);
  // The digit goes back while the page is still writable, before the protection is restored.
  hexdigits[0xA] = 'A';
  VirtualProtect(hexdigits, 17, protection, &protection);
  EXPECT_EQ(text(object), "aB12");
}

}  // namespace
