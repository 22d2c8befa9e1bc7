#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/klog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include "lib/Exception.h"
#include "lib/FileMetrics.h"
#include "lib/MemoryGate.h"
#include "MetricTestSupport.h"
#include "PatternTexts.h"
#include "TempDir.h"
#include "ToolOutput.h"

namespace quorvanta {
namespace {

// Writes the file below the directory and returns its path.
std::string writeFile(const TempDir& dir, const std::string& name, const std::string& bytes) {
  dir.write(name, bytes);
  return dir.file(name);
}

const int64_t k64MiB = 67108864;

// The first field that a coreutils tool prints for the file.
std::string toolOutput(const std::string& tool, const std::string& path) {
  std::string text = referenceToolOutput(tool + " '" + path + "'");
  return text.substr(0, text.find(' '));
}

std::string randomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

void makeSparseFile(const std::string& path, int64_t size) {
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, size));
  close(fd);
}

class FileMetricsTest : public ::testing::Test {
 protected:
  std::string run(const std::string& function, const std::vector<std::string>& args) {
    MetricCommand command;
    command.metric_ = "filesystem_file";
    command.function_ = function;
    command.args_ = args;
    std::unique_ptr<ResultInfo> result(metrics_.execute(command));
    return result->getValue();
  }

  // Runs the function and expects the exception type with the text.
  template <typename ExceptionType>
  void expectFailure(const std::string& function, const std::vector<std::string>& args,
                     const std::string& text) {
    try {
      run(function, args);
      ADD_FAILURE() << function << " did not throw; wanted " << text;
    } catch (const ExceptionType& e) {
      EXPECT_EQ(text, e.getMessage()) << function;
      EXPECT_EQ(0, e.getCode());
    } catch (const Exception& e) {
      ADD_FAILURE() << function << " threw the wrong type: " << e;
    }
  }

  FileMetrics metrics_;
  TempDir dir_;
};

TEST_F(FileMetricsTest, NameAndUnknownFunctions) {
  EXPECT_EQ("filesystem_file", metrics_.getName());
  expectFailure<UnsupportedException>("sha1", {"x"}, "Command unsupported.");
  expectFailure<UnsupportedException>("", {"x"}, "Command unsupported.");
  expectFailure<UnsupportedException>("MD5SUM", {"x"}, "Command unsupported.");
}

TEST_F(FileMetricsTest, ExistsOnlyForRegularFiles) {
  std::string file = writeFile(dir_, "plain", "x");
  EXPECT_EQ("1", run("exists", {file}));
  EXPECT_EQ("1", run("exists", {file, "ignored"}));
  EXPECT_EQ("0", run("exists", {dir_.path()}));
  EXPECT_EQ("0", run("exists", {dir_.file("missing")}));
  EXPECT_EQ("0", run("exists", {""}));
  expectFailure<InvalidArgException>("exists", {}, "Agruments missing.");
}

TEST_F(FileMetricsTest, TimeByMode) {
  std::string file = writeFile(dir_, "timed", "x");
  struct timespec times[2] = {{1000000001, 0}, {1500000002, 0}};  // access, modify
  ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
  struct stat info;
  ASSERT_EQ(0, stat(file.c_str(), &info));

  EXPECT_EQ("1500000002", run("time", {file}));
  EXPECT_EQ("1500000002", run("time", {file, ""}));
  EXPECT_EQ("1500000002", run("time", {file, "modify"}));
  EXPECT_EQ("1000000001", run("time", {file, "access"}));
  EXPECT_EQ(std::to_string(info.st_ctime), run("time", {file, "change"}));

  expectFailure<ProcessingException>("time", {file, "Modify"}, "Failed to get stat.");
  expectFailure<ProcessingException>("time", {dir_.file("missing")}, "Failed to get stat.");
  expectFailure<InvalidArgException>("time", {}, "Agruments missing.");
  expectFailure<InvalidArgException>("time", {"", "modify"}, "Agruments missing.");
}

