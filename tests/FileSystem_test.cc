/*
 * Exercises the platform layer's atomic writing, reading, opening, renaming and removal of files
 * on the real file system. Apart from the terminal test, each test builds its own tree in a
 * temporary directory and calls the platform functions on it. The write tests then check what is
 * left on disk as well as the return value, so a leftover temporary file or a half-done change
 * also counts as a failure. The link test needs root, and the terminal test runs in a forked child
 * because it changes session state.
 */
#include "platform/FileSystem.h"
#include "platform/FileReplacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "ConfigTestSupport.h"
#include "OtherUser.h"
#include "platform/StateStore.h"

namespace quorvanta {
namespace {

TEST(WriteFileAtomicallyTest, CreatesAndReplacesFilesKeepingTheirMode) {
  TempDir dir;
  const std::string path = dir.file("agent.xml");
  // The length 10 covers "first", the null byte and "line" (5 + 1 + 4). Without it the string
  // would end at the null byte and the test would not show that every byte is written.
  ASSERT_TRUE(platform::writeFileAtomically(path, std::string("first\0line", 10),
                                            platform::LastLink::kFollowed));
  EXPECT_EQ(std::string("first\0line", 10), readFile(path));

  // Set between the two writes, so that the second one replaces a file whose mode was chosen here.
  ASSERT_EQ(0, chmod(path.c_str(), 0640));
  ASSERT_TRUE(platform::writeFileAtomically(path, "second", platform::LastLink::kFollowed));
  EXPECT_EQ("second", readFile(path));
  struct stat info;
  ASSERT_EQ(0, stat(path.c_str(), &info));
  EXPECT_EQ(0640u, info.st_mode & 07777);
  // A temporary file left behind by either write would show up as a second name.
  EXPECT_EQ(std::vector<std::string>{"agent.xml"}, dir.list());
}

TEST(WriteFileAtomicallyTest, ReadsBackslashesAsSeparators) {
  TempDir dir;
  std::string windowsStyle = dir.file("agent.xml");
  for (char& c : windowsStyle) {
    // On Linux a backslash is an ordinary character in a file name, so an unconverted path would
    // name some other file. Reading back through the slash path shows that both spellings reach
    // the same one.
    if (c == '/') c = '\\';
  }
  ASSERT_TRUE(platform::writeFileAtomically(windowsStyle, "text", platform::LastLink::kFollowed));
  EXPECT_EQ("text", readFile(dir.file("agent.xml")));
  std::string read;
  ASSERT_TRUE(platform::readFile(windowsStyle, read));
  EXPECT_EQ("text", read);
}

TEST(WriteFileAtomicallyTest, TypeClashesFailAndChangeNothing) {
  TempDir dir;
  // Sets up two clashes: a directory where the file should go, and a plain file where a parent
  // directory should be. The empty path is the third failing input.
  std::filesystem::create_directory(dir.file("agent.xml"));
  writeFile(dir.file("agent.xml/inside"), "kept");
  writeFile(dir.file("plain"), "old");

  EXPECT_FALSE(
      platform::writeFileAtomically(dir.file("agent.xml"), "new", platform::LastLink::kFollowed));
  EXPECT_FALSE(platform::writeFileAtomically(dir.file("plain/agent.xml"), "new",
                                             platform::LastLink::kFollowed));
  EXPECT_FALSE(platform::writeFileAtomically("", "new", platform::LastLink::kFollowed));

  EXPECT_EQ("kept", readFile(dir.file("agent.xml/inside")));
  EXPECT_EQ("old", readFile(dir.file("plain")));
  EXPECT_EQ(2u, dir.list().size());
}

// Every way of making, replacing or removing a file at a named path walks
// it: another user's link on the way into a directory of root's is refused
// (EACCES), and nothing there is made, replaced, moved or removed.
TEST(NamedPathWriteTest, AnotherUsersLinkIntoRootsDirectoryIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  TempDir dir;
  dir.write("root/agent.xml", "root's");
  ASSERT_EQ(0, mkdir(dir.file("theirs").c_str(), 0755));
  ASSERT_EQ(0, chown(dir.file("theirs").c_str(), kOtherUid, kOtherUid));
  const std::string link = dir.file("theirs/link");
  ASSERT_EQ(0, symlink(dir.file("root").c_str(), link.c_str()));
  // lchown changes the link itself. chown would follow it and give root's directory away, leaving
  // nothing to refuse.
  ASSERT_EQ(0, lchown(link.c_str(), kOtherUid, kOtherUid));
  const std::string file = link + "/agent.xml";
  // Reached without the link, so the two renames meet the link once on the source side and once on
  // the target side.
  const std::string own = dir.file("theirs/own.xml");
  const struct {
    const char* what;
    std::function<bool()> act;  // true when it did something
  } cases[] = {
      {"a write following the link at the name",
       [&] { return platform::writeFileAtomically(file, "new", platform::LastLink::kFollowed); }},
      {"a write replacing a link at the name",
       [&] { return platform::writeFileAtomically(file, "new", platform::LastLink::kKept); }},
      {"a removal", [&] { return platform::removeFile(file); }},
      {"a move away", [&] { return platform::renameFile(file, own); }},
      {"a move onto it",
       [&] {
         // The source must exist, or the rename could fail for that reason instead of the link.
         writeFile(own, "x");
         return platform::renameFile(own, file);
       }},
      {"an open for appending",
       [&] { return platform::openRegularFileForAppending(link + "/new.log", 0640) >= 0; }},
      {"a state directory", [&] { return platform::makePrivateDirectories(link + "/state") == 0; }},
      {"a state lock", [&] { return platform::StateLock(link, LOCK_EX).error() == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so that an EACCES left by the case before cannot satisfy the check.
    errno = 0;
    EXPECT_FALSE(c.act());
    EXPECT_EQ(EACCES, errno);
    EXPECT_EQ("root's", readFile(dir.file("root/agent.xml")));
    EXPECT_EQ(std::vector<std::string>{"agent.xml"}, namesIn(dir.file("root")));
  }
}

TEST(ReadFileTest, FailsForMissingFilesAndDirectories) {
  TempDir dir;
  std::string bytes = "unchanged";
  EXPECT_FALSE(platform::readFile(dir.file("missing"), bytes));
  // Linux lets a directory be opened for reading and fails only at the read, so this takes a
  // different path from the missing file.
  EXPECT_FALSE(platform::readFile(dir.path(), bytes));
  EXPECT_EQ("unchanged", bytes);
}

// A service has no controlling terminal: a terminal named where a regular
// file is expected is refused and must not become one (its hang-up would
// then end the service).
TEST(RegularFileOpenTest, ATerminalIsRefusedAndDoesNotBecomeTheControllingTerminal) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A session leader without a controlling terminal is the process that can gain one just by
    // opening a terminal. setsid works here because a freshly forked child leads no process group.
    if (setsid() < 0) _exit(2);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    // The other side of the pair cannot be opened until it is unlocked, and the refusals below
    // would then prove nothing.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(3);
    const std::string terminal = ptsname(master);
    if (platform::openRegularFileForReading(terminal) >= 0) _exit(4);
    if (platform::openRegularFileForAppending(terminal, 0640) >= 0) _exit(5);
    // Exit codes tell the parent which step failed: 2 and 3 are setup, 4 and 5 an accepted
    // terminal, 1 a terminal that became the controlling one.
    _exit(open("/dev/tty", O_RDWR) < 0 ? 0 : 1);  // fails without a controlling terminal
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
}  // namespace quorvanta
