#include "lib/LogMetrics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeClocks.h"
#include "MetricTestSupport.h"
#include "PatternTexts.h"
#include "RecordingLogger.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "lib/Exception.h"
#include "lib/KeptLogFiles.h"
#include "platform/LocalDate.h"
#include "platform/ReadableFile.h"

namespace quorvanta {
namespace {

// Makes the file hold size bytes, the new ones a hole that reads as zeros.
void extendSparse(const std::string& path, int64_t size) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, size));
  close(fd);
}

// Writes bytes at an offset without changing the size beyond them, as a
// program writing its preallocated log does.
void writeAt(const std::string& path, int64_t offset, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), pwrite(fd, bytes.data(), bytes.size(), offset));
  close(fd);
}

uint64_t inodeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_ino) : 0;
}

// Removes the file and makes it anew with the given content, at a later
// birth time; every status then tells it by the removed file's inode number,
// as when the file system hands the number on (ext4 often does, but not
// while other processes make files beside it).
class RemadeWithItsInode {
 public:
  RemadeWithItsInode(const std::string& path, const std::string& content) {
    const uint64_t inode = inodeOf(path);
    EXPECT_EQ(0, unlink(path.c_str()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later file time tick
    writeFile(path, content);
    platform::setInodeRenumberedForTesting(inodeOf(path), inode);
  }
  ~RemadeWithItsInode() { platform::setInodeRenumberedForTesting(0, 0); }
};

// Counts the times a directory itself is opened (listed) from now on.
class DirectoryOpens {
 public:
  explicit DirectoryOpens(const std::string& directory)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(inotify_add_watch(fd_, directory.c_str(), IN_OPEN), 0);
  }
  ~DirectoryOpens() { close(fd_); }
  int count() {
    char events[65536] __attribute__((aligned(__alignof__(struct inotify_event))));
    ssize_t length;
    while ((length = read(fd_, events, sizeof events)) > 0) {
      for (char* at = events; at < events + length;) {
        const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(at);
        if ((event->mask & IN_ISDIR) != 0 && event->len == 0) ++count_;
        at += sizeof(struct inotify_event) + event->len;
      }
    }
    return count_;
  }

 private:
  int fd_;
  int count_ = 0;
};

// The descriptors of the process open on files in the directory, by their
// targets (" (deleted)" ends the target of a file removed since).
std::map<int, std::string> descriptorsInto(const std::string& directory) {
  std::map<int, std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || target.compare(0, directory.size(), directory) != 0) continue;
    open[std::stoi(entry.path().filename().string())] = target;
  }
  return open;
}

// Those of them open on files removed since, whose space they keep.
int removedFilesHeld(const std::string& directory) {
  const std::string removed = " (deleted)";
  int held = 0;
  for (const auto& fd : descriptorsInto(directory)) {
    const std::string& target = fd.second;
    if (target.size() > removed.size() &&
        target.compare(target.size() - removed.size(), removed.size(), removed) == 0) {
      ++held;
    }
  }
  return held;
}

// Other readers hold every place to keep a file open: a reader made now
// keeps none.
class KeptDescriptorsTaken {
 public:
  KeptDescriptorsTaken() { KeptLogFiles::setCapForTesting(0); }
  ~KeptDescriptorsTaken() { KeptLogFiles::setCapForTesting(-1); }
  KeptDescriptorsTaken(const KeptDescriptorsTaken&) = delete;
  KeptDescriptorsTaken& operator=(const KeptDescriptorsTaken&) = delete;
};

// logrotate's "create" and "compress" without "delaycompress": the log is
// renamed, made anew, and the renamed file compressed and removed at once.
void rotateAndCompress(const std::string& log) {
  ASSERT_EQ(0, rename(log.c_str(), (log + ".1").c_str()));
  writeFile(log, "");
  writeFile(log + ".1.gz", readFile(log + ".1"));
  ASSERT_EQ(0, unlink((log + ".1").c_str()));
}

// The wall clock an hour after (or before) the real one, so that files made
// now were born before (or after) a first request.
void setWallClockFromNow(int64_t seconds) {
  testing::FakeClocks::stepWall(static_cast<int64_t>(time(nullptr)) + seconds -
                                platform::wallClock().seconds);
}

class ScopedToday {
 public:
  explicit ScopedToday(platform::LocalDate date) { set(date); }
  ~ScopedToday() { platform::setTodayForTesting(nullptr); }
  void set(platform::LocalDate date) { platform::setTodayForTesting(&date); }
};

class LogMetricsTest : public ::testing::Test {
 protected:
  std::string request(const std::vector<std::string>& args) { return answer(reader_, "", args); }
  std::string next(const std::string& include = "", const std::string& exclude = "") {
    return request({log_, include, exclude});
  }
  // The message of the ProcessingException that the request raises.
  std::string failure(const std::string& name) { return failure(reader_, name); }
  std::string failure(LogMetrics& reader, const std::string& name) {
    try {
      answer(reader, "", {name});
    } catch (const ProcessingException& e) {
      EXPECT_EQ(0, e.getCode());
      return e.getMessage();
    }
    return "no failure";
  }

  testing::FakeClocks clocks_;
  TempDir dir_;
  std::string log_ = dir_.file("app.log");
  LogMetrics reader_;
  RecordingLogger logger_;
  ScopedLogger installed_{&logger_};
};

TEST(LogMetricsDateTest, DatePatternsExpandWhereTheyStand) {
  struct Case {
    const char* name;
    int year, month, day;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\logs\\app-%dd-%mm-%yyyy.log", 2009, 3, 5, "C:\\logs\\app-05-03-2009.log"},
      {"%yyyy_%m_%d.txt", 2009, 3, 5, "2009_0305.txt"},
      {"%dd%mm%yyyy", 2009, 3, 5, "05032009"},
      {"%yy-%mm-%dd", 2005, 1, 1, "05-01-01"},
      {"/var/log/%MM/%DD/%YY.log", 2009, 12, 31, "/var/log/12/31/09.log"},
      {"x%d.%y.%m", 2009, 3, 5, "x050903"},
      {"%dddd-%mm-%yy", 2009, 3, 5, "%dddd-%mm-%yy"},
      {"%yyyyyy-%mm-%dd", 2009, 3, 5, "%yyyyyy-%mm-%dd"},
      {"app.log", 2009, 3, 5, "app.log"},
      {"app-%dd-%mm.log", 2009, 3, 5, "app-%dd-%mm.log"},
      // A "%" outside the date stays where it is.
      {"/logs/100%/app-%dd-%mm-%yyyy.log", 2009, 3, 5, "/logs/100%/app-05-03-2009.log"},
      {"app-%yyyy-%mm-%dd-%h.log", 2009, 3, 5, "app-2009-03-05-%h.log"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, LogMetrics::expandDatePattern(c.name, c.year, c.month, c.day)) << c.name;
  }
  ScopedToday today({2011, 7, 9});
  EXPECT_EQ("log-09.07.2011", LogMetrics::expandDatePattern("log-%dd.%mm.%yyyy"));
}

