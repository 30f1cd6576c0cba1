// Uses every exported member of the string classes once. Compiled for
// Microsoft's C++ ABI (clang --target=i686-pc-windows-msvc), the object's
// symbols that name the classes are the decorated names under which a host
// built with Microsoft's compiler looks the members up in a 2011 DLL.
//
// Nothing here has a parameter of a string class type, so every symbol that
// mentions KQFixedString is one of the classes' own.
#include "KQFixedString.h"

// Construction in place, without the standard library's <new>.
struct InPlace {};
inline void* operator new(decltype(sizeof 0), InPlace, void* where) noexcept { return where; }

// The destructor of the base is protected: it is reached from a derived class.
struct ProtectedMembers : KQFixedStringBase {
  static void destroy(void* object);
};

void ProtectedMembers::destroy(void* object) {
  static_cast<ProtectedMembers*>(object)->KQFixedStringBase::~KQFixedStringBase();
}

void useEveryMemberOfTheBase(void* object, char* text, const unsigned char* bytes) {
  KQFixedStringBase& s = *new (InPlace{}, object) KQFixedStringBase(text, 1u);
  const KQFixedStringBase& c = s;
  const char* t = text;

  s = c;
  s = t;
  s = 'c';
  s.assign(t);
  s.assign(t, 1u);
  (void)c[1u];
  (void)s[1u];
  (void)s.resize(1u);
  (void)s.capacity();
  (void)s.max_size();
  (void)s.peek();
  (void)c.c_str();
  s.clear();
  (void)c.size();
  (void)c.length();
  (void)c.empty();
  s.reverse(text, text);
  s.reverse();
  s.to_lower();
  s.to_upper();
  s.append('c', 1u);
  s.append(t);
  s.append(t, t);
  s.append(t, 1u);

  s.append_double_with_precision(1.0, 1);
  s.append_uint(1ull, 10);
  s.append_hex_binary(bytes, 1u);
  s << 'c';
  s << t;
  s << 1ull;
  s << 1u;
  s << 1ul;
  s << 1ll;
  s << static_cast<short>(1);
  s << 1;
  s << 1l;
  s << 1.0;
  s << 1.0f;
  s << c;
  s << true;

  (void)c.compare(t);
  (void)c.compare(c);
  (void)c.case_insensitive_compare(t);
  (void)c.case_insensitive_compare(c);
  (void)c.find('c');
  (void)c.find(t);
  (void)c.find_first_of(t, 0u);
  (void)c.find_last_of(t, 0u);
  (void)c.find_first_not_of(t, 0u);
  (void)c.find_last_not_of(t, 0u);
  s.erase(0u, 1u);
  s.erase_all_of(t);
  s.erase_all_not_of(t);

  (void)&KQFixedStringBase::npos;
  ProtectedMembers::destroy(object);
}

void useEveryMemberOfTheStringOfFour(void* object) {
  KQFixedString<4>& a = *static_cast<KQFixedString<4>*>(object);
  KQFixedString<4> b;
  KQFixedString<4> copy(a);
  a = copy;
}
