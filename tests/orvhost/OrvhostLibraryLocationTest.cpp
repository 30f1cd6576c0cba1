// Without --library, orvhost loads the SSE2 deliverable found relative to
// its own executable, so the build tree keeps working when moved or copied.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "OrvhostHarness.h"

using namespace orvhost_test;

namespace fs = std::filesystem;

namespace {

// orvhost and the default deliverable copied to `root` with the layout of
// the build tree; returns the copied program.
fs::path copyBuildLayout(const fs::path& root, bool withLibrary) {
  const fs::path library = ORVHOST_DEFAULT_LIBRARY, program = ORVHOST_PROGRAM;
  const fs::path programCopy = root / program.lexically_relative(library.parent_path());
  fs::remove_all(root);
  fs::create_directories(programCopy.parent_path());
  fs::copy_file(program, programCopy);
  if (withLibrary) {
    fs::copy_file(library, root / library.filename());
  }
  return programCopy;
}

TEST(OrvhostLibraryLocation, BuildTreeLoadsItsOwnDeliverable) {
  const Outcome o = runOrvhost({"--lookahead", "0.8125"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.rfind("orvhost: OrvCHSproc of " + fs::path(ORVHOST_DEFAULT_LIBRARY).string() + "\n", 0), 0u) << o.out;
}

TEST(OrvhostLibraryLocation, CopiedTreeLoadsTheCopy) {
  const fs::path root = testPath("copied_tree");
  const fs::path program = copyBuildLayout(root, true);
  const std::string library = (root / fs::path(ORVHOST_DEFAULT_LIBRARY).filename()).string();
  const Outcome o = runOrvhost({"--lookahead", "0.8125"}, RunOptions{.program = program.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.rfind("orvhost: OrvCHSproc of " + library + "\n", 0), 0u) << o.out;

  const Outcome help = runOrvhost({"--help"}, RunOptions{.program = program.string()});
  EXPECT_NE(help.out.find(library), std::string::npos) << help.out;
}

// Without the deliverable beside it, the copy says where it looked rather
// than loading the one of the build tree.
TEST(OrvhostLibraryLocation, CopiedTreeWithoutTheDeliverableSaysWhereItLooked) {
  const fs::path root = testPath("copied_tree_without_library");
  const fs::path program = copyBuildLayout(root, false);
  const std::string library = (root / fs::path(ORVHOST_DEFAULT_LIBRARY).filename()).string();
  const Outcome o = runOrvhost({}, RunOptions{.program = program.string()});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("orvhost: cannot load " + library + ": ", 0), 0u) << o.err;
}

}  // namespace
