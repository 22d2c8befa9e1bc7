/*
 * Checks TrustedDirectory on real directories whose owners and modes are set with chown and chmod,
 * so the tests have to run as root. The fixture builds its trees below dir_, while outside_ holds
 * what planted links lead to and must come through unchanged. The first two tests open absolute
 * paths, without and with the making of missing directories. The last two start from an opened
 * root_ and reach single names below it, where a link, a FIFO or another user's directory stands
 * in the way.
 */
#include "platform/TrustedDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "OtherUser.h"
#include "TempDir.h"
#include "platform/FileSystem.h"
#include "platform/FileTree.h"

namespace quorvanta {
namespace {

using platform::TrustedDirectory;

// A tree below a fresh directory of root's (which sits in /tmp or $TMPDIR, a
// sticky directory of root's).
class TrustedDirectoryTest : public ::testing::Test {
 public:
  // Mode and owner are set on the last component only; parents made on the way keep what
  // makeDirectories gives them. The chmod after creation makes the mode exact whatever the umask
  // is, and a second call for the same path just sets both again.
  std::string make(const std::string& relative, mode_t mode = 0755, uid_t owner = 0) {
    std::string path = dir_.file(relative);
    EXPECT_TRUE(platform::makeDirectories(path));
    EXPECT_EQ(0, ::chmod(path.c_str(), mode));
    EXPECT_EQ(0, ::chown(path.c_str(), owner, owner));
    return path;
  }

  // "qv", a directory of root's, opened as the root of the test.
  void openRoot() {
    make("qv");
    std::string error;
    ASSERT_TRUE(root_.open(dir_.file("qv"), false, &error)) << error;
  }

