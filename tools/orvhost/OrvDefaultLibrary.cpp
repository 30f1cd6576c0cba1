#include "OrvDefaultLibrary.h"

#include <filesystem>
#include <system_error>

namespace orvhost {

DefaultLibrary defaultLibrary() {
  // The build places orvhost and the deliverable; only their relation is kept.
  const std::filesystem::path relative =
      std::filesystem::path(ORVHOST_BUILD_LIBRARY).lexically_relative(ORVHOST_BUILD_DIR);
  DefaultLibrary library;
  library.relativePath = relative.string();
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    library.path = (program.parent_path() / relative).lexically_normal().string();
  }
  return library;
}

}  // namespace orvhost
