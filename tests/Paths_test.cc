/*
 * Checks that the program's directory holds the running test binary, and that a directory set for
 * a test replaces it until an empty one is set.
 */
#include "platform/Paths.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace quorvanta {
namespace platform {
namespace {

TEST(PathsTest, ProgramDirectoryHoldsTheRunningProgramUnlessOverridden) {
  std::string program = program_invocation_name;
  std::string directory = programDirectory();
  ASSERT_EQ('/', directory.back());
  struct stat status;
  // Without a slash in the name, npos + 1 wraps to 0 and the whole name is kept.
  EXPECT_EQ(0, stat((directory + program.substr(program.rfind('/') + 1)).c_str(), &status));

  setProgramDirectoryForTesting("/keys");
  EXPECT_EQ("/keys/", programDirectory());
  setProgramDirectoryForTesting("");
  EXPECT_EQ(directory, programDirectory());
}

}  // namespace
}  // namespace platform
}  // namespace quorvanta