TEST_F(FileMetricsTest, SizeIsSixtyFourBit) {
  EXPECT_EQ("0", run("size", {writeFile(dir_, "empty", "")}));
  EXPECT_EQ("5", run("size", {writeFile(dir_, "five", "12345")}));
  std::string big = dir_.file("big");
  makeSparseFile(big, 5LL << 30);
  EXPECT_EQ("5368709120", run("size", {big}));
  expectFailure<InvalidArgException>("size", {}, "File name missing.");
  expectFailure<ProcessingException>("size", {dir_.file("missing")}, "Failed to get stat.");
}

TEST_F(FileMetricsTest, ChecksumsMatchTheCoreutilsTools) {
  struct Fixture {
    const char* name;
    std::string bytes;
  } fixtures[] = {
      {"empty", ""},
      {"one", "\xA5"},
      {"abc", "abc"},
      {"crlf", "line one\r\nline two\r\n"},
      {"63", randomBytes(63, 3)},  // around the 64-byte and 16-byte steps
      {"64", randomBytes(64, 4)},
      {"65", randomBytes(65, 5)},
      {"127", randomBytes(127, 6)},
      {"one-block", randomBytes(16384, 1)},
      {"blocks-and-odd", randomBytes(16384 * 3 + 77, 7)},
      {"blocks", randomBytes(100000, 2)},  // several reads, a length of three bytes
  };
  for (const Fixture& fixture : fixtures) {
    std::string path = writeFile(dir_, fixture.name, fixture.bytes);
    EXPECT_EQ(toolOutput("cksum", path), run("cksum", {path})) << fixture.name;
    EXPECT_EQ(toolOutput("md5sum", path), run("md5sum", {path})) << fixture.name;
  }
  EXPECT_EQ("4294967295", run("cksum", {dir_.file("empty")}));

  std::string sparse = dir_.file("sparse");
  makeSparseFile(sparse, k64MiB);
  EXPECT_EQ(toolOutput("cksum", sparse), run("cksum", {sparse}));
}

// Files whose size tells nothing, such as those of /proc, are read to their end.
TEST_F(FileMetricsTest, ProcFilesAreReadWhole) {
  EXPECT_EQ(toolOutput("cksum", "/proc/version"), run("cksum", {"/proc/version"}));
  EXPECT_EQ(toolOutput("md5sum", "/proc/version"), run("md5sum", {"/proc/version"}));
  EXPECT_EQ("Linux", run("regexp", {"/proc/version", "Linux"}));
  EXPECT_EQ("processor", run("regexp", {"/proc/cpuinfo", "processor"}));
}

// One that reads on past 64 MiB (a page map covers the whole address space)
// is refused, never answered from its first 64 MiB as if that were all.
TEST_F(FileMetricsTest, ProcFilesThatReadOnPastTheCapAreRefused) {
  const char kEndless[] = "/proc/self/pagemap";
  if (access(kEndless, R_OK) != 0) GTEST_SKIP() << kEndless << " is not readable";
  expectFailure<ProcessingException>("md5sum", {kEndless},
                                     "Will not calculate MD5 for files larger than 64M");
  expectFailure<ProcessingException>("cksum", {kEndless}, "Failed to open file.");
  expectFailure<ProcessingException>("regexp", {kEndless, "x"}, "Failed to open file.");
  expectFailure<ProcessingException>("regmatch", {kEndless, "x"}, "Failed to open file.");
}

// A field of /proc/self/status ("VmRSS", "VmHWM") in MiB.
double statusMiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) {
      return std::stod(line.substr(field.size() + 1)) / 1024;
    }
  }
  return -1;
}

// Reading one holds no more memory than its share of the gate of
// whole-file texts (64 MiB): a text grown step by step would reach twice it.
TEST_F(FileMetricsTest, ProcFilesThatReadOnHoldNoMoreThanTheirShare) {
  const char kEndless[] = "/proc/self/pagemap";
  if (access(kEndless, R_OK) != 0) GTEST_SKIP() << kEndless << " is not readable";
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread sanitizer's shadow of the text is several times its size";
#endif
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
  const double before = statusMiB("VmRSS");
  ASSERT_GT(before, 0);
  expectFailure<ProcessingException>("regmatch", {kEndless, "x"}, "Failed to open file.");
  EXPECT_LT(statusMiB("VmHWM") - before, 96);
}

