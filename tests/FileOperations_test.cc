/*
 * Exercises the steps of an upgrade against real files in a scratch directory: emptying the
 * upgrade directory, writing and appending the package, copying, unzipping and running the
 * extracted batch file. The fixture keeps the root, the configuration store and the operations
 * object in step, and the tests compare the answer strings as well as what is left on disk. Order
 * matters: creating the upgrade directory empties it, so a package or an obstacle has to be put
 * there afterwards, and the batch file exists only once the package is unzipped.
 */
#include "agent_manager/FileOperations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "FullDisk.h"
#include "UpgradeConfigSupport.h"
#include "TempDir.h"
#include "UpgradeTestSupport.h"
#include "agent_manager/Unzip.h"
#include "agent_manager/WindowsFileOperations.h"
#include "platform/FileTree.h"
#include "platform/WorkingDirectory.h"

namespace quorvanta {
namespace {

using qvtest::pathExists;
using qvtest::readFile;
using qvtest::ZipEntry;

const char* const kPackage = "agent_windows_64_3.1.qvp";
const char* const kOpenFailure = "FAILURE! Unable to open target compressed upgrade file";
const char* const kExtractFailure = "FAILURE! Unable to extract upgrade file";

class FileOperationsTest : public ::testing::Test {
 protected:
  FileOperationsTest() { useRoot(scratch_.file("qv")); }

  // Points the fixture at another root. The operations object gets a bare pointer to the store, so
  // both are rebuilt together, and store_ is declared before operations_ so that it is destroyed
  // after it.
  void useRoot(const std::string& root) {
    root_ = root;
    store_ = qvtest::storeWithRoot(scratch_.file("agent.xml"), root);
    operations_.reset(new WindowsFileOperations(store_.get()));
  }

  // Always joined with forward slashes, so it suits only tests whose root is an absolute path in
  // that style.
  std::string temp() const { return root_ + "/temp/"; }

  // Writes the archive as the package in a fresh upgrade directory.
  void preparePackage(const std::vector<ZipEntry>& entries, int method = Z_DEFLATED) {
    // This empties the directory, so a second call in one test starts without the files of the
    // first. A failed assertion here ends only this helper, not the calling test.
    ASSERT_EQ("SUCCESS", operations_->createTempDirectory());
    qvtest::writeZip(temp() + kPackage, entries, method);
  }

  // Sends the payload the way a request does: the range locates it inside the request, and both
  // are handed to the operation.
  std::string writeRequest(const std::string& payload, bool append = false) {
    Request request = qvtest::upgradeRequest("upgrade_append", kPackage, payload);
    PayloadRange range = PayloadUtilities().getPayload(request);
    return append ? operations_->appendFile(kPackage, request, range)
                  : operations_->writeFile(kPackage, request, range);
  }

