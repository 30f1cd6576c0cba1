// Comparison, search and erase.
//
// Bytes are compared and matched as unsigned values. A character set is a
// NUL-terminated string; NUL is never a member, and a null set is empty, as is
// a null needle.

#include <cstring>

#include "KQFixedString.h"

namespace {

bool is_member(const char* set, unsigned char byte) {
  if (set == nullptr || byte == 0) {
    return false;
  }
  for (; *set != '\0'; ++set) {
    if (static_cast<unsigned char>(*set) == byte) {
      return true;
    }
  }
  return false;
}

// Walks two NUL-terminated strings together: -1, 0 or 1.
int ordered_compare(const char* a, const char* b) {
  // Difference is tested before the end, so the shorter string loses at its terminator: "ab"
  // against "abc" meets 0 against 'c' and gives -1.
  for (;; ++a, ++b) {
    const unsigned char x = static_cast<unsigned char>(*a);
    const unsigned char y = static_cast<unsigned char>(*b);
    if (x != y) {
      return x < y ? -1 : 1;
    }
    if (x == 0) {
      return 0;
    }
  }
}

// Only A-Z change, whatever locale the host may have set.
int fold_ascii_upper(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  // Folding goes to lower case, which places the characters between 'Z' and 'a': '_' (95) comes
  // before 'A', folded to 97.
  return byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte;
}

// Raw difference of the first folded bytes that differ, or where a ends.
int folded_difference(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int x = fold_ascii_upper(*a);
    const int y = fold_ascii_upper(*b);
    // Equal zero bytes end both strings and give 0; otherwise the result is a distance, so "A"
    // against "d" gives 97 - 100 = -3.
    if (x != y || x == 0) {
      return x - y;
    }
  }
}

}  // namespace

int KQFixedStringBase::compare(const char* other) const {
  // Null ranks below even the empty text, so the two are not equal.
  if (other == nullptr) {
    return 1;
  }
  return ordered_compare(c_str(), other);
}

int KQFixedStringBase::compare(const KQFixedStringBase& other) const {
  const char* const other_text = other.c_str();
  return ordered_compare(c_str(), other_text);
}

int KQFixedStringBase::case_insensitive_compare(const char* other) const {
  if (other == nullptr) {
    return 1;
  }
  return folded_difference(c_str(), other);
}

int KQFixedStringBase::case_insensitive_compare(const KQFixedStringBase& other) const {
  const char* const other_text = other.c_str();
  return folded_difference(c_str(), other_text);
}

unsigned int KQFixedStringBase::find(char c) const {
  const unsigned int text_length = size();
  for (unsigned int i = 0; i != text_length; ++i) {
    if (m_buffer[i] == c) {
      return i;
    }
  }
  return npos;
}

unsigned int KQFixedStringBase::find(const char* needle) const {
  const unsigned int text_length = size();
  const unsigned int needle_length = needle == nullptr ? 0 : static_cast<unsigned int>(std::strlen(needle));
  // Must precede the loop: the lengths are unsigned, so a needle longer than the text would wrap
  // the subtraction in the loop's bound. With 5 bytes of text and a needle of 2, p runs from 0 to
  // 3.
  if (needle_length == 0 || needle_length > text_length) {
    return npos;
  }
  for (unsigned int p = 0; p <= text_length - needle_length; ++p) {
    if (std::memcmp(m_buffer + p, needle, needle_length) == 0) {
      return p;
    }
  }
  return npos;
}

// The set scans stop at the length even when a caller has overwritten the
// terminator there.
unsigned int KQFixedStringBase::find_first_of(const char* set, unsigned int pos) const {
  const unsigned int text_length = size();
  for (unsigned int i = pos; i < text_length && m_buffer[i] != '\0'; ++i) {
    if (is_member(set, static_cast<unsigned char>(m_buffer[i]))) {
      return i;
    }
  }
  return npos;
}

// pos is where the search starts, not an upper bound as in std::string. Forward scans repeat and
// the last hit is kept: "a,b,c" with set "," and pos 0 hits 1, then 3, and returns 3.
unsigned int KQFixedStringBase::find_last_of(const char* set, unsigned int pos) const {
  unsigned int last = npos;
  while (pos < size()) {
    const unsigned int hit = find_first_of(set, pos);
    if (hit == npos) {
      break;
    }
    last = hit;
    pos = hit + 1;
  }
  return last;
}

unsigned int KQFixedStringBase::find_first_not_of(const char* set, unsigned int pos) const {
  const unsigned int text_length = size();
  unsigned int i = pos;
  // A NUL below the length is no member, so it counts as a hit here, whereas find_first_of stops
  // at it and gives npos.
  while (i < text_length && is_member(set, static_cast<unsigned char>(m_buffer[i]))) {
    ++i;
  }
  return i < text_length ? i : npos;
}

unsigned int KQFixedStringBase::find_last_not_of(const char* set, unsigned int pos) const {
  unsigned int last = npos;
  while (pos < size()) {
    const unsigned int hit = find_first_not_of(set, pos);
    if (hit == npos) {
      break;
    }
    last = hit;
    pos = hit + 1;
  }
  return last;
}

void KQFixedStringBase::erase(unsigned int pos, unsigned int count) {
  const unsigned int text_length = size();
  if (pos >= text_length || count == 0) {
    return;
  }
  // Comparing with the bytes left avoids the overflow of pos + count, so a huge count erases to
  // the end.
  const unsigned int removed = count < text_length - pos ? count : text_length - pos;
  // Copying upwards reads each byte before it is overwritten: erasing 2 at 2 from "abcdef" moves
  // 'e' and 'f' to 2 and 3.
  for (unsigned int i = pos + removed; i != text_length; ++i) {
    m_buffer[i - removed] = m_buffer[i];
  }
  m_end -= removed;
  terminate();
}

void KQFixedStringBase::erase_all_of(const char* set) {
  // erase slides the next byte into pos, so the search resumes there; starting one further would
  // leave the second 'a' of "aab".
  for (unsigned int pos = find_first_of(set, 0); pos != npos; pos = find_first_of(set, pos)) {
    erase(pos, 1);
  }
}

void KQFixedStringBase::erase_all_not_of(const char* set) {
  // With an empty or null set each search hits at 0, until no text is left.
  for (unsigned int pos = find_first_not_of(set, 0); pos != npos; pos = find_first_not_of(set, pos)) {
    erase(pos, 1);
  }
}