TEST_F(LogMetricsTest, FollowsNewLinesOnePerRequest) {
  writeFile(log_, "written before the first request\n");
  EXPECT_EQ("EOF", next());
  appendFile(log_, "one\n\n   \n\t\r\n  two  \t\r\ncafé\nhalf");
  EXPECT_EQ("one", next());
  EXPECT_EQ("  two", next());  // blank lines skipped; leading blanks stay
  EXPECT_EQ("café", next());   // text bytes above 127 are kept
  EXPECT_EQ("EOF", next());    // a last line without its line end waits
  testing::FakeClocks::advance(2);
  EXPECT_EQ("half", next());
  EXPECT_EQ("EOF", next());
  appendFile(log_, "\n \n");
  EXPECT_EQ("EOF", next());
  appendFile(log_, "ab");
  appendFile(log_, std::string("\0cd\n", 4));
  EXPECT_EQ("ab", next());  // a zero byte ends the line's text
  EXPECT_EQ("EOF", next());
}

TEST_F(LogMetricsTest, LongLinesComeInPieces) {
  writeFile(log_, "");
  EXPECT_EQ("EOF", next());
  appendFile(log_, std::string(70000, 'a') + "\nb\n");
  EXPECT_EQ(std::string(65535, 'a'), next());
  EXPECT_EQ(std::string(70000 - 65535, 'a'), next());
  EXPECT_EQ("b", next());
}

TEST_F(LogMetricsTest, FilteredLinesAnswerZeroAndAreNotSentAgain) {
  struct Case {
    const char* include;
    const char* exclude;
    const char* line;
    const char* answer;
  };
  const Case cases[] = {
      {"ERR", "", "ERROR disk full", "ERROR disk full"},
      {"ERR", "", "INFO all well", "0"},
      {"", "debug", "debug noise", "0"},
      {"", "debug", "info kept", "info kept"},
      {"ERR", "net", "ERROR net down", "0"},
      {"ERR", "net", "ERROR disk", "ERROR disk"},
      {"(", "", "bad include pattern", "0"},
      {"", "(", "bad exclude pattern", "bad exclude pattern"},
  };
  writeFile(log_, "");
  EXPECT_EQ("EOF", next());
  for (const Case& c : cases) {
    appendFile(log_, std::string(c.line) + "\n");
    EXPECT_EQ(c.answer, next(c.include, c.exclude)) << c.line;
    EXPECT_EQ("EOF", next(c.include, c.exclude)) << c.line;
  }
}

// Include and exclude patterns over a line of 60 KB on which the
// backtracking walk alone gives up (a repeated group recurses once per
// repetition): the line is filtered by the patterns' answers.
TEST_F(LogMetricsTest, PatternsOverALongLineFilterByTheirAnswer) {
  const std::string line = testing::abab(60000);
  struct Case {
    const char* include;
    const char* exclude;
    std::string line;
    std::string answer;
  };
  const Case cases[] = {
      {"(ab)+", "", line, line},
      {"", "(ab)+", line, "0"},
      {"(a|b)+z", "", line + "z", line + "z"},
      {"", "(a|b)+z", line + "z", "0"},
      {"(ab)*z", "", line, "0"},
      {"", "(ab)*z", line, line},
  };
  writeFile(log_, "");
  EXPECT_EQ("EOF", next());
  for (const Case& c : cases) {
    appendFile(log_, c.line + "\n");
    const std::string answer = next(c.include, c.exclude);
    EXPECT_TRUE(answer == c.answer) << c.include << " / " << c.exclude << ": " << answer.substr(0, 80);
  }
}

TEST_F(LogMetricsTest, TruncatedOrRotatedFilesAreReadFromTheirStart) {
  writeFile(log_, "");
  EXPECT_EQ("EOF", next());
  appendFile(log_, "first line of the old file\nsecond line of the old file\n");
  EXPECT_EQ("first line of the old file", next());

  // Truncated below the position (copy and truncate).
  writeFile(log_, "short\n");
  EXPECT_EQ("short", next());

  // Renamed away and replaced by a new file that is already longer than the
  // position, so only its identity tells it apart.
  ASSERT_EQ(0, rename(log_.c_str(), (log_ + ".1").c_str()));
  writeFile(log_, "the new file begins with this line\nand goes on\n");
  EXPECT_EQ("the new file begins with this line", next());
  EXPECT_EQ("and goes on", next());
  EXPECT_EQ("EOF", next());
}

TEST_F(LogMetricsTest, ACopiedAndTruncatedFileThatRegrewPastThePositionIsReadFromItsStart) {
  writeFile(log_, "");
  EXPECT_EQ("EOF", next());
  appendFile(log_, "a-line-1\n");
  EXPECT_EQ("a-line-1", next());
  writeFile(log_, "a-long-line-number-one-of-the-new-file\nsecond\n");  // same inode
  EXPECT_EQ("a-long-line-number-one-of-the-new-file", next());
  EXPECT_EQ("second", next());
  EXPECT_EQ("EOF", next());
}

