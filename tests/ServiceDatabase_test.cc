/*
 * Tests the service database as a directory of one file per service plus a lock file, from
 * creation through update and read to removal. Most tests write through the database and read
 * back, or put something damaged where an entry, the lock or a directory belongs and check the
 * error code. Reads that could block run on a second thread, so that a hang becomes a failed
 * expectation. Updates are also run from several processes at once to show that none is lost.
 */
#include "platform/ServiceDatabase.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "ManagerProcess.h"

namespace quorvanta {
namespace platform {
namespace {

// A directory that cannot be opened gives an empty list, just as an empty one does. The names are
// sorted because readdir promises no order and callers compare whole lists.
std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The command line holds quotes, a percent sign and a line break, the characters most likely to be
// spoilt by storage in a file of name=value lines.
ServiceEntry sampleEntry(const std::string& name) {
  ServiceEntry entry;
  entry.name = name;
  entry.displayName = "Display " + name;
  entry.commandLine = "\"/opt/q/prog\" -c \"/etc/q%20/a\nb.xml\"";
  return entry;
}

// The members are initialised in the order declared, so temp_ must stay before directory_, and
// directory_ before database_. Constructing the database creates nothing on disk.
class ServiceDatabaseTest : public ::testing::Test {
 protected:
  quorvanta::TempDir temp_;
  std::string directory_ = temp_.path() + "/state/services";
  ServiceDatabase database_{directory_};
};

TEST_F(ServiceDatabaseTest, EntryLifecycle) {
  ServiceEntry entry = sampleEntry("QuorvantaAgentManager");
  ASSERT_EQ(0, database_.create(entry));
  EXPECT_EQ(kErrorServiceExists, database_.create(entry));

  ASSERT_EQ(0, database_.update("QuorvantaAgentManager", [](ServiceEntry& e) {
    // Adding a report also moves the entry to the report's state: no line here sets the state, yet
    // the read below expects start-pending. The second and third values come back as checkPoint 1
    // and waitHint 3000.
    e.addReport({kServiceStartPending, 1, 3000, 0, 0});
    e.processId = 42;
    e.processStartTime = 1234567;
  }));
  ServiceEntry read;
  ASSERT_EQ(0, database_.read("QuorvantaAgentManager", &read));
  EXPECT_EQ(entry.name, read.name);
  EXPECT_EQ(entry.displayName, read.displayName);
  EXPECT_EQ(entry.commandLine, read.commandLine);
  EXPECT_EQ(kServiceWin32OwnProcess, read.serviceType);
  EXPECT_EQ(kServiceDemandStart, read.startType);
  EXPECT_EQ(kServiceStartPending, read.state);
  EXPECT_EQ(42, read.processId);
  EXPECT_EQ(1234567u, read.processStartTime);
  ASSERT_EQ(1u, read.reports.size());
  EXPECT_EQ(1, read.reports[0].checkPoint);
  EXPECT_EQ(3000, read.reports[0].waitHint);

  EXPECT_EQ(0, database_.remove("QuorvantaAgentManager"));
  EXPECT_EQ(kErrorServiceDoesNotExist, database_.remove("QuorvantaAgentManager"));
  EXPECT_EQ(kErrorServiceDoesNotExist, database_.read("QuorvantaAgentManager", &read));
  EXPECT_EQ(kErrorServiceDoesNotExist, database_.update("QuorvantaAgentManager", [](ServiceEntry&) {}));
}

TEST_F(ServiceDatabaseTest, DirectoriesArePrivate) {
  ASSERT_EQ(0, database_.open());
  // The parent directory is checked too, since open() has to create both levels.
  for (const std::string& path : {temp_.path() + "/state", directory_}) {
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777) << path;
  }
}

// Reads create nothing; where no database exists there is no service.
TEST_F(ServiceDatabaseTest, ReadsOfAMissingDatabaseCreateNothing) {
  ServiceEntry read;
  std::string stored;
  EXPECT_EQ(ENOENT, database_.openForReading());
  EXPECT_EQ(kErrorServiceDoesNotExist, database_.read("x", &read));
  EXPECT_EQ(kErrorServiceDoesNotExist, database_.findName("x", false, &stored));
  EXPECT_EQ(kErrorServiceDoesNotExist, database_.findName("x", true, &stored));
  // Not even the state directory may have appeared after the four calls.
  EXPECT_TRUE(listDirectory(temp_.path()).empty());

  ASSERT_EQ(0, database_.create(sampleEntry("x")));
  EXPECT_EQ(0, database_.openForReading());
  EXPECT_EQ(0, database_.read("x", &read));
}

// A FIFO in place of the lock file would hold a reader's open until some
// writer came; a read never waits for one.
TEST_F(ServiceDatabaseTest, AReadDoesNotWaitOnAFifoAtTheLockFile) {
  ASSERT_EQ(0, database_.create(sampleEntry("x")));
  const std::string lock = directory_ + "/.lock";
  ASSERT_EQ(0, unlink(lock.c_str()));
  ASSERT_EQ(0, mkfifo(lock.c_str(), 0600));
  std::atomic<bool> done(false);
  // Run on its own thread so that a read stuck in open can be noticed and released.
  std::thread reader([&] {
    ServiceEntry read;
    EXPECT_EQ(0, database_.read("x", &read));
    done = true;
  });
  EXPECT_TRUE(qvtest::waitUntil([&] { return done.load(); }));
  // Opening the write end completes a reader's pending open. With O_NONBLOCK this call cannot hang
  // in turn: without a reader it fails, and closing -1 does no harm.
  if (!done) ::close(::open(lock.c_str(), O_WRONLY | O_NONBLOCK));  // lets a waiting open go
  reader.join();
}

TEST_F(ServiceDatabaseTest, NoNameLeavesTheDirectory) {
  // Names that would climb out, split into directories or break a line if used as they stand,
  // along with ones made of the escape character itself.
  const std::vector<std::string> names = {"Quorvanta Agent", "\"quoted\" 'name'", "..", ".",
                                          "../../escape", "a/b", "/", "%2F", "%", "\\..\\x",
                                          "line\nbreak", "-", "\xff\x01"};
  for (const std::string& name : names) ASSERT_EQ(0, database_.create(sampleEntry(name))) << name;
  for (const std::string& name : names) {
    ServiceEntry read;
    ASSERT_EQ(0, database_.read(name, &read)) << name;
    EXPECT_EQ(name, read.name);
  }
  EXPECT_EQ(std::vector<std::string>{"state"}, listDirectory(temp_.path()));
  EXPECT_EQ(std::vector<std::string>{"services"}, listDirectory(temp_.path() + "/state"));
  std::vector<std::string> files = listDirectory(directory_);
  // The count also proves that no two names share a file.
  EXPECT_EQ(names.size() + 1, files.size());  // and the lock file
  for (const std::string& file : files) {
    EXPECT_EQ(std::string::npos, file.find('/'));
    EXPECT_TRUE(file == ".lock" || file.find_first_not_of(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_%.") == std::string::npos)
        << file;
  }
}

TEST_F(ServiceDatabaseTest, RejectsNamesThatMakeNoFileName) {
  EXPECT_EQ(kErrorInvalidName, database_.create(sampleEntry("")));
  // A space is outside the file name alphabet checked above, so it must be escaped. At three
  // characters each, as in %20, 100 spaces take 300, beyond the usual limit of 255, while 200
  // plain letters fit.
  EXPECT_EQ(kErrorInvalidName, database_.create(sampleEntry(std::string(100, ' '))));
  EXPECT_EQ(0, database_.create(sampleEntry(std::string(200, 'a'))));
}

TEST_F(ServiceDatabaseTest, ReportsBrokenStorage) {
  qvtest::writeFile(temp_.path() + "/state", "a file where the directory belongs");
  // Broken storage is told apart from a missing service: the read fails with ENOTDIR too, not with
  // the code for a service that does not exist.
  EXPECT_EQ(ENOTDIR, database_.create(sampleEntry("x")));
  ServiceEntry read;
  EXPECT_EQ(ENOTDIR, database_.read("x", &read));
}

TEST_F(ServiceDatabaseTest, RefusesAnEntryFileThatDoesNotParse) {
  ASSERT_EQ(0, database_.create(sampleEntry("x")));
  // Two kinds of damage: a state that is not a number, then a file without a name.
  qvtest::writeFile(directory_ + "/" + ServiceDatabase::fileNameFor("x"), "name=x\nstate=one\n");
  ServiceEntry read;
  EXPECT_EQ(EBADMSG, database_.read("x", &read));
  qvtest::writeFile(directory_ + "/" + ServiceDatabase::fileNameFor("x"), "state=1\n");
  EXPECT_EQ(EBADMSG, database_.read("x", &read));
}

// Only a regular file of a sane size is an entry: a FIFO is never waited
// on, and a link, a directory or a file of megabytes is a damaged entry,
// named as such, not read whole.
TEST_F(ServiceDatabaseTest, AnEntryThatIsNoRegularFileOrIsHugeIsDamaged) {
  ASSERT_EQ(0, database_.create(sampleEntry("x")));
  const std::string entry = directory_ + "/" + ServiceDatabase::fileNameFor("x");
  const std::string elsewhere = temp_.file("elsewhere");
  // The target would do as an entry by its content, so the refusal of the link case comes from its
  // being a link.
  qvtest::writeFile(elsewhere, "name=x\n");
  const struct {
    const char* what;
    std::function<int()> make;
  } cases[] = {
      {"FIFO", [&] { return mkfifo(entry.c_str(), 0600); }},
      {"directory", [&] { return mkdir(entry.c_str(), 0700); }},
      {"link", [&] { return symlink(elsewhere.c_str(), entry.c_str()); }},
      {"huge", [&] {
         // 2 << 20 is 2,097,152 bytes of filler in an otherwise well-formed line, so size is what
         // damages this entry.
         qvtest::writeFile(entry, "name=x\nfiller=" + std::string(2 << 20, 'a') + "\n");
         return 0;
       }},
  };
  // Each round first clears what the last one left: unlink removes a file, FIFO or link, and rmdir
  // a directory. The call that does not apply fails and is ignored.
  for (const auto& c : cases) {
    ::unlink(entry.c_str());
    ::rmdir(entry.c_str());
    ASSERT_EQ(0, c.make()) << c.what;
    std::atomic<bool> done(false);
    std::thread reader([&] {
      ServiceEntry read;
      EXPECT_EQ(EBADMSG, database_.read("x", &read)) << c.what;
      EXPECT_EQ("The service database entry " + entry + " is damaged.", database_.damageNote("x"))
          << c.what;
      done = true;
    });
    EXPECT_TRUE(qvtest::waitUntil([&] { return done.load(); })) << c.what;
    if (!done) {  // lets a waiting open go, and later opens find a file
      // On Linux, opening a FIFO for both reading and writing succeeds at once and frees a waiting
      // reader. The rename then puts a regular file at the path, so that the damageNote call after
      // the read cannot block there either.
      int fifo = ::open(entry.c_str(), O_RDWR | O_NONBLOCK);
      qvtest::writeFile(entry + ".new", "bad");
      ::rename((entry + ".new").c_str(), entry.c_str());
      ::close(fifo);
    }
    reader.join();
  }
}

TEST_F(ServiceDatabaseTest, KeepsTheLatestReports) {
  ASSERT_EQ(0, database_.create(sampleEntry("x")));
  ASSERT_EQ(0, database_.update("x", [](ServiceEntry& e) {
    // More reports are added than an entry keeps. The oldest are dropped, so the last one left has
    // checkpoint 100.
    for (int i = 1; i <= 100; ++i) e.addReport({kServiceStopPending, i, 0, 1, 0});
  }));
  ServiceEntry read;
  ASSERT_EQ(0, database_.read("x", &read));
  ASSERT_EQ(ServiceEntry::kMaxReports, read.reports.size());
  EXPECT_EQ(100, read.reports.back().checkPoint);
  EXPECT_EQ(kServiceStopPending, read.state);
}

TEST_F(ServiceDatabaseTest, ConcurrentProcessesLoseNoUpdate) {
  ASSERT_EQ(0, database_.create(sampleEntry("counter")));
  const int kProcesses = 6;
  const int kUpdates = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      // Each child uses its own database object, so nothing but the shared directory can keep the
      // updates in order.
      ServiceDatabase own(directory_);
      int failures = 0;
      for (int i = 0; i < kUpdates; ++i) {
        // The increment depends on the value just read. If two processes read the same value, one
        // increment would vanish and the total would fall short of 6 * 40 = 240.
        failures += own.update("counter", [](ServiceEntry& e) { ++e.processId; }) != 0;
      }
      // _exit ends the child without running the fixture's destructors or the rest of the test
      // run, which belong to the parent.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ServiceEntry read;
  ASSERT_EQ(0, database_.read("counter", &read));
  EXPECT_EQ(kProcesses * kUpdates, read.processId);
  std::vector<std::string> files = listDirectory(directory_);
  // The two are the entry and the lock file.
  EXPECT_EQ(2u, files.size()) << "temporary files left behind";
}

}  // namespace
}  // namespace platform
}  // namespace quorvanta
