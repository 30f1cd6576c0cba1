/*
 * Loads a shared library through the Windows or POSIX loader and resolves its entry points once,
 * into a table indexed by the enum value. A Library owns its handle alone: moving hands over
 * handle and table, and closing or destroying unloads the file. Pointers obtained from it must not
 * be used after that.
 */
#include "OrvLibrary.h"

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace orvhost {

const char* entryPointName(EntryPoint entry) {
  switch (entry) {
    case EntryPoint::Chs:
      return "OrvCHSproc";
    case EntryPoint::Chm:
      return "OrvCHMproc";
    case EntryPoint::Nqs:
      return "OrvNQSproc";
  }
  return "";
}

// The default initialisers have already nulled the members, so the close() inside the assignment
// finds nothing to unload.
Library::Library(Library&& other) noexcept { *this = std::move(other); }

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    for (int i = 0; i < 3; ++i) {
      entries_[i] = std::exchange(other.entries_[i], nullptr);
    }
  }
  return *this;
}

Library::~Library() { close(); }

void* Library::symbol(const char* name) const {
  // With glibc a null handle means RTLD_DEFAULT, and dlsym would search the whole process.
  if (handle_ == nullptr) {
    return nullptr;
  }
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
  return dlsym(handle_, name);
#endif
}

bool Library::open(const std::string& path, std::string& error) {
  // Even a failed open therefore drops the library loaded before.
  close();
#ifdef _WIN32
  handle_ = LoadLibraryA(path.c_str());
  if (handle_ == nullptr) {
    error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
    return false;
  }
#else
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
    return false;
  }
#endif
  const EntryPoint all[] = {EntryPoint::Chs, EntryPoint::Chm, EntryPoint::Nqs};
  for (EntryPoint e : all) {
    // A missing symbol does not fail open(); its slot stays null, which callers must check.
    entries_[static_cast<int>(e)] = reinterpret_cast<OrvProcFunction*>(symbol(entryPointName(e)));
  }
  return true;
}

void Library::close() {
  if (handle_ != nullptr) {
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
  }
  for (auto& e : entries_) {
    e = nullptr;
  }
}

OrvProcFunction* Library::entry(EntryPoint which) const { return entries_[static_cast<int>(which)]; }

}  // namespace orvhost
