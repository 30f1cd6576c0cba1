// The deliverable that orvhost loads without --library: the SSE2 build of
// its own tree, looked for where it lies relative to the running program,
// so that a build tree still finds its own when moved or copied elsewhere.
#pragma once

#include <string>

namespace orvhost {

struct DefaultLibrary {
  std::string relativePath;  // from the directory of the orvhost executable
  std::string path;          // where that is now; empty when orvhost cannot find itself
};

DefaultLibrary defaultLibrary();

}  // namespace orvhost