// Rotated by rename while its program still writes it (logrotate's
// "create"): the old file stays followed, its complete lines first, until
// it has been read to its end and has not changed for 5 s; an unterminated
// last line is then answered as it is. Lines written to it later are lost.
TEST_F(LogMetricsTest, ARenamedFileIsFollowedUntilItHasNotChangedForFiveSeconds) {
  const std::string old = dir_.file("app.log-20261217");
  writeFile(log_, "");
  EXPECT_EQ("EOF", next());
  appendFile(log_, "before\n");
  ASSERT_EQ(0, rename(log_.c_str(), old.c_str()));
  writeFile(log_, "new1\n");
  appendFile(old, "late1\n");
  for (const char* line : {"before", "late1", "new1", "EOF"}) EXPECT_EQ(line, next());
  appendFile(old, "late2\n");
  appendFile(log_, "new2\n");
  for (const char* line : {"late2", "new2", "EOF"}) EXPECT_EQ(line, next());
  testing::FakeClocks::advance(4.9);
  EXPECT_EQ("EOF", next());
  appendFile(old, "late3\n");
  EXPECT_EQ("late3", next());
  appendFile(old, "last unterminated");
  testing::FakeClocks::advance(4.9);
  EXPECT_EQ("EOF", next());  // changed since the last request: 5 s more
  testing::FakeClocks::advance(5);
  EXPECT_EQ("last unterminated", next());
  appendFile(old, " written late\n");
  appendFile(log_, "new3\n");
  for (const char* line : {"new3", "EOF"}) EXPECT_EQ(line, next());

  // The previous day's file of a dated name likewise.
  ScopedToday today({2009, 3, 5});
  const std::string pattern = dir_.file("app-%yyyy%mm%dd.log");
  LogMetrics dated;
  writeFile(dir_.file("app-20090305.log"), "");
  EXPECT_EQ("EOF", answer(dated, "", {pattern}));
  today.set({2009, 3, 6});
  appendFile(dir_.file("app-20090305.log"), "last of the fifth\n");
  writeFile(dir_.file("app-20090306.log"), "sixth\n");
  EXPECT_EQ("last of the fifth", answer(dated, "", {pattern}));
  EXPECT_EQ("sixth", answer(dated, "", {pattern}));
  appendFile(dir_.file("app-20090305.log"), "later of the fifth\n");
  EXPECT_EQ("later of the fifth", answer(dated, "", {pattern}));
  testing::FakeClocks::advance(5);
  EXPECT_EQ("EOF", answer(dated, "", {pattern}));
  appendFile(dir_.file("app-20090305.log"), "lost\n");
  EXPECT_EQ("EOF", answer(dated, "", {pattern}));

  // Rewritten since its rotation: not read again.
  ASSERT_EQ(0, rename(log_.c_str(), dir_.file("app.log.3").c_str()));
  writeFile(dir_.file("app.log.3"), "rewritten\n");
  writeFile(log_, "first of the fourth\n");
  EXPECT_EQ("first of the fourth", next());
}

// Rotated again while the old file is still followed: the complete lines
// of each file seen under the name come in turn, oldest first.
TEST_F(LogMetricsTest, FilesRotatedWhileTheOneBeforeIsFinishedAreReadToo) {
  writeFile(log_, "");
  EXPECT_EQ("EOF", next());
  appendFile(log_, "a1\na2\n");
  ASSERT_EQ(0, rename(log_.c_str(), dir_.file("app.log.1").c_str()));
  writeFile(log_, "b1\nb2\n");
  EXPECT_EQ("a1", next());
  ASSERT_EQ(0, rename(log_.c_str(), dir_.file("app.log.2").c_str()));
  writeFile(log_, "c1\n");
  EXPECT_EQ("a2", next());
  ASSERT_EQ(0, rename(log_.c_str(), dir_.file("app.log.3").c_str()));
  writeFile(log_, "d1\n");
  for (const char* line : {"b1", "b2", "c1", "d1", "EOF"}) EXPECT_EQ(line, next());
  // The file that replaced it is removed meanwhile.
  appendFile(log_, "d2\nd3\n");
  ASSERT_EQ(0, rename(log_.c_str(), dir_.file("app.log.4").c_str()));
  writeFile(log_, "e1\n");
  EXPECT_EQ("d2", next());
  ASSERT_EQ(0, unlink(log_.c_str()));
  writeFile(log_, "f1\n");
  // The removed file is still read through the descriptor kept for it.
  for (const char* line : {"d3", "e1", "f1", "EOF"}) EXPECT_EQ(line, next());
}

// A rotated file put back under the name while it is still followed (a
// rotation undone) goes on where it was: none of its lines comes again.
TEST_F(LogMetricsTest, ARotatedFilePutBackUnderTheNameGoesOnWhereItWas) {
  writeFile(log_, "");
  EXPECT_EQ("EOF", next());
  appendFile(log_, "a1\na2\n");
  EXPECT_EQ("a1", next());
  ASSERT_EQ(0, rename(log_.c_str(), dir_.file("app.log.1").c_str()));
  writeFile(log_, "b1\n");
  EXPECT_EQ("a2", next());
  ASSERT_EQ(0, rename(log_.c_str(), dir_.file("app.log.b").c_str()));
  ASSERT_EQ(0, rename(dir_.file("app.log.1").c_str(), log_.c_str()));
  appendFile(log_, "a3\n");
  for (const char* line : {"b1", "a3", "EOF"}) EXPECT_EQ(line, next());
  appendFile(log_, "a4\n");
  for (const char* line : {"a4", "EOF"}) EXPECT_EQ(line, next());
}

// Holes are skipped, blank and zero bytes read at most 4 MiB per request,
// and zero bytes before a line are not its text, across piece boundaries.
TEST_F(LogMetricsTest, BlankZeroAndSparseTailsAreReadWithinABudget) {
  const int64_t kBudget = int64_t{4} << 20;
  const int64_t kSlack = 65536;
  writeFile(log_, "x\n");
  EXPECT_EQ("EOF", next());
  extendSparse(log_, int64_t{20} << 30);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ("EOF", next());
    EXPECT_LE(reader_.lastRequestBytesRead(), kSlack);
  }
  appendFile(log_, "after-hole\n");
  EXPECT_EQ("after-hole", next());
  EXPECT_LE(reader_.lastRequestBytesRead(), kSlack);

  // The line's first byte is the last of a 65,535-byte piece of zeros.
  appendFile(log_, std::string(65534, '\0') + "after-zeros\n");
  EXPECT_EQ("after-zeros", next());

  struct Case {
    char fill;
    int requests;  // answering EOF before the line
  };
  for (const Case& c : {Case{'\0', 2}, Case{'\n', 2}, Case{' ', 2}}) {
    appendFile(log_, std::string(10 << 20, c.fill) + "after-blanks\n");
    for (int k = 0; k < c.requests; ++k) {
      EXPECT_EQ("EOF", next()) << int(c.fill);
      EXPECT_LE(reader_.lastRequestBytesRead(), kBudget + kSlack) << int(c.fill);
    }
    const std::string line = next();
    EXPECT_EQ("after-blanks", line.substr(line.find_first_not_of(' '))) << int(c.fill);
    EXPECT_EQ("EOF", next());
  }
}

