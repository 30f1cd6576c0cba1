/*
 * Stores the path and year from the command line in one global that the tests read through
 * windowsDeliverable(), then runs them; without a path and a known year it exits with 2.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "WindowsTestDeliverable.h"

namespace orvtest {
namespace {
WindowsDeliverable gDeliverable;
}  // namespace

const WindowsDeliverable& windowsDeliverable() { return gDeliverable; }

}  // namespace orvtest

int main(int argc, char** argv) {
  // Runs first because it takes GoogleTest's own flags out of argv.
  testing::InitGoogleTest(&argc, argv);
  using orvtest::gDeliverable;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--library=", 10) == 0) {
      gDeliverable.path = argv[i] + 10;
    } else if (std::strncmp(argv[i], "--year=", 7) == 0) {
      gDeliverable.year = argv[i] + 7;
    }
  }
  if (gDeliverable.path.empty() || (gDeliverable.year != "2010" && gDeliverable.year != "2011")) {
    std::fprintf(stderr, "usage: %s --library=FILE --year=2010|2011\n", argv[0]);
    return 2;
  }
  return RUN_ALL_TESTS();
}