  // Unzipping leaves the process inside the upgrade directory, which lies in scratch_. Members are
  // destroyed in reverse order, so the guard, declared first, goes last.
  qvtest::CurrentDirectoryGuard cwd_;
  TempDir scratch_;
  std::string root_;
  std::unique_ptr<ConfigurationFileAccess> store_;
  std::unique_ptr<FileOperations> operations_;
};

TEST_F(FileOperationsTest, UpgradeDirectoryIsBelowTheRootWithOneSeparator) {
  struct Case {
    const char* root;
    const char* temp;
  } cases[] = {
      {"\\x\\qv", "\\x\\qv\\temp\\"},
      {"\\x\\qv\\", "\\x\\qv\\temp\\"},
      {"/x/qv", "/x/qv/temp/"},
      {"/x/qv/", "/x/qv/temp/"},
  };
  for (const Case& c : cases) {
    useRoot(c.root);
    // The separator follows the root's own style, and one already at its end is not doubled.
    EXPECT_EQ(c.temp, operations_->getTempDirectory()) << c.root;
    EXPECT_EQ(std::string(c.temp) + "quorvanta_upgrade.bat", operations_->getBatchFile());
  }
  // The directory name comes without a closing separator, the installation directory with one.
  useRoot("/x/qv");
  EXPECT_EQ("/x/qv/temp", operations_->getTempDirectoryName());
  EXPECT_EQ("/x/qv/", operations_->getInstallationDirectory());
}

// Drive-letter paths, the default root among them, are relative on Linux.
TEST_F(FileOperationsTest, RelativeRootStaysAtTheStartupDirectoryAfterAChdir) {
  struct Case {
    const char* root;  // empty: the default
    const char* below;
  } cases[] = {
      {"var/qv", "var/qv/temp/"},
      {"D:\\qv", "D:/qv/temp/"},
      {"", "C:/Program Files/quorvanta/agent_manager/temp/"},
  };
  for (const Case& c : cases) {
    useRoot(c.root);
    // With a startup directory of /w, "var/qv" gives /w/var/qv/temp/ and "D:\qv" gives
    // /w/D:/qv/temp/, its backslashes turned into slashes.
    const std::string expected = platform::startupDirectory() + "/" + c.below;
    EXPECT_EQ(expected, operations_->getTempDirectory()) << c.below;
    ASSERT_EQ(0, chdir(scratch_.path().c_str()));
    // Resolving against the current directory instead would now give a path below the scratch
    // directory.
    EXPECT_EQ(expected, operations_->getTempDirectory()) << c.below;
    ASSERT_EQ(0, chdir(platform::startupDirectory().c_str()));
  }
}

TEST_F(FileOperationsTest, CreateTempDirectoryEmptiesWithoutFollowingLinks) {
  TempDir outside;
  qvtest::writeFile(outside.file("keep"), "keep");
  ASSERT_TRUE(platform::makeDirectories(temp() + "sub"));
  qvtest::writeFile(temp() + "sub/old", "old");
  // Read-only files must go too: on Linux, removing a file depends on the permissions of its
  // directory, not its own.
  chmod((temp() + "sub/old").c_str(), 0444);
  // Only the link itself may be removed. A removal that descended through it would delete "keep"
  // in the other directory.
  ASSERT_EQ(0, symlink(outside.path().c_str(), (temp() + "link").c_str()));

  EXPECT_EQ("SUCCESS", operations_->createTempDirectory());
  EXPECT_TRUE(pathExists(temp()));
  EXPECT_FALSE(pathExists(temp() + "sub"));
  EXPECT_FALSE(pathExists(temp() + "link"));
  EXPECT_EQ("keep", readFile(outside.file("keep")));
}

TEST_F(FileOperationsTest, CreateTempDirectoryFailsWhenTheRootIsAFile) {
  qvtest::writeFile(root_, "not a directory");
  EXPECT_EQ("FAILURE! Unable to create temp directory", operations_->createTempDirectory());
}

TEST_F(FileOperationsTest, WriteEmptiesAndAppendAddsThePayload) {
  ASSERT_EQ("SUCCESS", operations_->createTempDirectory());
  EXPECT_EQ("SUCCESS", writeRequest("first,)"));
  EXPECT_EQ("SUCCESS", writeRequest("second", true));
  EXPECT_EQ("first,)second", readFile(temp() + kPackage));
  EXPECT_EQ("SUCCESS", writeRequest("again"));
  EXPECT_EQ("again", readFile(temp() + kPackage));
}

TEST_F(FileOperationsTest, WriteAndAppendReportAFileThatCannotBeWritten) {
  // A directory in the package's place makes opening it for writing fail, even for root.
  ASSERT_TRUE(platform::makeDirectories(temp() + kPackage));
  EXPECT_EQ("FAILURE! Unable to write upgrade file", writeRequest("data"));
  EXPECT_EQ("FAILURE! Unable to write upgrade file", writeRequest("data", true));
  // Now the parent directory is gone as well: appending reports the failure and does not create
  // the directory.
  platform::removeTree(root_);
  EXPECT_EQ("FAILURE! Unable to write upgrade file", writeRequest("data", true));
}

TEST_F(FileOperationsTest, CopyKeepsTheBytesAndReportsEachSide) {
  std::string source = scratch_.file("source.xml");
  std::string destination = scratch_.file("copy.xml");
  qvtest::writeFile(source, "<a>\r\n<b/>\n</a>\r\n");
  // 24 bytes against the source's 16, so a copy that did not truncate would leave 8 old bytes at
  // the end.
  qvtest::writeFile(destination, "older and longer content");
  EXPECT_EQ("SUCCESS", operations_->copyFile(source, destination));
  EXPECT_EQ("<a>\r\n<b/>\n</a>\r\n", readFile(destination));

  EXPECT_EQ("FAILURE! Unable to open " + scratch_.file("none") + " for copy operation.",
            operations_->copyFile(scratch_.file("none"), destination));
  // A directory cannot be opened for writing, so the message names the destination here, while a
  // missing source is named above.
  ASSERT_TRUE(platform::makeDirectories(scratch_.file("dir")));
  EXPECT_EQ("FAILURE! Unable to open " + scratch_.file("dir") + " for copy operation.",
            operations_->copyFile(source, scratch_.file("dir")));
  EXPECT_EQ("FAILURE! Unable to open " + scratch_.file("dir/x/y") + " for copy operation.",
            operations_->copyFile(source, scratch_.file("dir/x/y")));
}

TEST_F(FileOperationsTest, UnzipDropsPathsAndSkipsDirectoryEntries) {
  // Just the part after the last slash or backslash counts. Both a.dll entries therefore land on
  // one file and the later one wins, "../x" stays inside as "x", and "top/.." comes down to "..",
  // which yields no file but does not fail the unzip.
  preparePackage({{"docs/", ""},
                  {"bin/a.dll", "bin"},
                  {"lib\\a.dll", "lib"},
                  {"../x", "inside"},
                  {"top/..", "dots"},
                  {"readme.txt", "readme"}});
  EXPECT_EQ("SUCCESS", operations_->unzipFile(kPackage));
  EXPECT_EQ("lib", readFile(temp() + "a.dll"));
  EXPECT_EQ("inside", readFile(temp() + "x"));
  EXPECT_EQ("readme", readFile(temp() + "readme.txt"));
  EXPECT_FALSE(pathExists(temp() + "docs"));
  EXPECT_FALSE(pathExists(root_ + "/x"));
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
  // The working directory has moved into the upgrade directory and stays there after the call.
  EXPECT_EQ(root_ + "/temp", cwd);

  struct stat status;
  ASSERT_EQ(0, stat((temp() + "readme.txt").c_str(), &status));
  struct tm local;
  time_t written = status.st_mtime;
  localtime_r(&written, &local);
  // The file carries the date 17 May 2020 rather than the time of extraction; tm_year counts from
  // 1900 and tm_mon from 0, so 4 is May.
  EXPECT_EQ(2020, local.tm_year + 1900);
  EXPECT_EQ(4, local.tm_mon);
  EXPECT_EQ(17, local.tm_mday);
}

TEST_F(FileOperationsTest, UnzipReportsAnArchiveOrDirectoryThatCannotBeUsed) {
  ASSERT_EQ("SUCCESS", operations_->createTempDirectory());
  EXPECT_EQ(kOpenFailure, operations_->unzipFile(kPackage));
  qvtest::writeFile(temp() + kPackage, "not a zip archive");
  EXPECT_EQ(kOpenFailure, operations_->unzipFile(kPackage));

  std::string archive = scratch_.file("p.zip");
  qvtest::writeZip(archive, {{"a", "a"}});
  // The lower-level function tells a directory it cannot enter from an archive it cannot open.
  EXPECT_EQ(kUnzipCannotEnterDirectory, unzipToDirectory(archive, scratch_.file("missing")));
  EXPECT_EQ(kUnzipCannotOpenArchive, unzipToDirectory(scratch_.file("none"), scratch_.path()));
}

TEST_F(FileOperationsTest, UnzipFailsForAnEntryWithABadChecksum) {
  std::string marker = "MARKER-0123456789";
  // Method 0 stores the entries uncompressed, so the marker can be found in the archive's bytes
  // and changed there.
  preparePackage({{"good.txt", "good"}, {"bad.txt", marker}, {"later.txt", "later"}}, 0);
  std::string bytes = readFile(temp() + kPackage);
  size_t at = bytes.find(marker);
  ASSERT_NE(std::string::npos, at);
  // The length stays the same, so the archive still opens and just this entry's checksum no longer
  // fits.
  bytes[at] = 'X';
  qvtest::writeFile(temp() + kPackage, bytes);

  EXPECT_EQ(kExtractFailure, operations_->unzipFile(kPackage));
  // Extraction stops at the bad entry: files written before it remain, later ones are not written.
  EXPECT_EQ("good", readFile(temp() + "good.txt"));
  EXPECT_FALSE(pathExists(temp() + "later.txt"));
}

TEST_F(FileOperationsTest, UnzipFailsForAnEntryThatCannotBeWrittenOrIsNamedTooLong) {
  preparePackage({{"clash", "file"}});
  // Has to follow preparePackage, which would otherwise remove this directory again.
  ASSERT_TRUE(platform::makeDirectories(temp() + "clash"));
  EXPECT_EQ(kExtractFailure, operations_->unzipFile(kPackage));

  // 300 characters exceed the 255 bytes that common Linux file systems allow for a name.
  preparePackage({{std::string(300, 'n'), "long"}});
  EXPECT_EQ(kExtractFailure, operations_->unzipFile(kPackage));
}

// On a full disk the upgrade's writes answer as before and log why.
TEST_F(FileOperationsTest, UpgradeWritesOnAFullDiskLogTheSystemsReason) {
  preparePackage({{"big.dll", std::string(4096, 'b')}}, 0);
  // The entry is stored with 4096 bytes, so its write runs past the limit of 1024. The package was
  // written before the limit applied.
  FullDiskRun extracted = runOnAFullDisk(1024, [&] { return operations_->unzipFile(kPackage); });
  ASSERT_TRUE(extracted.ran);
  EXPECT_EQ(kExtractFailure, extracted.answer);
  EXPECT_NE(std::string::npos, extracted.log.find("ERROR Unable to write the extracted file " +
                                                  temp() + "big.dll: File too large\n"))
      << extracted.log;

  FullDiskRun written = runOnAFullDisk(4, [&] { return writeRequest("more than four bytes"); });
  ASSERT_TRUE(written.ran);
  EXPECT_EQ("FAILURE! Unable to write upgrade file", written.answer);
  EXPECT_NE(std::string::npos, written.log.find("ERROR Unable to write the upgrade file " +
                                                temp() + kPackage + ": File too large\n"))
      << written.log;
}

TEST_F(FileOperationsTest, ExecuteUpgradeRunsTheExtractedBatchFileAndReportsItsExitCode) {
  // If this path reached a shell unquoted, the substitution would run and leave a file named
  // "injected"; the single quote also defeats plain quoting.
  useRoot(scratch_.file("it's $(touch injected); qv"));
  preparePackage({{"quorvanta_upgrade.bat", "echo ran > ran.txt\n"}});
  EXPECT_EQ("FAILURE! Unable to execute quorvanta upgrade batch file",
            operations_->executeUpgrade());  // nothing extracted yet
  ASSERT_EQ("SUCCESS", operations_->unzipFile(kPackage));
  EXPECT_EQ("SUCCESS", operations_->executeUpgrade());
  EXPECT_TRUE(pathExists(temp() + "ran.txt"));
  EXPECT_FALSE(pathExists(temp() + "injected"));
  EXPECT_FALSE(pathExists(scratch_.file("injected")));

  // Preparing again removes the earlier batch file and ran.txt; a nonzero exit code turns the
  // answer into a failure.
  preparePackage({{"quorvanta_upgrade.bat", "exit 1\n"}});
  ASSERT_EQ("SUCCESS", operations_->unzipFile(kPackage));
  EXPECT_EQ("FAILURE! Unable to execute quorvanta upgrade batch file",
            operations_->executeUpgrade());
  // The directory that unzipping entered is now gone, and running the upgrade still has to answer
  // with the failure text.
  platform::removeTree(temp());
  EXPECT_EQ("FAILURE! Unable to execute quorvanta upgrade batch file",
            operations_->executeUpgrade());
}

}  // namespace
}  // namespace quorvanta