// One budget per request, also when it finishes a rotated file and goes on
// into the new one.
TEST_F(LogMetricsTest, ARequestThatFinishesARotatedFileReadsWithinOneBudget) {
  const int64_t kBudget = int64_t{4} << 20;
  const int64_t kSlack = 65536;
  writeFile(log_, "");
  EXPECT_EQ("EOF", next());
  appendFile(log_, std::string(3 << 20, '\n'));
  ASSERT_EQ(0, rename(log_.c_str(), dir_.file("app.log.1").c_str()));
  writeFile(log_, std::string(6 << 20, '\n') + "new\n");
  EXPECT_EQ("EOF", next());
  EXPECT_LE(reader_.lastRequestBytesRead(), kBudget + kSlack);
  EXPECT_EQ("EOF", next());
  EXPECT_EQ("new", next());
}

TEST_F(LogMetricsTest, ALineStillBeingWrittenWaitsForItsLineFeed) {
  writeFile(log_, "old\npart");
  EXPECT_EQ("EOF", next());
  appendFile(log_, "ial\n");
  EXPECT_EQ("partial", next());  // the first request stopped after the last line feed

  // One write that stalls halfway (page-cache throttling): requests in the
  // meantime, however far apart below 2 s, do not split it.
  appendFile(log_, "ERROR half-writ");
  EXPECT_EQ("EOF", next("half-written"));
  testing::FakeClocks::advance(1.9);
  EXPECT_EQ("EOF", next("half-written"));
  appendFile(log_, "ten line\n");
  EXPECT_EQ("ERROR half-written line", next("half-written"));

  // Never finished: answered once it has not grown for 2 s, judged from the
  // request that first saw it at that size.
  appendFile(log_, "no line feed");
  testing::FakeClocks::advance(5);
  EXPECT_EQ("EOF", next());
  testing::FakeClocks::advance(1.5);
  appendFile(log_, " yet");
  EXPECT_EQ("EOF", next());
  testing::FakeClocks::advance(1.9);
  EXPECT_EQ("EOF", next());
  testing::FakeClocks::advance(0.1);
  EXPECT_EQ("no line feed yet", next());
  EXPECT_EQ("EOF", next());

  // A full piece of a long line is answered at once; only the rest waits.
  appendFile(log_, "\n" + std::string(65535, 'a'));
  EXPECT_EQ(std::string(65535, 'a'), next());
  appendFile(log_, "bc");
  EXPECT_EQ("EOF", next());
  testing::FakeClocks::advance(2);
  EXPECT_EQ("bc", next());
}

// A program that preallocates its log writes it in place: the size stays, and
// zero bytes after a line's text are bytes not written yet.
TEST_F(LogMetricsTest, ALogWrittenInPlaceOverPreallocatedZeros) {
  // Beyond the first request's 4 MiB look back, only a hole follows the lines.
  for (const int64_t size : {int64_t{1} << 20, int64_t{4096}, int64_t{64} << 20}) {
    LogMetrics reader;
    writeFile(log_, "line1\n");
    extendSparse(log_, size);
    auto nextLine = [&] { return answer(reader, "", {log_}); };
    EXPECT_EQ("EOF", nextLine()) << size;
    EXPECT_LE(reader.lastRequestBytesRead(), int64_t{4} << 20) << size;
    writeAt(log_, 6, "ERROR half-writ");
    EXPECT_EQ("EOF", nextLine()) << size;
    writeAt(log_, 21, "ten line\nline3\n");
    EXPECT_EQ("ERROR half-written line", nextLine()) << size;
    EXPECT_EQ("line3", nextLine()) << size;
    EXPECT_EQ("EOF", nextLine()) << size;
    // Never finished: answered once it has not grown for 2 s, and what
    // follows it is still read.
    writeAt(log_, 36, "no line feed");
    EXPECT_EQ("EOF", nextLine()) << size;
    testing::FakeClocks::advance(2);
    EXPECT_EQ("no line feed", nextLine()) << size;
    writeAt(log_, 48, "\nline5\n");
    EXPECT_EQ("line5", nextLine()) << size;
    EXPECT_EQ("EOF", nextLine()) << size;
  }
}

// Zeros written beforehand (dd, or a preallocation the file system cannot
// make sparse) hold no line: the first request skips them backwards, beyond
// its 4 MiB look back, and rests after the last line before them.
TEST_F(LogMetricsTest, ALogWrittenInPlaceOverZerosWrittenBeforehand) {
  writeFile(log_, "line1\n" + std::string(8 << 20, '\0'));
  EXPECT_EQ("EOF", next());
  writeAt(log_, 6, "line2\n");
  EXPECT_EQ("line2", next());
  EXPECT_EQ("EOF", next());

  // A long last line that reaches into the zeros rests where they begin.
  LogMetrics reader;
  writeFile(log_, std::string(5 << 20, 'x') + std::string(3 << 20, '\0'));
  EXPECT_EQ("EOF", answer(reader, "", {log_}));
  writeAt(log_, 5 << 20, "\nline3\n");
  EXPECT_EQ("line3", answer(reader, "", {log_}));
}

