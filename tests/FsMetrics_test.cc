/*
 * Tests the filesystem and filesystem_device metric groups, first by calling a group directly and
 * then by sending request texts through CmdProcessor. Sizes are compared with statvfs on the
 * running machine, while the list of roots is checked mainly against mount tables placed in a
 * temporary proc tree. A direct call reports failure by raising an exception, which failureOf
 * turns into its message; through the processor the same failures come out as QVR_ERROR or
 * QVR_NOTSUPPORTED. The proc root and the loaded metrics are process-wide, so the tests that
 * change them reset them.
 */
#include "lib/FsMetrics.h"
#include "lib/StatsManager.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <memory>
#include <string>
#include <vector>

#include "MetricTestSupport.h"
#include "RecordingLogger.h"
#include "TempDir.h"
#include "lib/CmdProcessor.h"
#include "lib/ConfiguratorObjAccess.h"
#include "lib/DevMetrics.h"
#include "lib/Exception.h"
#include "platform/ProcFs.h"

namespace quorvanta {
namespace {

std::string run(MetricItem& group, const std::string& function,
                const std::vector<std::string>& args) {
  return answer(group, function, args);
}

// The message of the exception the request raises, or "" when it answers.
template <typename ExceptionType>
std::string failureOf(MetricItem& group, const std::string& function,
                      const std::vector<std::string>& args) {
  try {
    // An exception of an unrelated type is not caught below and fails the test, so the kind of
    // failure is checked along with its message.
    run(group, function, args);
  } catch (const ExceptionType& e) {
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(0, e.getCode());
    return e.getMessage();
  }
  return "";
}

// Points proc reads at a fixture tree while the object lives. The destructor also runs when an
// ASSERT leaves the test early, so the fixture root does not reach later tests.
class ScopedProcRoot {
 public:
  explicit ScopedProcRoot(const std::string& root) { platform::setProcRoot(root); }
  ~ScopedProcRoot() { platform::setProcRoot(""); }
};

TEST(FsMetricsTest, SizesAgreeWithStatvfs) {
  TempDir dir;
  for (const std::string& path : {std::string("/"), dir.path()}) {
    struct statvfs info;
    ASSERT_EQ(0, statvfs(path.c_str(), &info));
    // f_blocks is counted in units of f_frsize, not f_bsize. The cast comes before the
    // multiplication so that the product is computed in 64 bits.
    const uint64_t total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
    FsMetrics metrics;
    EXPECT_EQ(std::to_string(total), run(metrics, "size", {path})) << path;
    // A missing mode and an empty one both mean "total".
    EXPECT_EQ(std::to_string(total), run(metrics, "size", {path, "total"})) << path;
    EXPECT_EQ(std::to_string(total), run(metrics, "size", {path, ""})) << path;

    // Free space moves while other programs write; it stays near statvfs.
    const double freeNow = static_cast<double>(info.f_bavail) * info.f_frsize;
    const double free = std::stod(run(metrics, "size", {path, "free"}));
    EXPECT_NEAR(freeNow, free, 64.0 * 1024 * 1024) << path;
    // Used is the total less what ordinary users can still take, so blocks reserved for root count
    // as used: of 100 blocks with 10 free and 5 of those reserved, 95 are used.
    const double used = std::stod(run(metrics, "size", {path, "used"}));
    EXPECT_NEAR(static_cast<double>(total) - freeNow, used, 64.0 * 1024 * 1024) << path;

    const int pfree = std::stoi(run(metrics, "size", {path, "pfree"}));
    const int pused = std::stoi(run(metrics, "size", {path, "pused"}));
    // Both shares are cut to whole numbers, which can lose one point in the sum: 33.4 and 66.6
    // give 33 + 66 = 99, while 25 and 75 give 100.
    EXPECT_GE(pfree + pused, 99) << path;
    EXPECT_LE(pfree + pused, 100) << path;
  }
}

TEST(FsMetricsTest, FreeSizeIsLogged) {
  RecordingLogger logger;
  ScopedLogger installed(&logger);
  FsMetrics metrics;
  std::string free = run(metrics, "size", {"/", "free"});
  // The logged figure and the answer come from the same request, so they must match exactly, with
  // no allowance for moving free space.
  EXPECT_TRUE(logger.has("DEBUG", "Free size on / is " + free)) << logger.all();
}

TEST(FsMetricsTest, SizeFailures) {
  TempDir dir;
  FsMetrics metrics;
  EXPECT_EQ("Agruments missing.", failureOf<InvalidArgException>(metrics, "size", {}));
  // An empty path counts as missing; there is no default path.
  EXPECT_EQ("Agruments missing.", failureOf<InvalidArgException>(metrics, "size", {""}));
  // Mode names are case-sensitive: "free" is answered, "Free" is not.
  EXPECT_EQ("Argument is not supported.",
            failureOf<InvalidArgException>(metrics, "size", {"/", "Free"}));
  EXPECT_EQ("Argument is not supported.",
            failureOf<InvalidArgException>(metrics, "size", {"/", "inodes"}));

  // A drive letter is a relative path on Linux, and here a missing one.
  std::string missing = failureOf<ProcessingException>(metrics, "size", {"Q:\\", "total"});
  // A find result of 0 means the message starts with this text. The system's error text follows
  // the path directly, and what comes after it is left open.
  EXPECT_EQ(0u, missing.find("Failed to get disk info: Q:\\No such file or directory")) << missing;
  std::string file = dir.file("plain");
  dir.write("plain", "x");
  // A plain file used as a directory gives a different system error from a missing path, which
  // shows that the text follows the actual cause.
  std::string notDirectory =
      failureOf<ProcessingException>(metrics, "size", {file + "/below", "total"});
  EXPECT_EQ(0u, notDirectory.find("Failed to get disk info: " + file + "/belowNot a directory"))
      << notDirectory;
}

TEST(FsMetricsTest, VolumeWithoutSizeHasNoPercentage) {
  FsMetrics metrics;
  // The proc file system reports no blocks. Total and used can still be answered as 0, but a
  // percentage would divide by that zero and is refused.
  EXPECT_EQ("0", run(metrics, "size", {"/proc", "total"}));
  EXPECT_EQ("0", run(metrics, "size", {"/proc", "used"}));
  for (const char* mode : {"pfree", "pused"}) {
    EXPECT_EQ("Failed to get disk info: /proc has a total size of 0.",
              failureOf<ProcessingException>(metrics, "size", {"/proc", mode}))
        << mode;
  }
}

// The roots are the data retriever's drives: real file systems whose root is
// a directory, in mount order.
TEST(FsMetricsTest, FilesystemsJoinsTheDriveRoots) {
  TempDir mounts;
  mounts.write("disk/.keep", "");
  mounts.write("usb stick/.keep", "");
  mounts.write("file", "a file bind-mounted over a file is no drive");
  const std::string disk = mounts.file("disk");
  const std::string usb = mounts.file("usb stick");
  struct Case {
    std::string table;
    std::string expected;
  };
  // In the last table proc and tmpfs drop out, and so does the mount whose root is a plain file.
  // The sequence \040 is how the mounts table writes a space, and the answer shows it decoded. The
  // nfs4 root is listed although no such directory exists here.
  const Case cases[] = {
      {"", ""},
      {"proc /proc proc rw 0 0\nsysfs /sys sysfs rw 0 0\n", ""},
      {"/dev/vda / ext4 rw 0 0\n", "/"},
      {"/dev/vda / ext4 rw 0 0\n"
       "proc /proc proc rw 0 0\n"
       "tmpfs /dev/shm tmpfs rw 0 0\n"
       "/dev/sdb1 " + disk + " ext4 rw 0 0\n"
       "/dev/vda " + mounts.file("file") + " ext4 rw 0 0\n"
       "/dev/sdc1 " + mounts.file("usb\\040stick") + " vfat rw 0 0\n"
       "server:/export /unreachable/share nfs4 rw 0 0\n",
       "/," + disk + "," + usb + ",/unreachable/share"},
  };
  for (const Case& c : cases) {
    TempDir proc;
    proc.write("self/mounts", c.table);
    // Declared after proc, so it is destroyed first and the root is reset before the tree is
    // removed.
    ScopedProcRoot root(proc.path());
    FsMetrics metrics;
    EXPECT_EQ(c.expected, run(metrics, "filesystems", {})) << c.table;
  }
}

TEST(FsMetricsTest, FilesystemsOfThisMachineAreVolumes) {
  FsMetrics metrics;
  std::string roots = run(metrics, "filesystems", {});
  ASSERT_FALSE(roots.empty());
  EXPECT_NE(',', roots.back());
  size_t start = 0;
  // Walks the comma-separated list. For "/,/home" the first pass takes "/" and moves start to 2,
  // and the second finds no comma, takes the rest and stops.
  while (start <= roots.size()) {
    size_t comma = roots.find(',', start);
    std::string root = roots.substr(start, comma == std::string::npos ? comma : comma - start);
    // A root that cannot be measured raises an exception, which fails the test.
    EXPECT_NE("", run(metrics, "size", {root})) << root;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

TEST(FsMetricsTest, UnsupportedFunctions) {
  FsMetrics fs;
  DevMetrics dev;
  EXPECT_EQ("filesystem", fs.getName());
  EXPECT_EQ("filesystem_device", dev.getName());
  struct Case {
    MetricItem* group;
    const char* function;
  };
  const Case cases[] = {{&fs, "inode"},  {&fs, "Size"}, {&fs, ""},     {&dev, "read"},
                        {&dev, "write"}, {&dev, ""},    {&dev, "size"}};
  for (const Case& c : cases) {
    // The second list would be a wrong mode for "size", so getting the same message for both shows
    // that the function name is judged before its arguments.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"/", "x"}}) {
      EXPECT_EQ("Command unsupported.", failureOf<UnsupportedException>(*c.group, c.function, args))
          << c.function;
    }
  }
}

TEST(FsMetricsTest, AnsweredThroughTheRequestProcessor) {
  // Some groups read the process-wide configuration when they are made.
  TempDir dir;
  dir.write("holder.xml", "<quorvanta_agentd_config/>\n");
  // Order matters: any earlier instance is dropped, the new one reads the file, and only then are
  // the metrics loaded.
  ConfiguratorObjAccess::deleteInstance();
  ConfiguratorObjAccess::getInstance()->initialize(dir.file("holder.xml"));
  CmdProcessor::resetForTesting();
  CmdProcessor::loadMetrics(nullptr, nullptr);
  StatsManager stats;
  CmdProcessor processor(&stats);
  // Hides the support function of the same name in this test; run, defined outside, still uses
  // that one.
  auto answer = [&](const std::string& request) {
    std::string text;
    processor.execute(request, text);
    return text;
  };
  struct statvfs info;
  ASSERT_EQ(0, statvfs("/", &info));
  EXPECT_EQ(std::to_string(static_cast<uint64_t>(info.f_blocks) * info.f_frsize),
            answer("filesystem_size(/)"));
  FsMetrics direct;
  EXPECT_EQ(run(direct, "filesystems", {}), answer("filesystem_filesystems"));
  // The processor answers a failed request and a bad argument alike; only an unknown function gets
  // a different text.
  EXPECT_EQ("QVR_ERROR", answer("filesystem_size(/proc,pfree)"));
  EXPECT_EQ("QVR_ERROR", answer("filesystem_size(/,Free)"));
  EXPECT_EQ("QVR_NOTSUPPORTED", answer("filesystem_inode(/)"));
  EXPECT_EQ("QVR_NOTSUPPORTED", answer("filesystem_device_read(/dev/vda)"));
  EXPECT_EQ("QVR_NOTSUPPORTED", answer("filesystem_device_write"));
  // Clears the process-wide state, so that later tests do not meet metrics or a configuration made
  // here.
  CmdProcessor::resetForTesting();
  ConfiguratorObjAccess::deleteInstance();
}

}  // namespace
}  // namespace quorvanta
