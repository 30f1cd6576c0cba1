// The constructors of the string classes as the 2011 DLLs export them.
//
// A caller built with Microsoft's compiler calls a constructor with this in
// ECX, pops nothing (the constructor pops its arguments) and takes this back
// in EAX. GCC's constructors are thiscall too but return nothing, so the
// exports go through these functions, which construct in the caller's
// storage and return it.
#include <new>

#include "KQFixedString.h"

// thiscall on functions outside a class is what is wanted here; GCC applies
// it and warns that it is unusual.
#pragma GCC diagnostic ignored "-Wattributes"
#define ORV_MSVC_MEMBER extern "C" __attribute__((thiscall))

ORV_MSVC_MEMBER KQFixedStringBase* orvConstructKQFixedStringBase(void* self, char* const storage,
                                                                 unsigned int capacity) {
  return new (self) KQFixedStringBase(storage, capacity);
}

ORV_MSVC_MEMBER KQFixedString<4>* orvConstructKQFixedString4(void* self) { return new (self) KQFixedString<4>(); }

ORV_MSVC_MEMBER KQFixedString<4>* orvCopyConstructKQFixedString4(void* self, const KQFixedString<4>* other) {
  return new (self) KQFixedString<4>(*other);
}