// Copied and truncated (or made anew), then grown past the position before
// the next request, with lines of one format: the whole last line before the
// position tells the new contents apart. A file made anew that got the
// inode number of the removed one is told apart by its birth time, except
// on an overlay file system; byte-for-byte the same lines cannot be.
TEST_F(LogMetricsTest, AFileRewrittenPastThePositionIsReadFromItsStart) {
  auto line = [](int k) {
    char text[64];
    snprintf(text, sizeof text, "2026-12-17 10:00:%02d health 200 OK\n", k);
    return std::string(text);
  };
  writeFile(log_, "");
  EXPECT_EQ("EOF", next());
  appendFile(log_, line(1) + line(2) + line(3));
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(line(k).substr(0, line(k).size() - 1), next());
  std::string regrown;
  for (int k = 11; k <= 22; ++k) regrown += line(k);
  writeFile(log_, regrown);  // truncated in place, then written past the position
  for (int k = 11; k <= 22; ++k) EXPECT_EQ(line(k).substr(0, line(k).size() - 1), next()) << k;
  EXPECT_EQ("EOF", next());

  // Removed and made anew with the same inode number (no descriptor keeps
  // the old one), the last line before the position the same.
  struct Case {
    bool birthTimes;
    bool overlay;
    const char* answer;
  };
  KeptDescriptorsTaken taken;
  const std::string remade = dir_.file("remade.log");
  const std::string same = "the same last line of a message\n";
  for (const Case& c : {Case{true, false, "other"}, Case{false, false, "after"},
                        Case{true, true, "after"}}) {
    platform::setBirthTimesHiddenForTesting(!c.birthTimes);
    platform::setOverlayFileSystemForTesting(c.overlay);
    LogMetrics reader;
    writeFile(remade, "first\n" + same);
    EXPECT_EQ("EOF", answer(reader, "", {remade}));
    std::string answered;
    {
      RemadeWithItsInode remadeFile(remade, "other\n" + same + "after\n");
      answered = answer(reader, "", {remade});
    }
    platform::setBirthTimesHiddenForTesting(false);
    platform::setOverlayFileSystemForTesting(false);
    EXPECT_EQ(c.answer, answered) << c.birthTimes << c.overlay;
  }
}

// A log missing at the first request is read from its start once it appears
// only when it was made after that request; one moved into place with its
// history is started after its last line. Without birth times, the
// modification time decides. A new day's dated name is read from its start.
TEST_F(LogMetricsTest, ALogThatAppearsWithHistoryIsNotReplayed) {
  struct Case {
    int64_t firstRequestFromNow;  // seconds
    bool birthTimes;
    int64_t modifiedFromNow;
    const char* answer;
  };
  const Case cases[] = {
      {3600, true, 0, "EOF"},           // made before the first request
      {-3600, true, 0, "old"},          // made after it
      {-3600, true, -7200, "old"},      // made after it, an old modification time
      {-3600, false, -7200, "EOF"},     // no birth time: modified before
      {-3600, false, 0, "old"},         // no birth time: modified after
  };
  int n = 0;
  for (const Case& c : cases) {
    setWallClockFromNow(c.firstRequestFromNow);
    platform::setBirthTimesHiddenForTesting(!c.birthTimes);
    LogMetrics reader;
    const std::string name = dir_.file("late-" + std::to_string(n++) + ".log");
    EXPECT_EQ("Failed to stat the file for log metrics.", failure(reader, name));
    const std::string history = dir_.file("history");
    writeFile(history, "old\n");
    const struct timespec times[2] = {{time(nullptr) + c.modifiedFromNow, 0},
                                      {time(nullptr) + c.modifiedFromNow, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, history.c_str(), times, 0));
    ASSERT_EQ(0, rename(history.c_str(), name.c_str()));
    EXPECT_EQ(c.answer, answer(reader, "", {name})) << n;
    appendFile(name, "new\n");
    EXPECT_EQ("new", answer(reader, "", {name})) << n;
    platform::setBirthTimesHiddenForTesting(false);
  }

  setWallClockFromNow(3600);
  ScopedToday today({2009, 3, 5});
  const std::string pattern = dir_.file("app-%yyyy%mm%dd.log");
  LogMetrics dated;
  EXPECT_EQ("Failed to stat the file for log metrics.", failure(dated, pattern));
  today.set({2009, 3, 6});
  writeFile(dir_.file("app-20090306.log"), "sixth\n");
  EXPECT_EQ("sixth", answer(dated, "", {pattern}));
}

// A name that holds something else for a while (a FIFO, a directory, a link
// to a device) fails those requests and keeps the reader where it was: the
// original file back under the name goes on after its last line answered.
TEST_F(LogMetricsTest, ANameThatBrieflyHoldsSomethingElseKeepsTheReadersPlace) {
  const std::string saved = dir_.file("saved");
  writeFile(log_, "");
  EXPECT_EQ("EOF", next());
  appendFile(log_, "one\ntwo\n");
  EXPECT_EQ("one", next());
  for (const char* kind : {"fifo", "directory", "device"}) {
    ASSERT_EQ(0, rename(log_.c_str(), saved.c_str()));
    const std::string what = kind;
    const int made = what == "fifo"        ? mkfifo(log_.c_str(), 0600)
                     : what == "directory" ? mkdir(log_.c_str(), 0700)
                                           : symlink("/dev/zero", log_.c_str());
    ASSERT_EQ(0, made) << kind;
    EXPECT_EQ("Failed to open file for log metrics.", failure(log_)) << kind;
    EXPECT_TRUE(logger_.has("WARN", "Cannot open [" + log_ + "]")) << kind;
    ASSERT_EQ(0, remove(log_.c_str()));
    ASSERT_EQ(0, rename(saved.c_str(), log_.c_str()));
  }
  EXPECT_EQ("two", next());
  EXPECT_EQ("EOF", next());
}

// The reader runs as root: a link at the name leads it to the file the link
// names only when the link is root's or that file's owner's, so another user
// who can write in the log's directory cannot have it read a file of
// root's. A link refused fails the request and changes nothing.
TEST_F(LogMetricsTest, ALinkAtTheNameIsFollowedOnlyWhenItsOwnerOwnsWhatItNames) {
  const uid_t kOther = 65534;
  const std::string secret = dir_.file("secret");
  writeFile(secret, "root:secret\n");
  const std::string others = dir_.file("others.log");
  writeFile(others, "others' line\n");
  ASSERT_EQ(0, chown(others.c_str(), kOther, kOther));
  const std::string saved = dir_.file("saved");
  struct Case {
    std::string target;
    uid_t linkOwner;
    const char* answer;
  };
  const Case cases[] = {
      {secret, kOther, "ProcessingException: Failed to open file for log metrics."},
      {secret, 0, "root:secret"},
      {others, kOther, "others' line"},
      // The file the reader follows and keeps open, root's.
      {saved, kOther, "ProcessingException: Failed to open file for log metrics."},
  };
  for (const Case& c : cases) {
    LogMetrics reader;
    writeFile(log_, "");
    EXPECT_EQ("EOF", answer(reader, "", {log_}));
    ASSERT_EQ(0, rename(log_.c_str(), saved.c_str()));
    ASSERT_EQ(0, symlink(c.target.c_str(), log_.c_str()));
    ASSERT_EQ(0, lchown(log_.c_str(), c.linkOwner, c.linkOwner));
    EXPECT_EQ(c.answer, answerOrError(reader, "", {log_})) << c.target << " " << c.linkOwner;
    ASSERT_EQ(0, unlink(log_.c_str()));
    ASSERT_EQ(0, rename(saved.c_str(), log_.c_str()));
    appendFile(log_, "mine\n");
    EXPECT_EQ("mine", answerOrError(reader, "", {log_})) << c.target << " " << c.linkOwner;
  }
}

