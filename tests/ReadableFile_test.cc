#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/ReadableFile.h"
#include "TempDir.h"

namespace quorvanta {
namespace {

// Writes the file below the directory and returns its path.
std::string writeFile(const TempDir& dir, const std::string& name, const std::string& bytes) {
  dir.write(name, bytes);
  return dir.file(name);
}

std::vector<std::string> linesOf(const std::string& path) {
  platform::ReadableFile file;
  EXPECT_TRUE(file.open(path));
  std::vector<std::string> lines;
  std::string line;
  while (file.readLine(&line)) lines.push_back(line);
  EXPECT_EQ(0, file.error());
  return lines;
}

TEST(ReadableFileTest, LinesDropLineFeedsAndCarriageReturnsBeforeThem) {
  TempDir dir;
  struct Case {
    const char* bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\ntwo\n", {"one", "two"}},
      {"one\r\ntwo\r\n\r\nlast", {"one", "two", "", "last"}},
      {"cr\ralone\n", {"cr\ralone"}},
      {"\n\n", {"", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.lines, linesOf(writeFile(dir, "f", c.bytes))) << c.bytes;
}

TEST(ReadableFileTest, LongLinesCrossTheBuffer) {
  TempDir dir;
  std::string longLine(40000, 'x');
  longLine[16383] = '\r';  // a CR that ends one buffer, the LF starts the next
  std::string bytes = longLine.substr(0, 16384) + "\n" + longLine + "\n";
  std::vector<std::string> lines = linesOf(writeFile(dir, "f", bytes));
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(longLine.substr(0, 16383), lines[0]);
  EXPECT_EQ(longLine, lines[1]);
}

TEST(ReadableFileTest, BackslashesReadAsSlashes) {
  TempDir dir;
  writeFile(dir, "data.txt", "abc");
  std::string windowsStyle = dir.path() + "\\data.txt";
  platform::ReadableFile file;
  ASSERT_TRUE(file.open(windowsStyle));
  char buffer[8];
  EXPECT_EQ(3, file.read(buffer, sizeof(buffer)));
  EXPECT_EQ(0, file.read(buffer, sizeof(buffer)));

  platform::FileStatus status;
  ASSERT_TRUE(platform::fileStatus(windowsStyle, &status));
  EXPECT_EQ(3, status.size);
  EXPECT_EQ(0x8000u, status.mode & 0xF000u);
}

TEST(ReadableFileTest, DirectoriesAndMissingFilesDoNotOpen) {
  TempDir dir;
  platform::ReadableFile file;
  EXPECT_FALSE(file.open(dir.path()));
  EXPECT_EQ(EISDIR, file.error());
  EXPECT_FALSE(file.open(dir.file("missing")));
  EXPECT_EQ(ENOENT, file.error());
  char buffer[4];
  EXPECT_EQ(-1, file.read(buffer, sizeof(buffer)));
  std::string line;
  EXPECT_FALSE(file.readLine(&line));

  platform::FileStatus status;
  EXPECT_FALSE(platform::fileStatus(dir.file("missing"), &status));
  ASSERT_TRUE(platform::fileStatus(dir.path(), &status));
  EXPECT_EQ(0x4000u, status.mode & 0xF000u);
}

}  // namespace
}  // namespace quorvanta