  TempDir dir_;
  TempDir outside_;  // what planted links point at
  // Declared after the two TempDirs, so it is destroyed before them.
  TrustedDirectory root_;
};

TEST_F(TrustedDirectoryTest, TrustsOnlyDirectoriesThatOnlyThisUserOrRootCanChange) {
  const struct {
    const char* what;
    std::function<std::string(TrustedDirectoryTest&)> prepare;  // the path to open
    // Searching for an empty string finds it at 0, so a trusted case passes the second check below
    // whatever the error text holds.
    const char* error;  // empty when trusted; else what the reason names
  } cases[] = {
      {"root's directory", [](TrustedDirectoryTest& t) { return t.make("a/qv"); }, ""},
      {"through a link to root's directory",
       [](TrustedDirectoryTest& t) {
         t.make("a/qv");
         ::symlink(t.dir_.file("a/qv").c_str(), t.dir_.file("link").c_str());
         return t.dir_.file("link");
       },
       ""},
      {"below a sticky directory of root's",
       [](TrustedDirectoryTest& t) {
         // In a sticky directory only root, the directory's owner or an entry's owner can rename
         // or remove the entry, so 01777 is accepted on a parent of root's. On the opened
         // directory itself (case "e") it is refused, as others could still add entries there.
         t.make("sticky", 01777);
         return t.make("sticky/qv");
       },
       ""},
      {"another user's", [](TrustedDirectoryTest& t) { return t.make("b/qv", 0755, kOtherUid); },
       "belongs to the user"},
      {"open to others", [](TrustedDirectoryTest& t) { return t.make("c/qv", 0777); },
       "is writable by group or others"},
      {"open to its group", [](TrustedDirectoryTest& t) { return t.make("d/qv", 0775); },
       "is writable by group or others"},
      {"itself sticky and open to all", [](TrustedDirectoryTest& t) { return t.make("e", 01777); },
       "is writable by group or others"},
      {"below another user's directory",
       [](TrustedDirectoryTest& t) {
         // Only the parent is foreign: f/qv is root's with mode 0755, so the refusal has to come
         // from a check of the parents.
         t.make("f", 0755, kOtherUid);
         return t.make("f/qv");
       },
       "belongs to the user"},
      {"below a sticky directory of another user's",
       [](TrustedDirectoryTest& t) {
         // The sticky bit does not bind the directory's own owner, who could still replace qv.
         t.make("g", 01777, kOtherUid);
         return t.make("g/qv");
       },
       "belongs to the user"},
      {"through a link to another user's directory",
       [](TrustedDirectoryTest& t) {
         // The link is root's, so it is the owner of its target that decides.
         t.make("h", 0755, kOtherUid);
         ::symlink(t.dir_.file("h").c_str(), t.dir_.file("hlink").c_str());
         return t.dir_.file("hlink");
       },
       "belongs to the user"},
      {"a file", [](TrustedDirectoryTest& t) {
         writeFile(t.dir_.file("file"), "x");
         return t.dir_.file("file");
       },
       "Not a directory"},
      {"missing", [](TrustedDirectoryTest& t) { return t.dir_.file("missing/qv"); },
       "No such file"},
      {"relative", [](TrustedDirectoryTest&) { return std::string("var/qv"); },
       "is not an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.prepare(*this);
    // A new object for each case, so none starts with what an earlier open left in it.
    TrustedDirectory directory;
    std::string error;
    EXPECT_EQ(std::string(c.error).empty(), directory.open(path, false, &error));
    EXPECT_NE(std::string::npos, error.find(c.error)) << error;
  }
}

TEST_F(TrustedDirectoryTest, MakesMissingDirectoriesOnlyBelowATrustedOne) {
  TrustedDirectory directory;
  std::string error;
  ASSERT_TRUE(directory.open(dir_.file("x/y/qv"), true, &error)) << error;
  EXPECT_EQ(dir_.file("x/y/qv"), directory.path());
  struct stat status;
  ASSERT_EQ(0, ::stat(dir_.file("x/y").c_str(), &status));
  EXPECT_EQ(0u, status.st_uid);
  // 022 is the write bits of group and others: 0755 & 022 is 0, while 0775 & 022 would be 020.
  EXPECT_EQ(0u, status.st_mode & 022);

  make("open", 0777);
  EXPECT_FALSE(directory.open(dir_.file("open/qv"), true, &error));
  EXPECT_FALSE(platform::pathExists(dir_.file("open/qv")));
  // Taken as text this is qv directly below dir_, under which the first open succeeded; the path
  // is refused all the same.
  EXPECT_FALSE(directory.open(dir_.file("none/../qv"), true, &error));
}

TEST_F(TrustedDirectoryTest, FreshPrivateDirectoryReplacesWhateverStoodThereWithoutFollowing) {
  writeFile(outside_.file("keep"), "keep");
  openRoot();
  const std::function<void()> plants[] = {
      [&] { ::symlink(outside_.path().c_str(), dir_.file("qv/temp").c_str()); },
      [&] { writeFile(dir_.file("qv/temp"), "a file"); },
      [&] { ::mkfifo(dir_.file("qv/temp").c_str(), 0666); },
      [&] {
        make("qv/temp/sub", 0777, kOtherUid);
        ::symlink(outside_.file("keep").c_str(), dir_.file("qv/temp/sub/link").c_str());
      },
  };
  for (const auto& plant : plants) {
    plant();
    TrustedDirectory temp;
    std::string error;
    ASSERT_TRUE(root_.makeFreshPrivate("temp", &temp, &error)) << error;
    struct stat status;
    // With lstat, a link left standing would show up as a link and not as the directory behind it.
    ASSERT_EQ(0, ::lstat(dir_.file("qv/temp").c_str(), &status));
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // 07777 takes in the setuid, setgid and sticky bits too, so the mode has to be exactly 0700.
    EXPECT_EQ(0700u, status.st_mode & 07777);
    EXPECT_EQ("keep", readFile(outside_.file("keep")));
    EXPECT_EQ(1u, outside_.list().size());
    // The next plant needs the name free: symlink and mkfifo fail with EEXIST on a name that is
    // taken.
    ASSERT_TRUE(platform::removeTree(dir_.file("qv/temp")));
  }
}

TEST_F(TrustedDirectoryTest, PrivateDirectoryAndItsFilesAreReachedWithoutLinks) {
  writeFile(outside_.file("target"), "target");
  openRoot();
  TrustedDirectory temp;
  ASSERT_TRUE(root_.makeFreshPrivate("temp", &temp, nullptr));
  std::string error;

  ::symlink(outside_.path().c_str(), dir_.file("qv/link").c_str());
  // Each of these two misses one condition: "open" is root's but lets others read it, "theirs" has
  // mode 0700 but the wrong owner.
  make("qv/open", 0755);
  make("qv/theirs", 0700, kOtherUid);
  for (const char* name : {"link", "open", "theirs", "missing", "..", "a/b"}) {
    TrustedDirectory opened;
    EXPECT_FALSE(root_.openPrivate(name, &opened, &error)) << name;
  }

  ::symlink(outside_.file("target").c_str(), dir_.file("qv/temp/link").c_str());
  ::mkfifo(dir_.file("qv/temp/fifo").c_str(), 0666);
  make("qv/temp/dir", 0700);
  // The FIFO has no process at its other end, so a plain blocking open would hang the test; the
  // calls have to come back with -1 instead.
  for (const char* name : {"link", "fifo", "dir"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(-1, temp.appendToFile(name));
    EXPECT_EQ(-1, temp.openForReading(name));
    platform::FileIdentity identity;
    EXPECT_FALSE(temp.identify(name, &identity));
  }
  // A directory under the name is not replaced, unlike the link in the next step.
  EXPECT_EQ(-1, temp.createFile("dir"));
  platform::Descriptor created(temp.createFile("link"));  // the link goes, a file takes its place
  ASSERT_TRUE(created.valid());
  EXPECT_TRUE(created.writeAll("new", 3));
  EXPECT_EQ("new", readFile(dir_.file("qv/temp/link")));
  EXPECT_EQ("target", readFile(outside_.file("target")));
  // One identity comes from the open descriptor, the other from looking up the name; equal ones
  // show that "link" now names the very file that was created.
  platform::FileIdentity written;
  platform::FileIdentity found;
  ASSERT_TRUE(created.identify(&written));
  ASSERT_TRUE(temp.identify("link", &found));
  EXPECT_TRUE(written == found);
}

}  // namespace
}  // namespace quorvanta
