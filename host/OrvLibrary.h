// Loads one deliverable of the library by its file, as a host does, and
// finds its three entry points.
#pragma once

#include <string>

#include "OrvInterface.h"

namespace orvhost {

enum class EntryPoint { Chs, Chm, Nqs };

const char* entryPointName(EntryPoint entry);

class Library {
 public:
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  ~Library();

  // Loads the file; on failure returns false and says why in `error`.
  bool open(const std::string& path, std::string& error);
  void close();
  bool isOpen() const { return handle_ != nullptr; }

  // Null when the library lacks the entry point.
  OrvProcFunction* entry(EntryPoint which) const;
  // Looks up any exported symbol (for tests of the export table).
  void* symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
  OrvProcFunction* entries_[3] = {nullptr, nullptr, nullptr};
};

}  // namespace orvhost
