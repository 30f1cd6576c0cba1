// Storage, assignment, element access and append.
//
// Every append stores one character at a time, reading each source byte just
// before it is stored, so a source inside the object's own storage sees what
// the same call has already written.

#include "KQFixedString.h"

#include <cctype>

// The header only declares and initialises the constant; this definition gives it storage for uses
// that need its address.
const unsigned int KQFixedStringBase::npos;

KQFixedStringBase::KQFixedStringBase(char* const storage, unsigned int storage_capacity)
    : m_buffer(storage), m_capacity(storage_capacity), m_end(storage) {
  terminate();
}

KQFixedStringBase::~KQFixedStringBase() {}

// Without the self check, clear would empty the source before it is read. The copy stops at the
// first NUL, so a text of A, NUL, B arrives as A.
KQFixedStringBase& KQFixedStringBase::operator=(const KQFixedStringBase& other) {
  if (&other != this) {
    clear();
    append(other.c_str());
  }
  return *this;
}

KQFixedStringBase& KQFixedStringBase::operator=(const char* text) {
  assign(text);
  return *this;
}

KQFixedStringBase& KQFixedStringBase::operator=(char c) {
  clear();
  append(c, 1u);
  return *this;
}

// A null text leaves the string empty, because append returns without adding anything after clear.
void KQFixedStringBase::assign(const char* text) {
  clear();
  append(text);
}

void KQFixedStringBase::assign(const char* data, unsigned int count) {
  clear();
  append(data, count);
}

char KQFixedStringBase::operator[](unsigned int index) const {
  return m_buffer[index < m_capacity ? index : m_capacity];
}

char& KQFixedStringBase::operator[](unsigned int index) { return m_buffer[index < m_capacity ? index : m_capacity]; }

// Growing exposes whatever the storage holds: abcd after clear and resize(3) reads as NUL, b, c.
// With capacity 4, resize(9) returns 4.
unsigned int KQFixedStringBase::resize(unsigned int new_length) {
  m_end = m_buffer + (new_length < m_capacity ? new_length : m_capacity);
  terminate();
  return size();
}

unsigned int KQFixedStringBase::capacity() { return m_capacity; }

unsigned int KQFixedStringBase::max_size() { return capacity(); }

char* KQFixedStringBase::peek() { return m_buffer; }

// The terminator is written again because callers can overwrite it through peek or the writable
// operator[].
const char* KQFixedStringBase::c_str() const {
  terminate();
  return m_buffer;
}

void KQFixedStringBase::clear() {
  m_end = m_buffer;
  terminate();
}

unsigned int KQFixedStringBase::size() const { return static_cast<unsigned int>(m_end - m_buffer); }

unsigned int KQFixedStringBase::length() const { return size(); }

bool KQFixedStringBase::empty() const { return m_end == m_buffer; }

// The range excludes last, hence the decrement before each swap. For abc, a and c are swapped,
// then last steps onto b, where first already stands, and the loop ends.
void KQFixedStringBase::reverse(char* first, char* last) {
  while (first < last) {
    --last;
    if (first == last) {
      break;
    }
    const char c = *first;
    *first = *last;
    *last = c;
    ++first;
  }
}

void KQFixedStringBase::reverse() { reverse(m_buffer, m_end); }

void KQFixedStringBase::to_lower() {
  // Runs to m_end, so a NUL inside the text does not stop it. The cast matters: tolower is
  // undefined for negative values other than EOF.
  for (char* p = m_buffer; p != m_end; ++p) {
    *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
}

void KQFixedStringBase::to_upper() {
  for (char* p = m_buffer; p != m_end; ++p) {
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
}

void KQFixedStringBase::append(char c, unsigned int count) {
  for (; count != 0 && has_room(); --count) {
    push(c);
  }
  terminate();
}

// Appending a string to itself overwrites its terminator with the first character, so only the
// capacity ends the loop: ab with capacity 5 becomes ababa.
void KQFixedStringBase::append(const char* text) {
  if (text == nullptr) {
    return;
  }
  while (has_room()) {
    const char c = *text;
    if (c == '\0') {
      break;
    }
    push(c);
    ++text;
  }
  terminate();
}

void KQFixedStringBase::append(const char* first, const char* last) {
  for (; first < last && has_room(); ++first) {
    push(*first);
  }
  terminate();
}

// Copies by count, so NUL bytes are kept as text. With a count of 0 data is never read.
void KQFixedStringBase::append(const char* data, unsigned int count) {
  for (unsigned int i = 0; i != count && has_room(); ++i) {
    push(data[i]);
  }
  terminate();
}

// The one instantiation that the extern template declaration in the header relies on.
template class KQFixedString<4>;
