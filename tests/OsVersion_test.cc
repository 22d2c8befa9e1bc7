/*
 * Checks how the operating system is described from an os-release file and the running kernel. The
 * fixture redirects file lookups to a temporary root, so each test decides which os-release files
 * exist, while the kernel part still comes from the real uname. Expected texts are therefore built
 * from uname at run time.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include "platform/OsVersion.h"
#include "TempDir.h"

namespace quorvanta {
namespace {

std::string kernelText() {
  struct utsname system;
  EXPECT_EQ(0, uname(&system));
  return std::string(system.sysname) + " " + system.release;
}

class OsVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(root_.file("etc").c_str(), 0755);
    mkdir(root_.file("usr").c_str(), 0755);
    mkdir(root_.file("usr/lib").c_str(), 0755);
    platform::setSystemRoot(root_.path());
  }
  // The root is process-wide, so it is put back before the temporary directory goes away with the
  // fixture.
  void TearDown() override { platform::setSystemRoot("/"); }

  TempDir root_;
};

// PRETTY_NAME wins even when NAME comes first; without it NAME and VERSION are joined by a blank,
// or NAME stands alone. Quotes, escapes and a trailing carriage return are not part of the value.
TEST(DistributionNameTest, ReadsShellQuotedValues) {
  struct Case {
    const char* text;
    const char* name;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single quoted'\n", "Single quoted"},
      {"PRETTY_NAME=Bare\r\n", "Bare"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"NAME=Alpine\nVERSION=3.19\n", "Alpine 3.19"},
      {"# PRETTY_NAME=commented\nNAME=Plain\n", "Plain"},
      {"PRETTY_NAME=\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, platform::distributionName(c.text)) << c.text;
}

TEST_F(OsVersionTest, NamesTheDistributionAndKernelOutsideTheWindowsFamilies) {
  root_.write("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  platform::OsVersion version = platform::readOsVersion();
  EXPECT_EQ(platform::kPlatformOther, version.platformId);
  EXPECT_EQ("Debian GNU/Linux 12 (bookworm) (" + kernelText() + ")", version.servicePack);
  EXPECT_EQ(kernelText(), version.kernel);

  struct utsname system;
  uname(&system);
  // atoi stops at the first character that is no digit, so a release such as 6.1.0 gives 6.
  EXPECT_EQ(atoi(system.release), version.major);
  if (std::string(system.machine) == "x86_64") {
    EXPECT_EQ(platform::kArchitectureAmd64, version.processorArchitecture);
  }
}

TEST_F(OsVersionTest, FallsBackToUsrLibThenToTheKernelAlone) {
  root_.write("usr/lib/os-release", "NAME=Fallback\nVERSION=\"1 (one)\"\n");
  EXPECT_EQ("Fallback 1 (one) (" + kernelText() + ")", platform::readOsVersion().servicePack);

  // A directory at the preferred path exists but cannot be read as text, so the fallback must
  // depend on reading and not on existence.
  mkdir(root_.file("etc/os-release").c_str(), 0755);  // unreadable as a file
  EXPECT_EQ("Fallback 1 (one) (" + kernelText() + ")", platform::readOsVersion().servicePack);

  remove(root_.file("usr/lib/os-release").c_str());
  // With no distribution name left, the kernel text stands without the brackets.
  EXPECT_EQ(kernelText(), platform::readOsVersion().servicePack);
}

}  // namespace
}  // namespace quorvanta
