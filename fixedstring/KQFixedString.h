#pragma once

// Byte strings of fixed capacity that never allocate and never throw.
//
// KQFixedStringBase works on storage that the caller owns: capacity + 1 bytes,
// the last of which only ever receives the terminator of a full text. Anything
// that would grow the text past the capacity is dropped without notice. The
// text may hold any byte, NUL included; a NUL is kept at the end of the text
// (at m_end) by every operation that moves the end, and c_str(), the
// comparisons and the copies from another object write it again before they
// read, through m_end, even on const objects.
//
// KQFixedString<N> carries its storage inline.
//
// The classes stay plain (no virtual functions, fixed member order) so that a
// Windows build can export their members under the names that Microsoft's
// compiler gives them.

class KQFixedStringBase {
 public:
  // Returned by the searches when nothing is found.
  static const unsigned int npos = 4294967295u;

  // Adopts storage of capacity + 1 bytes and writes a NUL into its first byte.
  KQFixedStringBase(char* const storage, unsigned int storage_capacity);

  // A bare base would share its storage with the original.
  KQFixedStringBase(const KQFixedStringBase&) = delete;

  KQFixedStringBase& operator=(const KQFixedStringBase& other);
  KQFixedStringBase& operator=(const char* text);
  KQFixedStringBase& operator=(char c);
  void assign(const char* text);
  void assign(const char* data, unsigned int count);

  // The index is clamped to the capacity, not to the length.
  char operator[](unsigned int index) const;
  char& operator[](unsigned int index);

  // Sets the length to min(length, capacity) without filling anything.
  unsigned int resize(unsigned int new_length);
  unsigned int capacity();
  unsigned int max_size();
  char* peek();
  const char* c_str() const;
  void clear();
  unsigned int size() const;
  unsigned int length() const;
  bool empty() const;

  // Reverses the bytes from first up to last; does not touch the object.
  void reverse(char* first, char* last);
  void reverse();
  void to_lower();
  void to_upper();

  void append(char c, unsigned int count);
  void append(const char* text);
  void append(const char* first, const char* last);
  void append(const char* data, unsigned int count);

  // "%.*f" rendering, cut to 31 characters.
  void append_double_with_precision(double value, int precision);
  // Digits 0-9 and A-Z; a radix outside 2..36 appends nothing.
  void append_uint(unsigned long long value, int radix);
  // Two upper-case hex digits per byte, last byte first.
  void append_hex_binary(const unsigned char* data, unsigned int count);

  KQFixedStringBase& operator<<(char c);
  KQFixedStringBase& operator<<(const char* const text);
  KQFixedStringBase& operator<<(unsigned long long value);
  KQFixedStringBase& operator<<(unsigned int value);
  KQFixedStringBase& operator<<(unsigned long value);
  KQFixedStringBase& operator<<(long long value);
  KQFixedStringBase& operator<<(short value);
  KQFixedStringBase& operator<<(int value);
  KQFixedStringBase& operator<<(long value);
  KQFixedStringBase& operator<<(double value);
  KQFixedStringBase& operator<<(float value);
  KQFixedStringBase& operator<<(const KQFixedStringBase& other);
  KQFixedStringBase& operator<<(bool value);

  // -1, 0 or 1, bytes taken as unsigned; a null string gives 1.
  int compare(const char* other) const;
  int compare(const KQFixedStringBase& other) const;
  // Raw difference of the first differing bytes after folding A-Z to a-z.
  int case_insensitive_compare(const char* other) const;
  int case_insensitive_compare(const KQFixedStringBase& other) const;

  unsigned int find(char c) const;
  unsigned int find(const char* needle) const;
  // A set is a NUL-terminated string of member bytes; NUL is never a member.
  unsigned int find_first_of(const char* set, unsigned int pos) const;
  unsigned int find_last_of(const char* set, unsigned int pos) const;
  unsigned int find_first_not_of(const char* set, unsigned int pos) const;
  unsigned int find_last_not_of(const char* set, unsigned int pos) const;

  void erase(unsigned int pos, unsigned int count);
  void erase_all_of(const char* set);
  void erase_all_not_of(const char* set);

 protected:
  ~KQFixedStringBase();

 private:
  bool has_room() const { return m_end < m_buffer + m_capacity; }
  // Stores one character by the append rule: dropped when the text is full.
  void push(char c) {
    if (has_room()) {
      *m_end = c;
      ++m_end;
    }
  }
  void terminate() const { *m_end = '\0'; }

  char* m_buffer;
  unsigned int m_capacity;
  char* m_end;
};

template <unsigned int N>
class KQFixedString : public KQFixedStringBase {
 public:
  KQFixedString() : KQFixedStringBase(m_storage, N) {}

  // Copies the other text up to its first NUL; stale bytes are not copied.
  KQFixedString(const KQFixedString& other) : KQFixedStringBase(m_storage, N) { append(other.c_str()); }

  ~KQFixedString() {}

  // The base assignment, then the whole storage byte for byte, so that the
  // stale bytes after the terminator match the other string's too.
  KQFixedString& operator=(const KQFixedString& other) {
    KQFixedStringBase::operator=(other);
    for (unsigned int i = 0; i <= N; ++i) {
      m_storage[i] = other.m_storage[i];
    }
    return *this;
  }

 private:
  char m_storage[N + 1];
};

extern template class KQFixedString<4>;
