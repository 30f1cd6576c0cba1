// The Windows deliverable a windows_tests run examines, from its command
// line: --library=FILE --year=2010|2011. The tests load and unload it
// themselves.
#pragma once

#include <string>

namespace orvtest {

struct WindowsDeliverable {
  std::string path;
  std::string year;
  bool hasStringClasses() const { return year == "2011"; }
};

const WindowsDeliverable& windowsDeliverable();

}  // namespace orvtest