// Devices, FIFOs, sockets and directories are refused at once: none of them
// may block a request or be read without end.
TEST_F(FileMetricsTest, ReadsRefuseAnythingButARegularFile) {
  std::string fifo = dir_.file("fifo");  // no writer: an open for reading would wait
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::string socketPath = dir_.file("socket");
  int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(0, bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address));

  for (const std::string& path : {std::string("/dev/zero"), fifo, socketPath, dir_.path()}) {
    SCOPED_TRACE(path);
    expectFailure<SystemException>("md5sum", {path}, "Failed to open file.");
    expectFailure<ProcessingException>("cksum", {path}, "Failed to open file.");
    expectFailure<ProcessingException>("regexp", {path, "x"}, "Failed to open file.");
    expectFailure<ProcessingException>("regmatch", {path, "x"}, "Failed to open file.");
  }
  close(listening);
}

// The function's answer or failure text, or "(still reading)" when it has
// not ended within the time: its thread, with a group of its own, is then
// left behind.
std::string answerWithin(const std::string& function, const std::vector<std::string>& args,
                         int seconds) {
  auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> answered = answer->get_future();
  std::thread([answer, function, args] {
    try {
      std::unique_ptr<ResultInfo> result(
          FileMetrics().execute(metricCommand("filesystem_file", function, args)));
      answer->set_value(result->getValue());
    } catch (const Exception& e) {
      answer->set_value(e.getMessage());
    }
  }).detach();
  if (answered.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    return "(still reading)";
  }
  return answered.get();
}

// The kernel's message buffer is a regular file whose reads wait for the
// next message: a request on it ends at once instead.
TEST_F(FileMetricsTest, ReadsNeverWaitOnARegularFileThatBlocks) {
  const int kUnreadBytes = 9;  // klogctl: bytes waiting to be read from /proc/kmsg
  if (access("/proc/kmsg", R_OK) != 0 || klogctl(kUnreadBytes, nullptr, 0) != 0) {
    GTEST_SKIP() << "/proc/kmsg is not readable or holds unread messages";
  }
  for (const char* function : {"cksum", "md5sum", "regexp", "regmatch"}) {
    EXPECT_EQ("Failed to open file.", answerWithin(function, {"/proc/kmsg", "x"}, 5)) << function;
  }
}

TEST_F(FileMetricsTest, PatternsRefuseAFileTooLargeToHold) {
  std::string big = dir_.file("big");
  makeSparseFile(big, k64MiB + 1);
  expectFailure<ProcessingException>("regexp", {big, "x"}, "Failed to open file.");
  expectFailure<ProcessingException>("regmatch", {big, "x"}, "Failed to open file.");
}

TEST_F(FileMetricsTest, Md5KnownVectorsInLowerCase) {
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", run("md5sum", {writeFile(dir_, "e", "")}));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", run("md5sum", {writeFile(dir_, "a", "abc")}));
  EXPECT_EQ("57edf4a22be3c955ac49da2e2107b67a",
            run("md5sum", {writeFile(dir_, "d", "12345678901234567890123456789012345678901234567890"
                                               "123456789012345678901234567890")}));
}

TEST_F(FileMetricsTest, Md5DigestsExactly64MiBAndRefusesOneByteMore) {
  std::string limit = dir_.file("limit");
  makeSparseFile(limit, k64MiB);
  EXPECT_EQ(toolOutput("md5sum", limit), run("md5sum", {limit}));

  std::string over = dir_.file("over");
  makeSparseFile(over, k64MiB + 1);
  expectFailure<ProcessingException>("md5sum", {over},
                                     "Will not calculate MD5 for files larger than 64M");
}

TEST_F(FileMetricsTest, Md5Failures) {
  expectFailure<InvalidArgException>("md5sum", {}, "Agrument missing.");
  expectFailure<SystemException>("md5sum", {dir_.file("missing")}, "Cannot stat() file");
  expectFailure<SystemException>("md5sum", {dir_.path()}, "Failed to open file.");
}