// The same rule holds for every link on the way: another user's link to a
// directory of theirs is followed, to one of root's it fails the request.
TEST_F(LogMetricsTest, ALinkOnTheWayIsFollowedOnlyWhenItsOwnerOwnsWhatItNames) {
  const uid_t kOther = 65534;
  ASSERT_EQ(0, mkdir(dir_.file("theirs").c_str(), 0755));
  ASSERT_EQ(0, mkdir(dir_.file("root").c_str(), 0755));
  writeFile(dir_.file("theirs/app.log"), "");
  writeFile(dir_.file("root/app.log"), "");
  ASSERT_EQ(0, chown(dir_.file("theirs").c_str(), kOther, kOther));
  ASSERT_EQ(0, chown(dir_.file("theirs/app.log").c_str(), kOther, kOther));
  const struct {
    const char* target;
    const char* answer;
  } cases[] = {
      {"theirs", "theirs"},
      {"root", "ProcessingException: Failed to open file for log metrics."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string link = dir_.file("logs");
    unlink(link.c_str());
    ASSERT_EQ(0, symlink(dir_.file(c.target).c_str(), link.c_str()));
    ASSERT_EQ(0, lchown(link.c_str(), kOther, kOther));
    LogMetrics reader;
    EXPECT_EQ(c.answer == std::string("theirs") ? "EOF" : c.answer,
              answerOrError(reader, "", {link + "/app.log"}));
    appendFile(dir_.file(std::string(c.target) + "/app.log"), std::string(c.target) + "\n");
    EXPECT_EQ(c.answer, answerOrError(reader, "", {link + "/app.log"}));
  }
}

// A rotated file that the reader cannot keep open is opened anew at each
// request, under the same rule: once its directory is reached through
// another user's link to root's directory, it is read no more.
TEST_F(LogMetricsTest, ARotatedFileOpenedAnewFollowsLinksOnlyUnderTheRule) {
  const uid_t kOther = 65534;
  KeptDescriptorsTaken taken;
  ScopedToday today({2009, 3, 4});
  const std::string pattern = dir_.file("%yyyy-%mm-%dd/app.log");
  const std::string day4 = dir_.file("2009-03-04");
  const std::string day5 = dir_.file("2009-03-05");
  const std::string moved = dir_.file("moved");
  ASSERT_EQ(0, mkdir(day4.c_str(), 0755));
  ASSERT_EQ(0, mkdir(day5.c_str(), 0755));
  writeFile(day4 + "/app.log", "");
  EXPECT_EQ("EOF", request({pattern}));
  appendFile(day4 + "/app.log", "a1\na2\n");
  today.set({2009, 3, 5});
  writeFile(day5 + "/app.log", "b1\n");
  EXPECT_EQ("a1", request({pattern}));
  // The earlier day's directory moves, and another user's link to it, a
  // directory of root's, stands in its place.
  ASSERT_EQ(0, rename(day4.c_str(), moved.c_str()));
  ASSERT_EQ(0, symlink(moved.c_str(), day4.c_str()));
  ASSERT_EQ(0, lchown(day4.c_str(), kOther, kOther));
  EXPECT_EQ("b1", request({pattern}));
}

// A reader keeps its file open between requests while the process has
// places for such descriptors, all closed on exec; a rotated file it keeps
// is found without a search. Beyond them, the directory is listed once per
// rotation, however many requests follow the old file.
TEST_F(LogMetricsTest, RotatedFilesAreFoundWithoutListingTheDirectoryAtEachRequest) {
  auto keptInDirectory = [&] {
    const std::map<int, std::string> kept = descriptorsInto(dir_.path());
    for (const auto& fd : kept) EXPECT_NE(0, fcntl(fd.first, F_GETFD) & FD_CLOEXEC) << fd.second;
    return static_cast<int>(kept.size());
  };
  struct Case {
    bool othersKeepAll;
    int listingsPerRotation;
  };
  for (const Case& c : {Case{false, 0}, Case{true, 1}}) {
    std::unique_ptr<KeptDescriptorsTaken> taken;
    if (c.othersKeepAll) {
      taken.reset(new KeptDescriptorsTaken());
    }
    DirectoryOpens listings(dir_.path());
    LogMetrics reader;
    auto nextLine = [&] { return answer(reader, "", {log_}); };
    writeFile(log_, "");
    EXPECT_EQ("EOF", nextLine());
    for (int rotation = 1; rotation <= 2; ++rotation) {
      // Numbered rotation: app.log.1 becomes app.log.2, app.log app.log.1.
      if (rotation == 2) {
        ASSERT_EQ(0, rename(dir_.file("app.log.1").c_str(), dir_.file("app.log.2").c_str()));
      }
      ASSERT_EQ(0, rename(log_.c_str(), dir_.file("app.log.1").c_str()));
      writeFile(log_, "");
      for (int k = 0; k < 10; ++k) {
        appendFile(dir_.file("app.log.1"), "old " + std::to_string(k) + "\n");
        EXPECT_EQ("old " + std::to_string(k), nextLine());
        EXPECT_EQ("EOF", nextLine());
      }
      EXPECT_EQ(c.listingsPerRotation * rotation, listings.count()) << c.othersKeepAll;
      EXPECT_EQ(c.listingsPerRotation * rotation, reader.directoryListings());
    }
    const int keptNow = keptInDirectory();
    EXPECT_TRUE(c.othersKeepAll ? keptNow == 0 : keptNow > 0) << keptNow;
    ASSERT_EQ(0, unlink(dir_.file("app.log.2").c_str()));
    ASSERT_EQ(0, unlink(dir_.file("app.log.1").c_str()));
  }
}

TEST_F(LogMetricsTest, FollowsPastFourGibibytes) {
  const int64_t size = (int64_t{4} << 30) + 12345;
  extendSparse(log_, size);
  EXPECT_EQ("EOF", next());
  appendFile(log_, "beyond 32 bits\n");
  EXPECT_EQ("beyond 32 bits", next());
  appendFile(log_, "and again\n");
  EXPECT_EQ("and again", next());
  // Truncated to below 2 GiB: back to the start, whose hole reads as a
  // blank line.
  extendSparse(log_, int64_t{1} << 20);
  appendFile(log_, "\nafter the hole\n");
  EXPECT_EQ("after the hole", next());
}

TEST_F(LogMetricsTest, DatedFilesSwitchWithTheDate) {
  ScopedToday today({2009, 3, 5});
  const std::string pattern = dir_.file("app-%yyyy%mm%dd.log");
  const std::string day5 = dir_.file("app-20090305.log");
  const std::string day6 = dir_.file("app-20090306.log");
  writeFile(day5, "old\n");
  EXPECT_EQ("EOF", request({pattern}));
  appendFile(day5, "fifth\n");
  EXPECT_EQ("fifth", request({pattern}));

  // The next day's file does not exist yet: the reader stays on the last one.
  today.set({2009, 3, 6});
  appendFile(day5, "late fifth\n");
  EXPECT_EQ("late fifth", request({pattern}));
  EXPECT_EQ("EOF", request({pattern}));

  // Once it exists, it is read from its start.
  writeFile(day6, "sixth\n");
  EXPECT_EQ("sixth", request({pattern}));
  EXPECT_EQ("EOF", request({pattern}));
}

TEST_F(LogMetricsTest, Failures) {
  try {
    request({});
    ADD_FAILURE() << "no failure without arguments";
  } catch (const InvalidArgException& e) {
    EXPECT_EQ("Agrument missing.", e.getMessage());
  }

  EXPECT_EQ("Failed to stat the file for log metrics.", failure(dir_.file("missing.log")));
  EXPECT_TRUE(logger_.has("WARN", "Failed to open log file " + dir_.file("missing.log")));

  // Things that are not regular files are refused at once: a directory, a
  // FIFO with no writer, and a device that never ends.
  ASSERT_EQ(0, mkfifo(dir_.file("fifo").c_str(), 0600));
  for (const std::string& name : {dir_.path(), dir_.file("fifo"), std::string("/dev/zero")}) {
    LogMetrics reader;
    MetricCommand command;
    command.args_ = {name};
    try {
      delete reader.execute(command);
      ADD_FAILURE() << name << " was read";
    } catch (const ProcessingException& e) {
      EXPECT_EQ("Failed to open file for log metrics.", e.getMessage()) << name;
      EXPECT_TRUE(logger_.has("WARN", "Cannot open [" + name + "]")) << name;
    }
  }
}

// /proc/self/pagemap is a regular file of size 0 that reads on for hundreds
// of gibibytes of zeros (blank lines) and cannot seek to its end: a file that
// grows without end while it is read.
TEST_F(LogMetricsTest, AFileIsReadNoFurtherThanItsSizeAtTheOpen) {
  const std::string endless = "/proc/self/pagemap";
  platform::FileStatus status;
  if (!platform::fileStatus(endless, &status) || status.size != 0) {
    GTEST_SKIP() << endless << " is not an empty-looking file here";
  }
  EXPECT_EQ("Failed to seek end of file for log metrics.", failure(endless));
  EXPECT_TRUE(logger_.has("WARN", "Cannot set postition to End [" + endless + "]"));
  EXPECT_EQ("EOF", request({endless}));
  EXPECT_EQ("EOF", request({endless}));
}

// A log that does not exist yet ends the start: all it holds once it exists
// was written after the first request. One that exists but cannot be read
// keeps the start.
TEST_F(LogMetricsTest, ALogMissingAtTheFirstRequestIsReadFromItsStart) {
  EXPECT_EQ("Failed to stat the file for log metrics.", failure(log_));
  writeFile(log_, "first\n");
  EXPECT_EQ("first", next());
  EXPECT_EQ("EOF", next());

  LogMetrics reader;
  const std::string other = dir_.file("other.log");
  ASSERT_EQ(0, mkdir(other.c_str(), 0700));
  EXPECT_THROW(answer(reader, "", {other}), ProcessingException);
  ASSERT_EQ(0, rmdir(other.c_str()));
  writeFile(other, "old\n");
  EXPECT_EQ("EOF", answer(reader, "", {other}));
}

TEST_F(LogMetricsTest, AVanishedFileFailsUntilItComesBack) {
  writeFile(log_, "");
  EXPECT_EQ("EOF", next());
  ASSERT_EQ(0, unlink(log_.c_str()));
  EXPECT_EQ("Failed to stat the file for log metrics.", failure(log_));
  writeFile(log_, "back\n");
  EXPECT_EQ("back", next());
}

// The log's directory cleaned out while the reader still follows a rotated
// file: once the name has held no file for 5 s (nothing, a directory, or a
// link the reader refuses), failing requests let go of the files removed
// meanwhile, so that their space is freed. A name missing for less (a rename
// before its create) loses nothing.
TEST_F(LogMetricsTest, FilesRemovedWhileTheNameFailsAreLetGoAfterFiveSeconds) {
  const std::string secret = dir_.file("secret");
  writeFile(secret, "root:secret\n");
  for (const std::string kind : {"nothing", "directory", "others' link"}) {
    LogMetrics reader;
    auto nextLine = [&] { return answer(reader, "", {log_}); };
    writeFile(log_, "");
    EXPECT_EQ("EOF", nextLine());
    appendFile(log_, "a1\na2\na3\n");
    ASSERT_EQ(0, rename(log_.c_str(), dir_.file("app.log.1").c_str()));
    writeFile(log_, "b1\n");
    EXPECT_EQ("a1", nextLine());
    ASSERT_EQ(0, unlink(dir_.file("app.log.1").c_str()));
    ASSERT_EQ(0, rename(log_.c_str(), dir_.file("app.log.b").c_str()));
    EXPECT_THROW(nextLine(), ProcessingException) << kind;
    testing::FakeClocks::advance(4.9);
    EXPECT_THROW(nextLine(), ProcessingException) << kind;
    ASSERT_EQ(0, rename(dir_.file("app.log.b").c_str(), log_.c_str()));
    EXPECT_EQ("a2", nextLine()) << kind;

    ASSERT_EQ(0, unlink(log_.c_str()));
    if (kind == "directory") {
      ASSERT_EQ(0, mkdir(log_.c_str(), 0700));
    } else if (kind == "others' link") {
      ASSERT_EQ(0, symlink(secret.c_str(), log_.c_str()));
      ASSERT_EQ(0, lchown(log_.c_str(), 65534, 65534));
    }
    EXPECT_THROW(nextLine(), ProcessingException) << kind;
    testing::FakeClocks::advance(4.9);
    EXPECT_THROW(nextLine(), ProcessingException) << kind;
    EXPECT_EQ(2, removedFilesHeld(dir_.path())) << kind;
    testing::FakeClocks::advance(0.1);
    EXPECT_THROW(nextLine(), ProcessingException) << kind;
    EXPECT_EQ(0, removedFilesHeld(dir_.path())) << kind;
    if (kind != "nothing") {
      ASSERT_EQ(0, remove(log_.c_str()));
    }
  }
}

// 70 readers of one log, more than a process once kept open: logrotate
// renames and compresses at once, so a reader that kept no descriptor for
// the renamed file would lose every line written since its last request.
TEST_F(LogMetricsTest, ManyReadersLoseNoLineToARotationThatCompressesAtOnce) {
  const int kReaders = 70;
  std::vector<std::unique_ptr<LogMetrics>> readers;
  writeFile(log_, "");
  for (int k = 0; k < kReaders; ++k) {
    readers.emplace_back(new LogMetrics());
    EXPECT_EQ("EOF", answer(*readers.back(), "", {log_}));
  }
  int lost = 0;
  for (int rotation = 0; rotation < 3; ++rotation) {
    const std::string before = "before rotation " + std::to_string(rotation);
    appendFile(log_, before + " a\n" + before + " b\n");
    rotateAndCompress(log_);
    const std::string after = "after rotation " + std::to_string(rotation);
    appendFile(log_, after + "\n");
    for (const std::unique_ptr<LogMetrics>& reader : readers) {
      std::vector<std::string> answered;
      for (std::string line; (line = answer(*reader, "", {log_})) != "EOF";) {
        answered.push_back(line);
      }
      lost += 3 - static_cast<int>(answered.size());
      EXPECT_EQ((std::vector<std::string>{before + " a", before + " b", after}), answered);
    }
  }
  EXPECT_EQ(0, lost) << "lines lost over " << kReaders << " readers";
}

// Removed files are let go between requests, by the sweeper, however seldom
// the reader asks: one read to its end about 10 s after its last change,
// one with lines not yet asked for once they are read, or after 10 minutes.
TEST_F(LogMetricsTest, RemovedFilesAreLetGoWithoutARequest) {
  KeptLogFiles& kept = KeptLogFiles::instance();
  writeFile(log_, "");
  EXPECT_EQ("EOF", next());
  appendFile(log_, "a1\n");
  EXPECT_EQ("a1", next());
  rotateAndCompress(log_);
  kept.sweep();
  testing::FakeClocks::advance(9.9);
  kept.sweep();
  EXPECT_EQ(1, removedFilesHeld(dir_.path()));
  testing::FakeClocks::advance(0.2);
  // The sweeper's own turn, no request.
  EXPECT_TRUE(waitUntil([&] { return removedFilesHeld(dir_.path()) == 0; }));
  appendFile(log_, "b1\n");
  EXPECT_EQ("b1", next());

  // Lines not yet asked for: kept until they are read.
  appendFile(log_, "b2\nb3\n");
  rotateAndCompress(log_);
  kept.sweep();
  testing::FakeClocks::advance(300);
  kept.sweep();
  EXPECT_EQ(1, removedFilesHeld(dir_.path()));
  for (const char* line : {"b2", "b3", "EOF"}) EXPECT_EQ(line, next());

  // Or for 10 minutes at most.
  appendFile(log_, "c1\n");
  rotateAndCompress(log_);
  kept.sweep();
  testing::FakeClocks::advance(599.9);
  kept.sweep();
  EXPECT_EQ(1, removedFilesHeld(dir_.path()));
  testing::FakeClocks::advance(0.2);
  kept.sweep();
  EXPECT_EQ(0, removedFilesHeld(dir_.path()));
  EXPECT_EQ("EOF", next());
}

// A date in a directory part of the name: the rotated files of earlier
// days, renamed within their own directories, are each found by one listing
// of that directory, and read before the new day's file.
TEST_F(LogMetricsTest, RotatedFilesInDatedDirectoriesAreFoundInTheirOwnDirectory) {
  KeptDescriptorsTaken taken;
  ScopedToday today({2009, 3, 4});
  const std::string pattern = dir_.file("%yyyy-%mm-%dd/app.log");
  std::map<int, std::string> days;
  for (int day : {4, 5, 6}) {
    days[day] = dir_.file("2009-03-0" + std::to_string(day));
    ASSERT_EQ(0, mkdir(days[day].c_str(), 0755));
  }
  writeFile(days[4] + "/app.log", "");
  EXPECT_EQ("EOF", request({pattern}));
  appendFile(days[4] + "/app.log", "a1\na2\n");
  today.set({2009, 3, 5});
  writeFile(days[5] + "/app.log", "b1\nb2\n");
  EXPECT_EQ("a1", request({pattern}));
  DirectoryOpens listed4(days[4]);
  DirectoryOpens listed5(days[5]);
  ASSERT_EQ(0, rename((days[4] + "/app.log").c_str(), (days[4] + "/app.log.1").c_str()));
  today.set({2009, 3, 6});
  writeFile(days[6] + "/app.log", "c1\n");
  ASSERT_EQ(0, rename((days[5] + "/app.log").c_str(), (days[5] + "/app.log.1").c_str()));
  for (const char* line : {"a2", "b1", "b2", "c1", "EOF", "EOF"}) {
    EXPECT_EQ(line, request({pattern}));
  }
  EXPECT_EQ(1, listed4.count());
  EXPECT_EQ(1, listed5.count());
}

}  // namespace
}  // namespace quorvanta
