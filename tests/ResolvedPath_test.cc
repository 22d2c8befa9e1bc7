/*
 * Checks how a path is resolved to a held directory and a final name, and when links on the way
 * are refused. The fixture builds trees owned by root or by another user; the tests walk tables of
 * paths, call resolve() with one of the last-link modes, and compare the directory, the name or
 * the reason given. A second group of cases goes on to openForReading(), which works from what
 * resolve() reached, so resolve() has to succeed first.
 */
#include "platform/ResolvedPath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "OtherUser.h"
#include "TempDir.h"
#include "platform/FileTree.h"

namespace quorvanta {
namespace {

using platform::LastLink;
using platform::ResolvedPath;

// A tree below a fresh directory of root's (in /tmp or $TMPDIR, a sticky
// directory of root's): directories and links of root's or of another user.
class ResolvedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no chown below is tried without the
    // rights for it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  }

  // Mode and owner are set on the last component only: after "srv/app/releases/r1", the parents
  // keep what they had when created. The explicit chmod makes the mode independent of the umask.
  void directory(const std::string& relative, uid_t owner = 0, mode_t mode = 0755) {
    const std::string path = dir_.file(relative);
    ASSERT_TRUE(platform::makeDirectories(path));
    ASSERT_EQ(0, ::chmod(path.c_str(), mode));
    ASSERT_EQ(0, ::chown(path.c_str(), owner, owner));
  }
  void file(const std::string& relative, uid_t owner = 0) {
    dir_.write(relative, "bytes\n");
    ASSERT_EQ(0, ::chown(dir_.file(relative).c_str(), owner, owner));
  }
  void link(const std::string& text, const std::string& relative, uid_t owner = 0) {
    ASSERT_EQ(0, ::symlink(text.c_str(), dir_.file(relative).c_str()));
    // lchown gives away the link itself. chown would follow it, changing the target's owner
    // instead and failing on a link that dangles.
    ASSERT_EQ(0, ::lchown(dir_.file(relative).c_str(), owner, owner));
  }