TEST_F(FileMetricsTest, ChecksumFailures) {
  expectFailure<InvalidArgException>("cksum", {}, "Arguments missing.");
  expectFailure<ProcessingException>("cksum", {dir_.file("missing")}, "Failed to open file.");
  expectFailure<ProcessingException>("cksum", {dir_.path()}, "Failed to open file.");
}

TEST_F(FileMetricsTest, BackslashesSeparatePaths) {
  writeFile(dir_, "win.txt", "abc");
  std::string windowsStyle = dir_.path() + "\\win.txt";
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", run("md5sum", {windowsStyle}));
  EXPECT_EQ("1", run("exists", {windowsStyle}));
  EXPECT_EQ("3", run("size", {windowsStyle}));
  EXPECT_EQ(toolOutput("cksum", dir_.file("win.txt")), run("cksum", {windowsStyle}));
  EXPECT_EQ("1", run("regmatch", {windowsStyle, "b"}));
}

TEST_F(FileMetricsTest, PatternsSearchTheJoinedLines) {
  std::string file = writeFile(dir_, "log", "first line\r\nsecond\nerror 42 here\n");
  struct Case {
    const char* pattern;
    const char* found;
    const char* matched;
  } cases[] = {
      {"linesec", "linesec", "1"},  // spans a line end
      {"error [0-9]+", "error 42", "1"},
      {"^first", "first", "1"},
      {"missing", "EOF", "0"},
      {"", "EOF", "1"},  // an empty match
      {"x*", "EOF", "1"},
      {"(", "EOF", "0"},  // does not compile
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.found, run("regexp", {file, c.pattern})) << c.pattern;
    EXPECT_EQ(c.matched, run("regmatch", {file, c.pattern})) << c.pattern;
  }
  std::string empty = writeFile(dir_, "empty", "");
  EXPECT_EQ("EOF", run("regexp", {empty, "a"}));
  EXPECT_EQ("0", run("regmatch", {empty, "a"}));
}

