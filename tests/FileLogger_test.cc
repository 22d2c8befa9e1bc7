/*
 * Checks what a file logger writes by reading its file back and comparing whole strings. A
 * subclass fixes the clock and the fixture sets the zone to UTC, so the helpers can build the
 * expected prefixes. Lines arrive through the QV_LOG macros, which reach the logger installed by a
 * ScopedLogger, or by direct calls. The later tests turn to the file itself: the size limit that
 * moves it to an ".old" copy, links and FIFOs, file modes and a disk that fills up.
 */
#include "lib/FileLogger.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "RecordingLogger.h"
#include "TempDir.h"
#include "gtest/gtest.h"
#include "lib/LogManager.h"
#include "platform/Threads.h"

namespace quorvanta {
namespace {

const time_t kNow = 1700000000;  // 2023-11-14 22:13:20 UTC
const long kMB = 1L << 20;

// Replaces the time source, so date and time in a prefix are known. The inherited constructor
// takes the path, the level and the size limit, where 1 stands for 1 MB.
class FixedClockLogger : public FileLogger {
 public:
  using FileLogger::FileLogger;

 protected:
  time_t currentTime() const override { return kNow; }
};

mode_t fileMode(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Gives -1 for a missing file, so that the checks for 0 prove an empty file is there.
long fileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// The prefix seen at levels 5 and 6. It takes the id of the calling thread, so it must be built on
// the thread that logged.
std::string longPrefix(const char* word, const char* file, int line) {
  char buffer[1024];
  snprintf(buffer, sizeof(buffer), "|%s\t|2023-11-14|22:13:20|Thread[%6li]|[%s:%d]|\t", word,
           platform::currentThreadId(), file, line);
  return buffer;
}

std::string shortPrefix(const char* word) {
  return std::string("|") + word + "\t|2023-11-14|22:13:20|\t|\t|\t";
}

class FileLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_FALSE(dir_.path().empty());
    log_ = dir_.file("agent.log");
  }

  std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // Writes `count` info lines of exactly 1024 bytes each.
  void writeKilobyteLines(FileLogger& logger, int count) {
    // Prefix and newline count too: 1024 - 32 - 1 leaves 991 characters. This holds for a logger
    // that writes the short prefix, such as one at level 4.
    const std::string message(1024 - shortPrefix("INFO").size() - 1, 'x');
    for (int i = 0; i < count; ++i) logger.info(message, "a.cc", 1);
  }

