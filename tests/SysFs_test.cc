// Values read below the sysfs root: the first line of a regular file, and
// nothing that could hold up the reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TempDir.h"
#include "platform/SysFs.h"

namespace quorvanta {
namespace {

class SysFsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::setSysRoot(sys_.path()); }
  void TearDown() override { platform::setSysRoot(""); }

  TempDir sys_;
};

TEST_F(SysFsTest, FirstLineOfARegularFile) {
  sys_.write("class/net/lo/operstate", "unknown\nsecond\n");
  sys_.write("class/net/lo/empty", "");
  std::string value = "x";
  EXPECT_TRUE(platform::readSysValue("class/net/lo/operstate", &value));
  EXPECT_EQ("unknown", value);
  EXPECT_TRUE(platform::readSysValue("class/net/lo/empty", &value));
  EXPECT_EQ("", value);
  EXPECT_FALSE(platform::readSysValue("class/net/lo/absent", &value));
}

// A FIFO without a writer, endless devices and directories are refused at
// once; a line without end stops after one page.
TEST_F(SysFsTest, NothingReadsWithoutEnd) {
  ASSERT_EQ(0, ::mkfifo(sys_.file("fifo").c_str(), 0600));
  ASSERT_EQ(0, ::symlink("/dev/zero", sys_.file("zero").c_str()));
  ASSERT_EQ(0, ::symlink("/dev/urandom", sys_.file("urandom").c_str()));
  ASSERT_EQ(0, ::mkdir(sys_.file("directory").c_str(), 0700));
  std::string value;
  for (const char* name : {"fifo", "zero", "urandom", "directory"}) {
    EXPECT_FALSE(platform::readSysValue(name, &value)) << name;
  }
  sys_.write("long", std::string(100000, 'a'));
  EXPECT_TRUE(platform::readSysValue("long", &value));
  EXPECT_EQ(std::string(4096, 'a'), value);
}

}  // namespace
}  // namespace quorvanta
