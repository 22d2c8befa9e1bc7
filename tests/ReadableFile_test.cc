/*
 * Checks the file reader against files that each test makes in a temporary directory of its own:
 * splitting into lines, byte reads, error codes, file status and a limit on reads. A reader is
 * opened by path alone, or by path with a status read earlier, and the two swap tests change what
 * the path leads to between the status and the open. An inotify watch on the FIFO shows there
 * whether a refused open touched it. The same reader object is often opened again, so the tests
 * also cover that an earlier failure or limit does not carry over.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ReadableFile.h"
#include "TempDir.h"

namespace quorvanta {
namespace {

// Writes the file below the directory and returns its path.
std::string writeFile(const TempDir& dir, const std::string& name, const std::string& bytes) {
  dir.write(name, bytes);
  return dir.file(name);
}

// A false from readLine ends the loop both at the end of the file and on an error, so the error
// code is checked afterwards to tell them apart. The checks are EXPECT because ASSERT cannot be
// used in a function that returns a value.
std::vector<std::string> linesOf(const std::string& path) {
  platform::ReadableFile file;
  EXPECT_TRUE(file.open(path));
  std::vector<std::string> lines;
  std::string line;
  while (file.readLine(&line)) lines.push_back(line);
  EXPECT_EQ(0, file.error());
  return lines;
}

// Watches a file for opens (inotify reports a FIFO's too).
class OpenWatch {
 public:
  // Non-blocking, so that a read with no event queued fails with EAGAIN at once instead of hanging
  // the test.
  explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, path.c_str(), IN_OPEN), 0);
  }
  ~OpenWatch() { close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // Whether an open was reported since the last call.
  bool opened() {
    char events[4096];
    // One read takes up to 4096 bytes of queued events, which are then gone. A failure other than
    // EAGAIN counts as an open, so a broken watch fails the test rather than passing it.
    return read(fd_, events, sizeof events) > 0 || errno != EAGAIN;
  }

 private:
  int fd_;
};

TEST(ReadableFileTest, LinesDropLineFeedsAndCarriageReturnsBeforeThem) {
  TempDir dir;
  // A final line feed adds no empty line, yet a last line without one still counts. Only a CR
  // directly before a line feed is dropped: "cr\ralone\n" keeps its CR.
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
  // The first line is 16383 x's and the CR, with its line feed at offset 16384. The second is all
  // 40000 characters, where an x follows the CR, so that CR must stay.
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
  // The mask keeps the file type bits of the mode: 0x8000 is a regular file, 0x4000 a directory.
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
  // After a failed open there is nothing to read: bytes give -1, not the 0 of a file's end, and
  // lines give false.
  EXPECT_EQ(-1, file.read(buffer, sizeof(buffer)));
  std::string line;
  EXPECT_FALSE(file.readLine(&line));

  platform::FileStatus status;
  EXPECT_FALSE(platform::fileStatus(dir.file("missing"), &status));
  ASSERT_TRUE(platform::fileStatus(dir.path(), &status));
  EXPECT_EQ(0x4000u, status.mode & 0xF000u);
}

TEST(ReadableFileTest, OnlyRegularFilesOpenAndNoneBlocks) {
  TempDir dir;
  std::string fifo = dir.file("fifo");  // without a writer
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  platform::ReadableFile file;
  // A plain blocking open of a FIFO for reading waits for a writer, so a reader that tried it
  // would hang here.
  for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/null"), fifo}) {
    EXPECT_FALSE(file.open(path)) << path;
    EXPECT_EQ(EINVAL, file.error()) << path;
  }
  ASSERT_TRUE(file.open(writeFile(dir, "f", "abc")));
  EXPECT_EQ(3, file.sizeAtOpen());
}

// A name swapped for a link to a FIFO after its status was read (a user
// racing the reader) is still not opened: opening a FIFO, or a device such
// as a watchdog, acts on it. A link to a regular file opens.
TEST(ReadableFileTest, ANameSwappedForALinkAfterItsStatusWasReadOpensNoFifo) {
  TempDir dir;
  const std::string path = writeFile(dir, "log", "abc");
  const std::string fifo = dir.file("fifo");
  platform::FileStatus status;
  ASSERT_TRUE(platform::fileStatus(path, &status));
  // The rename keeps the file itself, so the status read above still describes log.1 when a link
  // leads back to it below.
  ASSERT_EQ(0, rename(path.c_str(), dir.file("log.1").c_str()));
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  ASSERT_EQ(0, symlink(fifo.c_str(), path.c_str()));
  OpenWatch watch(fifo);
  platform::ReadableFile file;
  EXPECT_FALSE(file.open(path, status));
  EXPECT_EQ(EINVAL, file.error());
  EXPECT_FALSE(watch.opened()) << "the FIFO was opened";

  ASSERT_EQ(0, unlink(path.c_str()));
  ASSERT_EQ(0, symlink(dir.file("log.1").c_str(), path.c_str()));
  ASSERT_TRUE(file.open(path, status));
  EXPECT_EQ(3, file.sizeAtOpen());
}

// The same for a directory on the way swapped for a link to one that holds
// a FIFO under the name: the opens check what they reach before opening it.
TEST(ReadableFileTest, ADirectorySwappedForALinkAfterTheStatusWasReadOpensNoFifo) {
  TempDir dir;
  ASSERT_EQ(0, mkdir(dir.file("logs").c_str(), 0755));
  ASSERT_EQ(0, mkdir(dir.file("fifos").c_str(), 0755));
  const std::string path = writeFile(dir, "logs/log", "abc");
  const std::string fifo = dir.file("fifos/log");
  platform::FileStatus status;
  ASSERT_TRUE(platform::fileStatus(path, &status));
  ASSERT_EQ(0, rename(dir.file("logs").c_str(), dir.file("logs.1").c_str()));
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  ASSERT_EQ(0, symlink(dir.file("fifos").c_str(), dir.file("logs").c_str()));
  OpenWatch watch(fifo);
  // The link is a directory on the way, not the last name, so refusing links at the name does not
  // catch it; both settings must end in EINVAL.
  for (bool refuseLinks : {false, true}) {
    SCOPED_TRACE(refuseLinks ? "links at the name refused" : "links followed");
    platform::ReadableFile file;
    if (refuseLinks) file.refuseLinks();
    EXPECT_FALSE(file.open(path, status));
    EXPECT_EQ(EINVAL, file.error());
    EXPECT_FALSE(watch.opened()) << "the FIFO was opened";
  }

  ASSERT_EQ(0, unlink(dir.file("logs").c_str()));
  ASSERT_EQ(0, symlink(dir.file("logs.1").c_str(), dir.file("logs").c_str()));
  // With the directory link leading to the original file, both settings open it, since refuseLinks
  // concerns only the last name.
  for (bool refuseLinks : {false, true}) {
    platform::ReadableFile file;
    if (refuseLinks) file.refuseLinks();
    ASSERT_TRUE(file.open(path, status));
    EXPECT_EQ(3, file.sizeAtOpen());
  }
}

TEST(ReadableFileTest, ReadsEndAtTheLimitWhenTheFileGrows) {
  TempDir dir;
  std::string path = writeFile(dir, "growing", "one\ntwo\n");
  platform::ReadableFile bytes;
  platform::ReadableFile lines;
  ASSERT_TRUE(bytes.open(path));
  ASSERT_TRUE(lines.open(path));
  // The limit is set after the open, because a new open clears it.
  bytes.limitReads(bytes.sizeAtOpen());
  lines.limitReads(lines.sizeAtOpen());
  {
    // The inner scope closes the stream, so the 11 new bytes are in the file before the reads
    // start.
    std::ofstream append(path, std::ios::binary | std::ios::app);
    append << "three\nfour\n";
  }
  char buffer[64];
  // The buffer has room for all 19 bytes, so only the limit of 8 can stop the read.
  EXPECT_EQ(8, bytes.read(buffer, sizeof buffer));
  EXPECT_EQ(0, bytes.read(buffer, sizeof buffer));
  std::vector<std::string> seen;
  std::string line;
  while (lines.readLine(&line)) seen.push_back(line);
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), seen);

  ASSERT_TRUE(bytes.open(path));  // a new open has no limit
  EXPECT_EQ(19, bytes.read(buffer, sizeof buffer));
}

}  // namespace
}  // namespace quorvanta
