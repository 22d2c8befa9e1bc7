/*
 * Checks which files beside a target are removed as temporary files of a writer that is gone. A
 * candidate is the target's name followed by .tmp., a process id, a dot and a number, and it must
 * be a regular file. The main test creates matches and near misses side by side, makes a single
 * call, and compares both the returned paths and what remains on disk.
 */
#include "platform/LeftoverTempFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "TempDir.h"
#include "gtest/gtest.h"
#include "platform/FileSystem.h"

namespace quorvanta {
namespace platform {
namespace {

const std::string kDead = "999999999";  // above any pid the system gives

TEST(LeftoverTempFilesTest, RemovesOnlyRegularFilesOfTheTemporaryNameOfDeadWriters) {
  TempDir dir;
  dir.write("outside", "keep");
  const std::string own = std::to_string(getpid());
  struct Case {
    std::string name;
    char type;  // f file, l link to "outside", d directory, p FIFO
    bool removed;
  };
  // Most near misses break one part of the name: a letter for the number, no number, an empty or a
  // negative process id, or a different target. The last three have a fitting name and a dead
  // writer, so only their file type keeps them.
  const std::vector<Case> cases = {
      {"agentd.xml.tmp." + kDead + ".0", 'f', true},
      {"agentd.xml.tmp." + own + ".7", 'f', true},  // this process has written nothing yet
      {"agentd.xml.tmp.1.0", 'f', false},           // a live writer
      {"agentd.xml.tmp." + kDead + ".x", 'f', false},
      {"agentd.xml.tmp." + kDead, 'f', false},
      {"agentd.xml.tmp.." + kDead, 'f', false},
      {"agentd.xml.tmp.-5.0", 'f', false},
      {"agentd.xml.bak.tmp." + kDead + ".0", 'f', false},  // another target's
      {"other.xml.tmp." + kDead + ".0", 'f', false},
      {"agentd.xml.tmp." + kDead + ".1", 'l', false},
      {"agentd.xml.tmp." + kDead + ".2", 'd', false},
      {"agentd.xml.tmp." + kDead + ".3", 'p', false},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    // Stays 0 for regular files, which dir.write creates, so the assertion below is about the
    // link, the directory and the FIFO.
    int made = 0;
    if (c.type == 'f') dir.write(c.name, "half");
    if (c.type == 'l') made = symlink(dir.file("outside").c_str(), path.c_str());
    if (c.type == 'd') made = mkdir(path.c_str(), 0700);
    if (c.type == 'p') made = mkfifo(path.c_str(), 0600);
    ASSERT_EQ(0, made) << c.name;
  }

  std::vector<LeftoverTempFile> found = removeLeftoverTempFiles(dir.file("agentd.xml"));

  std::vector<std::string> removed;
  for (const LeftoverTempFile& leftover : found) {
    EXPECT_EQ("", leftover.error) << leftover.path;
    removed.push_back(leftover.path);
  }
  std::vector<std::string> expected = {dir.file(cases[0].name), dir.file(cases[1].name)};
  // Directory entries come in no fixed order, so both lists are sorted before they are compared.
  std::sort(removed.begin(), removed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, removed);
  // The disk is checked for each case as well, since the returned list alone would not show a file
  // removed without being reported.
  for (const Case& c : cases) EXPECT_EQ(!c.removed, pathExists(dir.file(c.name))) << c.name;
  EXPECT_EQ("keep", quorvanta::readFile(dir.file("outside")));
}

// A temporary file made for the longest name has that name cut short, and
// is still found as its leftover.
TEST(LeftoverTempFilesTest, TheLongestNamesTemporaryFileIsFound) {
  TempDir dir;
  // A name of NAME_MAX bytes leaves no room for a suffix, so the temporary name can't be the full
  // target name with something added.
  const std::string target = dir.file(std::string(NAME_MAX, 'n'));
  std::string tempName;
  const int fd = createTempIn(AT_FDCWD, target, 0600, &tempName);
  ASSERT_GE(fd, 0) << strerror(errno);
  // Closing the descriptor leaves the file in the directory, as a writer that stopped halfway
  // would.
  close(fd);
  const std::vector<LeftoverTempFile> found = removeLeftoverTempFiles(target);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(tempName, found[0].path);
  EXPECT_FALSE(pathExists(tempName));
}

TEST(LeftoverTempFilesTest, MissingDirectoryGivesNothing) {
  TempDir dir;
  // The directory itself is absent here, and the answer is an empty list.
  EXPECT_TRUE(removeLeftoverTempFiles(dir.file("missing/agentd.xml")).empty());
}

}  // namespace
}  // namespace platform
}  // namespace quorvanta