  TempDir dir_;
};

// One rule for every link on the way and at the name: followed when root's
// or this user's, or when its owner owns what it leads to. Directory owners
// count only for a name that is itself a link followed for a save.
TEST_F(ResolvedPathTest, LinksAreFollowedOnlyUnderOneRule) {
  const uid_t other = kOtherUid;
  directory("opt/3.0");
  directory("etc");
  directory("shared", 0, 0777);
  directory("srv/app", other);
  directory("srv/app/releases/r1", other);
  directory("srv/root", 0);
  file("opt/3.0/agentd.xml");
  file("srv/app/releases/r1/app.log", other);
  file("srv/root/secret");
  file("srv/app/own.log", other);
  link("3.0", "opt/current");
  // Two links in a row: this one leads to opt/current/agentd.xml, and opt/current leads on to 3.0,
  // so the expected holder is opt/3.0.
  link(dir_.file("opt/current/agentd.xml"), "etc/agentd.xml");
  link("../opt/current/../3.0/new.xml", "etc/relative.xml");
  link(dir_.file("etc/agentd.xml"), "etc/chain.xml");
  link(dir_.file("opt/3.0/agentd.xml"), "shared/link.xml");
  link("releases/r1", "srv/app/current", other);
  link(dir_.file("srv/root"), "srv/app/rootdir", other);
  // The link's owner differs from the target's, so following it is refused, while keeping it as
  // the last name succeeds because nothing is followed.
  link(dir_.file("srv/root/secret"), "srv/app/secret.log", other);
  link("own.log", "srv/app/mine.log", other);
  // With no target there is no owner that could match the link's, so another user's dangling link
  // is refused.
  link("missing.log", "srv/app/nothing.log", other);
  link("loop", "etc/loop");
  const std::string top = dir_.path();
  // Several rows repeat a path with another mode. For example, srv/app/mine.log resolves to
  // own.log when followed, but is refused when trusted directories are required, because srv/app
  // is not root's; plain.xml in the same directory passes, being no link.
  const struct {
    const char* path;
    LastLink last;
    const char* holder;  // below the test's directory; null: refused
    const char* name;    // or what the reason says
  } cases[] = {
      {"etc/agentd.xml", LastLink::kFollowed, "opt/3.0", "agentd.xml"},
      {"etc/relative.xml", LastLink::kFollowed, "opt/3.0", "new.xml"},
      {"etc/chain.xml", LastLink::kFollowedFromTrustedDirectories, "opt/3.0", "agentd.xml"},
      {"etc/agentd.xml", LastLink::kKept, "etc", "agentd.xml"},
      {"etc/plain.xml", LastLink::kFollowed, "etc", "plain.xml"},
      {"srv/app/current/app.log", LastLink::kFollowed, "srv/app/releases/r1", "app.log"},
      {"srv/app/mine.log", LastLink::kFollowed, "srv/app", "own.log"},
      {"srv/app/plain.xml", LastLink::kFollowedFromTrustedDirectories, "srv/app", "plain.xml"},
      {"srv/app/secret.log", LastLink::kKept, "srv/app", "secret.log"},
      {"srv/app/rootdir/secret", LastLink::kKept, nullptr,
       "srv/app/rootdir is a link of the user 65534 to a directory of the user 0"},
      {"srv/app/secret.log", LastLink::kFollowed, nullptr,
       "srv/app/secret.log is a link of the user 65534 to a file of the user 0"},
      {"srv/app/nothing.log", LastLink::kFollowed, nullptr,
       "srv/app/nothing.log is a link of the user 65534 to nothing there yet"},
      {"shared/link.xml", LastLink::kFollowedFromTrustedDirectories, nullptr,
       "shared is writable by group or others"},
      {"srv/app/mine.log", LastLink::kFollowedFromTrustedDirectories, nullptr,
       "srv/app belongs to the user 65534"},
      {"etc/loop", LastLink::kFollowed, nullptr, "etc/loop leads through too many links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(static_cast<int>(c.last)));
    ResolvedPath resolved;
    std::string error;
    // Cleared so that the check below sees a value set by this resolve(), not one left from an
    // earlier row.
    errno = 0;
    const bool done = resolved.resolve(dir_.file(c.path), c.last, &error);
    if (c.holder == nullptr) {
      EXPECT_FALSE(done);
      EXPECT_EQ(top + "/" + c.name, error);
      EXPECT_TRUE(errno == EACCES || errno == ELOOP) << errno;
      continue;
    }
    ASSERT_TRUE(done) << error;
    EXPECT_EQ(dir_.file(c.holder), resolved.directoryPath());
    EXPECT_EQ(c.name, resolved.name());
    struct stat held;
    struct stat expected;
    // The path text alone would not show which directory the descriptor holds, so its inode is
    // compared with that of the expected directory.
    ASSERT_EQ(0, ::fstat(resolved.directory(), &held));
    ASSERT_EQ(0, ::stat(dir_.file(c.holder).c_str(), &expected));
    EXPECT_EQ(expected.st_ino, held.st_ino);
  }
}

// A relative path walks from the current directory; what the walk reached
// is what opens, and only a regular file opens.
TEST_F(ResolvedPathTest, RelativePathsAndWhatOpens) {
  directory("cwd/sub");
  file("cwd/sub/file");
  ASSERT_EQ(0, ::mkfifo(dir_.file("cwd/sub/fifo").c_str(), 0600));
  link("file", "cwd/sub/link");
  // The working directory belongs to the whole process, so a descriptor of the old one is kept for
  // the fchdir at the end; later tests then start where they would have without this one.
  const int before = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(0, ::chdir(dir_.file("cwd").c_str()));
  const struct {
    const char* path;
    LastLink last;
    int error;  // of openForReading; 0: opens
  } cases[] = {
      {"sub/file", LastLink::kKept, 0},         {"sub/../sub/link", LastLink::kFollowed, 0},
      {"sub/link", LastLink::kKept, ELOOP},     {"sub/fifo", LastLink::kFollowed, EINVAL},
      {"sub/missing", LastLink::kKept, ENOENT}, {"./sub/x/..", LastLink::kKept, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ResolvedPath resolved;
    std::string error;
    // A negative error marks a path that resolve() itself must refuse. The positive ones resolve
    // and fail only at the open, as sub/missing does with ENOENT.
    if (c.error < 0) {
      EXPECT_FALSE(resolved.resolve(c.path, c.last, &error));
      continue;
    }
    ASSERT_TRUE(resolved.resolve(c.path, c.last, &error)) << error;
    EXPECT_EQ("sub", resolved.directoryPath());
    const int fd = resolved.openForReading();
    // errno is read before any other call could change it.
    EXPECT_EQ(c.error, fd >= 0 ? 0 : errno);
    if (fd >= 0) ::close(fd);
  }
  ASSERT_EQ(0, ::fchdir(before));
  ::close(before);
}

}  // namespace
}  // namespace quorvanta