// The checks of the file group over texts on which the backtracking walk
// alone would run for minutes: every occurrence of the first literal of
// "A.*B" scans to the end of the joined text, and a repeated group recurses
// once per repetition. Each gets the walk's answer.
TEST_F(FileMetricsTest, PatternChecksOverLargeTextsGetTheirAnswer) {
  using testing::abab;
  using testing::applicationLog;
  using testing::wordLog;
  const std::string words = wordLog(256 << 10);
  const std::string application = applicationLog(4 << 20);
  const std::string ab = abab(1 << 20);
  struct Case {
    const char* pattern;
    std::string text;
    const char* matched;
  } cases[] = {
      {"error.*FATAL", words, "0"},
      {"error.*FATAL", "FATAL first\n" + words, "0"},
      {"start.*stop.*FATAL", wordLog(32 << 10), "0"},
      {"start.*stop.*FATAL", "FATAL first\n" + wordLog(32 << 10), "0"},
      {"ERROR.*timeout", application, "0"},
      {"ERROR.*timeout", "timeout first\n" + application, "0"},
      {"ERROR.*timeout", application + "timeout last\n", "1"},
      {"(ab)*z", ab + "z", "1"},
      {"(a|b)+z", ab + "z", "1"},
      {"(ab)+", ab, "1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string file = writeFile(dir_, "large" + std::to_string(n++), c.text);
    EXPECT_EQ(c.matched, answerOrError(metrics_, "regmatch", {file, c.pattern})) << c.pattern;
  }
  std::string file = writeFile(dir_, "ab", ab + "\nz\n");
  std::string found = answerOrError(metrics_, "regexp", {file, "(ab)*z"});
  EXPECT_TRUE(found == ab + "z") << found.substr(0, 80);
  file = writeFile(dir_, "application", application + "timeout last\n");
  found = answerOrError(metrics_, "regexp", {file, "ERROR.*timeout"});
  EXPECT_EQ(0u, found.find("ERROR [worker-7]"));
  EXPECT_EQ(found.size() - 7, found.rfind("timeout"));
}

// A search cut off by the matcher's budget is a failure, never "no match":
// 1200 threads stay alive over a run of a's, and the text ends in the "b"
// that makes them match.
TEST_F(FileMetricsTest, PatternSearchCutOffIsAFailure) {
  testing::ScopedPatternWorkBudget lowered;
  const std::string pattern = testing::manyThreadsPattern();
  std::string file = writeFile(dir_, "as", std::string(1000, 'a') + "\n" + std::string(1000, 'a') + "b");
  ::testing::internal::CaptureStderr();
  for (const char* function : {"regexp", "regmatch"}) {
    expectFailure<ProcessingException>(function, {file, pattern},
                                       "Pattern search reached its step limit.");
  }
  EXPECT_EQ("REGEXP ERROR: match step limit exceeded\nREGEXP ERROR: match step limit exceeded\n",
            ::testing::internal::GetCapturedStderr());
}

// Lines are read in pieces: a "\r\n" split between two pieces still goes,
// and a "\r" that is not before the line end stays.
TEST_F(FileMetricsTest, PatternsJoinLinesReadInPieces) {
  const std::string longLine(16383, 'a');  // its "\r" ends the first piece of 16384 bytes
  std::string file = writeFile(dir_, "pieces", longLine + "\r\nb\r\r\n\nc");
  EXPECT_EQ("ab", run("regexp", {file, "ab"}));
  EXPECT_EQ("0", run("regmatch", {file, "a\r"}));
  EXPECT_EQ("b\rc", run("regexp", {file, "b\rc"}));
  EXPECT_EQ(longLine + "b", run("regexp", {file, "a+b"}));
}

// The pattern functions hold the file's text under the process-wide gate of
// whole-file texts: a request waits while the gate is full, and gives its
// share back when it ends, also on a failure.
TEST_F(FileMetricsTest, PatternTextsWaitForTheirShareOfMemory) {
  std::string file = writeFile(dir_, "log", "error 42\n");
  MemoryGate& gate = MemoryGate::wholeFileTexts();
  ASSERT_EQ(0, gate.held());
  gate.acquire(int64_t{1} << 40);  // more than the limit: nothing else fits
  std::future<std::string> answer =
      std::async(std::launch::async, [&] { return run("regmatch", {file, "error"}); });
  while (gate.waiting() != 1) std::this_thread::yield();
  EXPECT_NE(std::future_status::ready, answer.wait_for(std::chrono::seconds(0)));
  gate.release(int64_t{1} << 40);
  EXPECT_EQ("1", answer.get());
  EXPECT_EQ(0, gate.held());

  testing::ScopedPatternWorkBudget lowered;
  std::string cutOffFile = writeFile(dir_, "as", std::string(2000, 'a') + "b");
  ::testing::internal::CaptureStderr();
  expectFailure<ProcessingException>("regexp", {cutOffFile, testing::manyThreadsPattern()},
                                     "Pattern search reached its step limit.");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(0, gate.held());
}

TEST_F(FileMetricsTest, PatternFailures) {
  std::string file = writeFile(dir_, "log", "text");
  for (const char* function : {"regexp", "regmatch"}) {
    expectFailure<InvalidArgException>(function, {file}, "Agruments missing.");
    expectFailure<InvalidArgException>(function, {}, "Agruments missing.");
    expectFailure<ProcessingException>(function, {dir_.file("missing"), "a"},
                                       "Failed to open file.");
    expectFailure<ProcessingException>(function, {dir_.path(), "a"}, "Failed to open file.");
  }
}

TEST_F(FileMetricsTest, WatcherContract) {
  std::string config = writeFile(dir_, "quorvanta_agentd.xml", "<quorvanta_agentd_config/>\n");
  MetricCommand command;
  command.metric_ = "filesystem_file";
  command.function_ = "md5sum";
  command.args_.push_back(config);
  std::unique_ptr<ResultInfo> result(metrics_.md5sum(command));
  ASSERT_EQ(32u, result->getValue().size());
  EXPECT_EQ(std::string::npos, result->getValue().find_first_not_of("0123456789abcdef"));
  EXPECT_EQ(toolOutput("md5sum", config), result->getValue());
}

}  // namespace
}  // namespace quorvanta
