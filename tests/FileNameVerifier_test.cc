/*
 * Runs one verifier, built for platform "windows" and architecture "64", over a table of names and
 * compares the full answer text. A name with a separator, a colon, ".." or a NUL byte is turned
 * down first, then platform, architecture and extension are checked, all case-sensitively. The
 * empty name passes the first check and fails on the platform.
 */
#include "agent_manager/FileNameVerifier.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvanta {
namespace {

TEST(FileNameVerifierTest, ChecksPlainNameThenPlatformArchitectureAndExtension) {
  const std::string invalid = "FAILURE! Invalid upgrade file name.";
  const std::string platform = "FAILURE! Unable to verify operating system of upgrade file name.";
  const std::string architecture = "FAILURE! Unable to verify architecture of upgrade file name.";
  const std::string extension = "FAILURE! Incorrect upgrade file extension.";
  struct Case {
    // A std::string, since one case holds a NUL: built from a plain literal it would end after the
    // "x".
    std::string name;
    std::string answer;
  } cases[] = {
      {"agent_windows_64_3.1.qvp", "SUCCESS"},
      {"a_windows_64_.qvp.zip", "SUCCESS"},
      {"agent_linux_64_3.1.qvp", platform},
      {"agent_windows_32_3.1.qvp", architecture},
      {"agent_windows_64_3.1.zip", extension},
      {"agent_Windows_64_3.1.qvp", platform},
      {"agent_windows_64_3.1.QVP", extension},
      {"", platform},
      {"..\\agent_windows_64_3.1.qvp", invalid},
      {"../agent_windows_64_3.1.qvp", invalid},
      {"sub/agent_windows_64_3.1.qvp", invalid},
      {"C:agent_windows_64_3.1.qvp", invalid},
      {"agent_windows_64_3..1.qvp", invalid},
      {"..", invalid},
      {std::string("x\0_windows_64_.qvp", 18), invalid},
  };
  FileNameVerifier verifier("windows", "64");
  for (const Case& c : cases) EXPECT_EQ(c.answer, verifier.verifyFileName(c.name)) << c.name;
}

}  // namespace
}  // namespace quorvanta