  TempDir dir_;
  std::string log_;
};

TEST_F(FileLoggerTest, InfoLevelWritesShortPrefixAndSkipsDebug) {
  FixedClockLogger logger(log_.c_str(), 4, 1);
  {
    ScopedLogger installed(&logger);
    QV_LOG_DEBUG("hidden");
    QV_LOG_INFO("listening on port " << 8044);
    QV_LOG_ERROR("bind failed");
  }
  EXPECT_EQ(shortPrefix("INFO") + "listening on port 8044\n" + shortPrefix("ERROR") +
                "bind failed\n",
            readFile(log_));
}

TEST_F(FileLoggerTest, DebugLevelWritesThreadAndPlaceOnEveryLine) {
  FixedClockLogger logger(log_.c_str(), 5, 1);
  int line = 0;
  {
    ScopedLogger installed(&logger);
    // Both statements share one source line, so __LINE__ equals the line the macro recorded.
    QV_LOG_WARN("careful"); line = __LINE__;
  }
  logger.debug("detail", "src/lib/X.cc", 7);
  EXPECT_FALSE(logger.isLevel6Enabled());
  EXPECT_EQ(longPrefix("WARN", __FILE__, line) + "careful\n" +
                longPrefix("DEBUG", "src/lib/X.cc", 7) + "detail\n",
            readFile(log_));
}

TEST_F(FileLoggerTest, LevelSixWritesItsLinesAsDebug) {
  FixedClockLogger logger(log_.c_str(), 6, 1);
  ASSERT_TRUE(logger.isLevel6Enabled());
  logger.logLevel6("raw sample", "p.cc", 3);
  EXPECT_EQ(longPrefix("DEBUG", "p.cc", 3) + "raw sample\n", readFile(log_));
}

TEST_F(FileLoggerTest, LevelZeroWritesNothingAndLevelOneOnlyFatal) {
  FixedClockLogger silent(log_.c_str(), 0, 1);
  {
    ScopedLogger installed(&silent);
    QV_LOG_FATAL("dropped");
    QV_LOG_ERROR("dropped");
  }
  EXPECT_EQ("", readFile(log_));

  const std::string fatalLog = dir_.file("fatal.log");
  FixedClockLogger fatalOnly(fatalLog.c_str(), 1, 1);
  {
    ScopedLogger installed(&fatalOnly);
    QV_LOG_ERROR("dropped");
    QV_LOG_FATAL("out of memory");
  }
  EXPECT_EQ(shortPrefix("FATAL") + "out of memory\n", readFile(fatalLog));
}

// write() sits below the level check: a logger at level 1 would drop an info call, yet all three
// lines come out. The numbers 7 and 0 have no word of their own and show as DEBUG.
TEST_F(FileLoggerTest, WriteDoesNotFilterAndNamesUnknownLevelsDebug) {
  FixedClockLogger logger(log_.c_str(), 1, 1);
  logger.write("seven", 7, "a.cc", 1);
  logger.write("zero", 0, "a.cc", 1);
  logger.write("four", 4, "a.cc", 1);
  EXPECT_EQ(shortPrefix("DEBUG") + "seven\n" + shortPrefix("DEBUG") + "zero\n" +
                shortPrefix("INFO") + "four\n",
            readFile(log_));
}

TEST_F(FileLoggerTest, PrefixShowsLocalTime) {
  // In a POSIX TZ text the number is what is added to local time to get UTC, so -2 puts the clock
  // ahead: 22:13:20 becomes 00:13:20 and the date moves to the 15th.
  setenv("TZ", "QVT-2", 1);  // two hours east of UTC
  tzset();
  FixedClockLogger logger(log_.c_str(), 4, 1);
  logger.info("m", "a.cc", 1);
  EXPECT_EQ("|INFO\t|2023-11-15|00:13:20|\t|\t|\tm\n", readFile(log_));
}

TEST_F(FileLoggerTest, EmptyNameCreatesNoFile) {
  char previous[4096];
  // A file made by mistake under a relative name would land in the working directory, so the test
  // moves into the empty one and looks there.
  ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
  ASSERT_EQ(0, chdir(dir_.path().c_str()));
  {
    FixedClockLogger logger("", 5, 1);
    logger.error("dropped", "a.cc", 1);
    FixedClockLogger unnamed(nullptr, 5, 1);
    unnamed.error("dropped", "a.cc", 1);
  }
  ASSERT_EQ(0, chdir(previous));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(FileLoggerTest, LineThatCrossesTheLimitIsKeptThenFileMovesAside) {
  { std::ofstream(log_ + ".old") << "older copy"; }
  FixedClockLogger logger(log_.c_str(), 4, 1);

  writeKilobyteLines(logger, 1024);  // exactly 1 MB: not past the limit
  EXPECT_EQ(kMB, fileSize(log_));
  EXPECT_EQ("older copy", readFile(log_ + ".old"));

  writeKilobyteLines(logger, 1);  // crosses: written in full, then moved
  EXPECT_EQ(kMB + 1024, fileSize(log_ + ".old"));
  // The new file is there right after the move, before another line is written.
  EXPECT_EQ(0, fileSize(log_));

  logger.info("fresh", "a.cc", 1);
  EXPECT_EQ(shortPrefix("INFO") + "fresh\n", readFile(log_));
}

TEST_F(FileLoggerTest, KeepsAppendingWhenTheFileCannotBeMovedAside) {
  // A non-empty directory in the way of the old copy: neither removable nor a
  // rename target.
  ASSERT_EQ(0, mkdir((log_ + ".old").c_str(), 0755));
  { std::ofstream(log_ + ".old/keep") << "x"; }
  FixedClockLogger logger(log_.c_str(), 4, 1);

  writeKilobyteLines(logger, 1025);
  EXPECT_EQ(kMB + 1024, fileSize(log_));
  logger.info("still here", "a.cc", 1);

  const std::string content = readFile(log_);
  // 11 is the length of "still here" and its newline: all 1025 long lines and the last one are in
  // the same file.
  EXPECT_EQ(kMB + 1024 + static_cast<long>(shortPrefix("INFO").size()) + 11,
            static_cast<long>(content.size()));
  EXPECT_EQ(0u, content.find(shortPrefix("INFO") + "xxx"));
  EXPECT_EQ("still here\n", content.substr(content.size() - 11));
}

TEST_F(FileLoggerTest, DoesNotWriteThroughALinkOrIntoAFifo) {
  const std::string target = dir_.file("root-owned");
  { std::ofstream(target) << "keep"; }
  const std::string missing = dir_.file("never-made");
  const std::string linked = dir_.file("linked.log");
  const std::string dangling = dir_.file("dangling.log");
  const std::string fifo = dir_.file("fifo.log");
  ASSERT_EQ(0, symlink(target.c_str(), linked.c_str()));
  ASSERT_EQ(0, symlink(missing.c_str(), dangling.c_str()));
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
  // Following the dangling link with creation would bring its target into being, hence the check
  // that it does not exist.
  for (const std::string& log : {linked, dangling, fifo}) {
    FixedClockLogger logger(log.c_str(), 5, 1);  // a FIFO must not block the open
    logger.error("secret output", "a.cc", 1);
  }
  EXPECT_EQ("keep", readFile(target));
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(FileLoggerTest, MakesNewFilesGroupReadableAndKeepsAnExistingMode) {
  // Under 022 a file asked for with 0666 would get 0644, so the 0640 seen below is the logger's
  // own choice. The mask belongs to the process and is put back at the end.
  const mode_t previous = umask(022);
  const std::string kept = dir_.file("kept.log");
  { std::ofstream(kept) << ""; }
  ASSERT_EQ(0, chmod(kept.c_str(), 0600));
  {
    FixedClockLogger logger(log_.c_str(), 4, 1);
    EXPECT_EQ(0640u, fileMode(log_));

    writeKilobyteLines(logger, 1025);  // moved aside, a new file made
    EXPECT_EQ(0, fileSize(log_));
    EXPECT_EQ(0640u, fileMode(log_));

    FixedClockLogger existing(kept.c_str(), 4, 1);
    existing.info("appended", "a.cc", 1);
    EXPECT_EQ(0600u, fileMode(kept));
  }
  umask(previous);
}

// A full disk, made with a file-size limit in a child process: the second
// line is cut after ten bytes, the third finds no room at all, and the
// fourth, written once there is room again, starts a line of its own.
TEST_F(FileLoggerTest, EndsALineCutShortBeforeTheNextOne) {
  const std::string cutLine = shortPrefix("INFO") + "second";
  // The size limit and the ignored signal hold for a whole process, so a child takes them on. It
  // leaves by _exit, which skips the exit handlers and stream buffers inherited from the test.
  pid_t child = fork();
  ASSERT_LE(0, child);
  if (child == 0) {
    // By default this signal ends a process that writes past the limit; ignored, it lets the write
    // fail with an error instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without privileges.
    const rlim_t unlimited = limit.rlim_cur;
    FixedClockLogger logger(log_.c_str(), 4, 1);
    logger.info("first", "a.cc", 1);
    limit.rlim_cur = static_cast<rlim_t>(fileSize(log_)) + 10;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(1);
    logger.info("second", "a.cc", 1);
    logger.info("no room", "a.cc", 1);
    limit.rlim_cur = unlimited;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(1);
    logger.info("fourth", "a.cc", 1);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The ten bytes are "|INFO", a tab and "|202". The newline behind them comes with the fourth
  // line, and "no room" leaves no trace.
  EXPECT_EQ(shortPrefix("INFO") + "first\n" + cutLine.substr(0, 10) + "\n" +
                shortPrefix("INFO") + "fourth\n",
            readFile(log_));
}

}  // namespace
}  // namespace quorvanta
