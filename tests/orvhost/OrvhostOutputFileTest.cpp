// The output file appears whole or not at all: orvhost writes a temporary
// file beside it and renames it over the output only when every sample was
// written and the file closed.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OrvhostHarness.h"
#include "OrvhostSignals.h"

using namespace orvhost_test;

namespace {

std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

constexpr const char* kEarlierOutput = "an earlier output\n";

struct WriteCase {
  // Becomes part of file names and of the gtest test name, so it holds only letters, digits and
  // underscores.
  const char* name;
  bool outputExists;
  int64_t fileSizeLimit;  // 0: none
};

class OrvhostOutputFile : public testing::TestWithParam<WriteCase> {};

TEST_P(OrvhostOutputFile, IsReplacedOnlyWhenWhollyWritten) {
  const WriteCase& c = GetParam();
  const std::string folder = testPath(std::string("write_") + c.name);
  std::filesystem::create_directories(folder);
  // The input lies beside the folder, not in it, so the listing at the end shows only the output
  // and any leftovers.
  const std::string in = testPath(std::string("write_") + c.name + ".wav"), out = folder + "/out.wav";
  writeWav(in, kWavFloat, 2, kRate, loudSignal(2, kRate));  // 384 kB of samples
  if (c.outputExists) {
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // orvhost starts.
    std::ofstream(out) << kEarlierOutput;
  }
  // The limit binds only the child. At 100000 bytes it must stop the output, whose samples take
  // more than 192000 bytes even at 16 bits.
  const Outcome o = runOrvhost({in, out}, RunOptions{.fileSizeLimit = c.fileSizeLimit});
  if (c.fileSizeLimit == 0) {
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(readWav(out).frames(), kRate + 48);
  } else {
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    // The stars accept any text around the message for EFBIG. The path is part of the pattern too,
    // so it must hold no wildcard characters.
    const std::string pattern = "orvhost: cannot write '" + out + "': *File too large*\n";
    EXPECT_EQ(fnmatch(pattern.c_str(), o.err.c_str(), 0), 0) << o.err;
    if (c.outputExists) {
      // Unchanged bytes show that the failed run did not truncate or replace the earlier output.
      EXPECT_EQ(contents(out), kEarlierOutput);
    }
  }
  // No temporary file stays behind.
  const std::vector<std::string> expected =
      c.outputExists || c.fileSizeLimit == 0 ? std::vector<std::string>{"out.wav"} : std::vector<std::string>{};
  EXPECT_EQ(filesIn(folder), expected);
}

INSTANTIATE_TEST_SUITE_P(Orvhost, OrvhostOutputFile,
                         testing::Values(WriteCase{"full_disk_new_output", false, 100000},
                                         WriteCase{"full_disk_existing_output", true, 100000},
                                         WriteCase{"existing_output_replaced", true, 0}),
                         [](const testing::TestParamInfo<WriteCase>& param) { return std::string(param.param.name); });

}  // namespace
