#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "OrvTestDeliverable.h"

namespace orvtest {
namespace {
Deliverable gDeliverable;
orvhost::Library gLibrary;
}  // namespace

const Deliverable& deliverable() { return gDeliverable; }
const orvhost::Library& library() { return gLibrary; }
OrvProcFunction* entry(orvhost::EntryPoint which) { return gLibrary.entry(which); }

}  // namespace orvtest

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  using orvtest::gDeliverable;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "--library=", 10) == 0) {
      gDeliverable.path = a + 10;
    } else if (std::strncmp(a, "--isa=", 6) == 0) {
      gDeliverable.isa = a + 6;
    } else if (std::strncmp(a, "--denormal=", 11) == 0) {
      gDeliverable.denormal = a + 11;
    }
  }
  if (gDeliverable.path.empty() || gDeliverable.isa.empty() || gDeliverable.denormal.empty()) {
    std::fprintf(stderr, "usage: %s --library=FILE --isa=x87|sse|sse2 --denormal=none|ftz|ftz_daz\n", argv[0]);
    return 2;
  }
  std::string error;
  if (!orvtest::gLibrary.open(gDeliverable.path, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  return RUN_ALL_TESTS();
}
