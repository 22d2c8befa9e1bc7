/*
 * Sends upgrade_initial, upgrade_append and upgrade_final to their processors directly, without a
 * network, and checks both the answer and what is left on disk. Each request gets a new processor,
 * so what ties the requests together is the state below root_: the package in temp, the files
 * unpacked beside it and the record of the running script. A typical test builds a zip, uploads it
 * in pieces, signs it and looks for the marker its script leaves. Others change owners, plant
 * links and FIFOs, swap files in the middle of a request or keep a script running. Owners are
 * changed with chown, so the tests need root.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "LeftProcesses.h"
#include "ManagerProcess.h"
#include "OtherUser.h"
#include "RecordingLogger.h"
#include "UpgradeConfigSupport.h"
#include "TempDir.h"
#include "UpgradeTestSupport.h"
#include "agent_manager/UpgradeAppendCommandProcessor.h"
#include "agent_manager/UpgradeFinalCommandProcessor.h"
#include "agent_manager/ServiceApp.h"
#include "agent_manager/UpgradeInitialCommandProcessor.h"
#include "agent_manager/UpgradeScriptRecord.h"
#include "agent_manager/WindowsFileOperations.h"
#include "platform/FileTree.h"
#include "platform/ProcFs.h"
#include "platform/ProcessControl.h"

namespace quorvanta {
namespace {

using qvtest::pathExists;
using qvtest::readFile;
using qvtest::upgradeRequest;

// The name has to satisfy the FileNameVerifier made in send(): "windows", "64" and the extension
// .qvp.
const char* const kPackage = "agent_windows_64_3.1.qvp";
const char* const kNotVerified = "FAILURE! Unable to verify upgrade package signature.";
// A shell script despite the .bat name of its entry. It runs with temp as working directory, so
// dirname turns <root>/temp into <root> and the marker lands where upgraded() looks.
const char* const kScript = "echo upgraded > \"$(dirname \"$PWD\")/marker\"\n";

class UpgradeCommandProcessorTest : public ::testing::Test {
 protected:
  // One RSA key serves the whole suite. The key is given the path of keys_, so the directory is
  // made first and deleted last.
  static void SetUpTestSuite() {
    keys_ = new TempDir;
    rsa_ = new qvtest::SigningKey(keys_->path(), "RSA");
  }
  static void TearDownTestSuite() {
    delete rsa_;
    delete keys_;
  }

  // Only the configuration file is written here; the root directory itself does not exist until a
  // request or a test makes it.
  UpgradeCommandProcessorTest()
      : root_(scratch_.file("qv")),
        store_(qvtest::storeWithRoot(scratch_.file("agent.xml"), root_)) {}

  // The KeyDirectory is a local object, so it stays in place until the processor has answered.
  template <typename Processor>
  std::string send(const Request& request, const std::string& keyDirectory) {
    qvtest::KeyDirectory keys(keyDirectory);
    return send<Processor>(request);
  }
  // Callers pass operations straight from new, one object for each call, and do not touch it
  // afterwards. The default reads the installation root through store_.
  template <typename Processor>
  std::string send(const Request& request, FileOperations* operations = nullptr) {
    Processor processor(new PayloadUtilities,
                        operations != nullptr ? operations : new WindowsFileOperations(store_.get()),
                        new FileNameVerifier("windows", "64"));
    return processor.process(request);
  }

  // root_ and store_ have to change together: temp() and upgraded() look below root_, while the
  // processors learn the root from store_. The old store is destroyed here, so no file operations
  // made with it may be used later.
  void useRoot(const std::string& root) {
    root_ = root;
    store_ = qvtest::storeWithRoot(scratch_.file("agent.xml"), root_);
  }

  std::string initial(const std::string& payload, const std::string& name = kPackage) {
    return send<UpgradeInitialCommandProcessor>(upgradeRequest("upgrade_initial", name, payload));
  }
  std::string append(const std::string& payload, const std::string& name = kPackage) {
    return send<UpgradeAppendCommandProcessor>(upgradeRequest("upgrade_append", name, payload));
  }
  // "final" is a keyword only in certain places, so it can name a method. The request always names
  // kPackage; a test that needs another name calls send() itself.
  std::string final(const std::string& signature, const std::string& keyDirectory,
                    FileOperations* operations = nullptr) {
    qvtest::KeyDirectory keys(keyDirectory);
    return send<UpgradeFinalCommandProcessor>(
        upgradeRequest("upgrade_final", kPackage, signature), operations);
  }

  // The upgrade package: the script and a file inside a folder entry.
  std::string buildPackage() {
    std::string package = scratch_.file(kPackage);
    std::string payload(200000, 'p');
    // Every seventh byte becomes i * 31 cut to eight bits, the others stay 'p': i = 7 gives 217, i
    // = 14 gives 434 - 256 = 178.
    for (size_t i = 0; i < payload.size(); i += 7) payload[i] = static_cast<char>(i * 31);
    // Extraction drops folder names: bin/agent.dll ends up as temp/agent.dll, and the entry "bin/"
    // makes no directory.
    qvtest::writeZip(package, {{"quorvanta_upgrade.bat", kScript},
                               {"bin/", ""},
                               {"bin/agent.dll", payload}});
    return package;
  }

  // Sends the package in pieces of the given size.
  void upload(const std::string& bytes, size_t piece) {
    // The first piece goes out as upgrade_initial, which empties temp, and the rest as appends.
    // 16000 bytes in pieces of 7000 make one initial and two appends, the last of 2000 bytes. A
    // piece larger than the package, such as 1 << 20, sends everything in the initial request.
    ASSERT_EQ("SUCCESS", initial(bytes.substr(0, piece)));
    for (size_t at = piece; at < bytes.size(); at += piece) {
      ASSERT_EQ("SUCCESS", append(bytes.substr(at, piece)));
    }
  }

  // Ends in a slash so that file names can be added directly. Code that replaces temp itself uses
  // root_ + "/temp", because symlink needs the name without the slash.
  std::string temp() const { return root_ + "/temp/"; }
  bool upgraded() const { return pathExists(root_ + "/marker"); }
  bool extracted() const { return pathExists(temp() + "agent.dll"); }

  static TempDir* keys_;
  static qvtest::SigningKey* rsa_;
  qvtest::CurrentDirectoryGuard cwd_;
  // The order matters to the constructor: root_ is built from scratch_, and store_ from both.
  TempDir scratch_;
  std::string root_;
  std::unique_ptr<ConfigurationFileAccess> store_;
};

TempDir* UpgradeCommandProcessorTest::keys_ = nullptr;
qvtest::SigningKey* UpgradeCommandProcessorTest::rsa_ = nullptr;

TEST_F(UpgradeCommandProcessorTest, SignedPackageInPiecesIsUnpackedAndRun) {
  std::string package = buildPackage();
  std::string bytes = readFile(package);
  upload(bytes, 7000);
  // The pieces must add up to the same bytes before the signature is tried, as it covers the whole
  // file.
  EXPECT_EQ(bytes, readFile(temp() + kPackage));

  EXPECT_EQ("SUCCESS", final(rsa_->sign(package), keys_->path()));
  EXPECT_TRUE(upgraded());
  EXPECT_TRUE(extracted());
  EXPECT_FALSE(pathExists(temp() + "bin"));
}

// The EC key has a key directory of its own, since keys_ belongs to the RSA key. The whole package
// fits into the one upgrade_initial.
TEST_F(UpgradeCommandProcessorTest, EcSignatureOnAPlainLineIsAccepted) {
  TempDir ecKeys;
  qvtest::SigningKey ec(ecKeys.path(), "EC");
  std::string package = buildPackage();
  upload(readFile(package), 1 << 20);
  // A plain line: the payload keeps the closing parenthesis and line feed.
  std::string line = "upgrade_final(" + std::string(kPackage) + ", " + ec.sign(package) + ")\n";
  EXPECT_EQ("SUCCESS", send<UpgradeFinalCommandProcessor>(qvtest::requestOf(line), ecKeys.path()));
  EXPECT_TRUE(upgraded());
}

// The package is uploaded once for all cases: a refused upgrade_final leaves it in temp, so the
// next case meets the same bytes with another signature or key directory.
TEST_F(UpgradeCommandProcessorTest, UnverifiedPackageIsNeitherUnpackedNorRun) {
  TempDir otherKeys;
  qvtest::SigningKey other(otherKeys.path(), "RSA");
  TempDir noKey;
  std::string package = buildPackage();
  std::string bytes = readFile(package);
  upload(bytes, 50000);
  std::string good = rsa_->sign(package);
  std::string flipped = good;
  // Puts in a character that surely differs and is still a Base64 digit, so the text decodes and
  // only the signature is wrong.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';

  struct Case {
    const char* what;
    std::string signature;
    std::string keyDirectory;
  } cases[] = {
      {"signed by another key", other.sign(package), keys_->path()},
      {"altered signature", flipped, keys_->path()},
      {"no signature", "", keys_->path()},
      {"not Base64", "!!!!", keys_->path()},
      {"no key file", good, noKey.path()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kNotVerified, final(c.signature, c.keyDirectory)) << c.what;
  }
  // Written only after the loop, since the last case there needs the key file to be absent. Now it
  // exists but holds no key, and the answer is the same.
  qvtest::writeFile(noKey.file("upgrade_public_key.pem"), "not a key");
  EXPECT_EQ(kNotVerified, final(good, noKey.path()));

  // The same signature over a package altered after signing.
  std::string changed = bytes;
  // Flipping one bit changes the content and keeps the size.
  changed[changed.size() / 2] ^= 1;
  upload(changed, 50000);
  EXPECT_EQ(kNotVerified, final(good, keys_->path()));

  // Checked once at the end: a single accepted attempt among those above would have left one of
  // these files.
  EXPECT_FALSE(upgraded());
  EXPECT_FALSE(extracted());
  EXPECT_FALSE(pathExists(temp() + "quorvanta_upgrade.bat"));
}

// The answer is about opening and not about the signature, although that is empty too: the package
// is opened first. The first request finds no temp at all, the second a temp that holds only a
// package of another name.
TEST_F(UpgradeCommandProcessorTest, FinalForAFileNeverWrittenCannotOpenIt) {
  EXPECT_EQ("FAILURE! Unable to open target compressed upgrade file", final("", keys_->path()));
  ASSERT_EQ("SUCCESS", initial("x", "other_windows_64_.qvp"));
  EXPECT_EQ("FAILURE! Unable to open target compressed upgrade file", final("", keys_->path()));
}

TEST_F(UpgradeCommandProcessorTest, AppendWithoutInitialAddsToWhateverIsThere) {
  // An append does not make temp, so without an earlier upgrade_initial there is nowhere to write.
  EXPECT_EQ("FAILURE! Unable to write upgrade file", append("a"));
  ASSERT_TRUE(platform::makeDirectories(temp()));
  ASSERT_EQ(0, chmod(temp().c_str(), 0700));  // as the manager makes it
  qvtest::writeFile(temp() + kPackage, "left,");
  // The closing parenthesis belongs to the payload here and has to reach the file.
  EXPECT_EQ("SUCCESS", append("over)"));
  EXPECT_EQ("left,over)", readFile(temp() + kPackage));
}

TEST_F(UpgradeCommandProcessorTest, InitialStartsAFreshDirectory) {
  ASSERT_EQ("SUCCESS", initial("a"));
  // The second name never had an upgrade_initial; inside an existing temp an append creates the
  // file. The initial request that follows has to remove it together with the old package.
  ASSERT_EQ("SUCCESS", append("b", "second_windows_64_.qvp"));
  EXPECT_EQ("SUCCESS", initial("c"));
  EXPECT_EQ("c", readFile(temp() + kPackage));
  EXPECT_FALSE(pathExists(temp() + "second_windows_64_.qvp"));

  platform::removeTree(root_);
  // With a plain file at the place of the root, no directory can be made below it.
  qvtest::writeFile(root_, "a file where the root directory belongs");
  EXPECT_EQ("FAILURE! Unable to create temp directory", initial("d"));
}

TEST_F(UpgradeCommandProcessorTest, BadNameIsAnsweredBeforeAnyFileWork) {
  // Without parentheses the request carries no file name, and the operating system check is the
  // one that turns it down.
  EXPECT_EQ("FAILURE! Unable to verify operating system of upgrade file name.",
            send<UpgradeInitialCommandProcessor>(qvtest::requestOf("upgrade_initial")));
  EXPECT_EQ("FAILURE! Invalid upgrade file name.", initial("a", "../agent_windows_64_.qvp"));
  EXPECT_EQ("FAILURE! Incorrect upgrade file extension.", append("a", "agent_windows_64_.zip"));
  EXPECT_EQ("FAILURE! Unable to verify architecture of upgrade file name.",
            send<UpgradeFinalCommandProcessor>(
                upgradeRequest("upgrade_final", "agent_windows_32_.qvp", ""), keys_->path()));
  // None of the four requests may have made temp, not even the upgrade_initial ones.
  EXPECT_FALSE(pathExists(temp()));
}

TEST_F(UpgradeCommandProcessorTest, FailingScriptOrEntryIsAFailure) {
  std::string package = scratch_.file(kPackage);
  // The signature is good and the script does run; its exit status 3 alone makes the request fail.
  qvtest::writeZip(package, {{"quorvanta_upgrade.bat", "exit 3\n"}});
  upload(readFile(package), 1 << 20);
  EXPECT_EQ("FAILURE! Unable to execute quorvanta upgrade batch file",
            final(rsa_->sign(package), keys_->path()));

  // A name of 300 characters is longer than the 255 that usual Linux file systems allow, so this
  // entry cannot be created. The valid script comes after it in the archive and must not run. The
  // package has new content, hence the new upload and signature.
  qvtest::writeZip(package, {{std::string(300, 'n'), "x"}, {"quorvanta_upgrade.bat", kScript}});
  upload(readFile(package), 1 << 20);
  EXPECT_EQ("FAILURE! Unable to extract upgrade file", final(rsa_->sign(package), keys_->path()));
  EXPECT_FALSE(upgraded());
}

// In the planted cases below each step has one refusal text: kNoTemp for upgrade_initial, kNoWrite
// for upgrade_append and kNoPackage for upgrade_final.
const char* const kNoTemp = "FAILURE! Unable to create temp directory";
const char* const kNoWrite = "FAILURE! Unable to write upgrade file";
const char* const kNoPackage = "FAILURE! Unable to open target compressed upgrade file";

void chownTo(const std::string& path, unsigned uid) {
  // lchown changes a link itself and not what it points at. The uid serves as group id too.
  ASSERT_EQ(0, lchown(path.c_str(), uid, uid)) << path;
}

void replaceWithLink(const std::string& path, const std::string& target) {
  // symlink does not replace an existing name, so whatever is there goes first. The parent
  // directory has to exist already.
  platform::removeTree(path);
  ASSERT_EQ(0, symlink(target.c_str(), path.c_str())) << path;
}

void replaceWithFifo(const std::string& path) {
  platform::removeTree(path);
  // Opening a FIFO normally waits for a process at the other end. None comes here, so a request
  // that opened it that way would hang and not answer.
  ASSERT_EQ(0, mkfifo(path.c_str(), 0666)) << path;
}

// Whatever another local user could plant in the installation root or in
// "temp" (were they able to write there), before each request: the request
// is refused or steps around it, and what the plant points at stays as it was.
TEST_F(UpgradeCommandProcessorTest, PlantedLinksAndFifosAreRefusedAndTheirTargetsUntouched) {
  const std::string package = buildPackage();
  const std::string signature = rsa_->sign(package);
  // The step also decides the preparation: for kAppend and kFinal the loop uploads the package
  // before planting.
  enum Step { kInitial, kAppend, kFinal };
  struct Case {
    const char* what;
    Step step;
    std::function<void(const std::string& outside)> plant;
    std::string answer;
  };
  const Case cases[] = {
      {"root belongs to another user", kInitial,
       [&](const std::string&) {
         // No request has been sent yet in this case, so the root has to be made before its owner
         // can be changed.
         platform::makeDirectories(root_);
         chownTo(root_, kOtherUid);
       },
       kNoTemp},
      {"root is open to others", kInitial,
       [&](const std::string&) {
         platform::makeDirectories(root_);
         chmod(root_.c_str(), 0777);
       },
       kNoTemp},
      {"root is a link to another user's directory", kInitial,
       [&](const std::string& outside) {
         chownTo(outside, kOtherUid);
         replaceWithLink(root_, outside);
       },
       kNoTemp},
      {"root lies below another user's directory", kInitial,
       [&](const std::string& outside) {
         chownTo(outside, kOtherUid);
         // Moves the root for this case only; the loop sets it back. outside/qv does not exist,
         // and comparing the listings shows that the refused request did not make it.
         useRoot(outside + "/qv");
       },
       kNoTemp},
      {"temp is a link to a directory outside", kInitial,
       [&](const std::string& outside) {
         platform::makeDirectories(root_);
         // The answer is SUCCESS because upgrade_initial puts a fresh directory in place of the
         // link; what the link pointed at keeps its content.
         replaceWithLink(root_ + "/temp", outside);
       },
       "SUCCESS"},
      {"package is a link to a file outside", kAppend,
       [&](const std::string& outside) { replaceWithLink(temp() + kPackage, outside + "/target"); },
       kNoWrite},
      {"package is a FIFO", kAppend, [&](const std::string&) { replaceWithFifo(temp() + kPackage); },
       kNoWrite},
      {"temp is open to others", kAppend,
       [&](const std::string&) { chmod(temp().c_str(), 0777); }, kNoWrite},
      {"temp belongs to another user", kAppend,
       [&](const std::string&) { chownTo(temp(), kOtherUid); }, kNoWrite},
      {"temp is a link to a directory outside", kAppend,
       [&](const std::string& outside) { replaceWithLink(root_ + "/temp", outside); }, kNoWrite},
      {"package is a link to the signed package outside", kFinal,
       [&](const std::string& outside) {
         // The link leads to an exact copy of the signed package, so the signature would verify;
         // only the link itself can be the reason for the refusal.
         qvtest::writeFile(outside + "/" + kPackage, readFile(package));
         replaceWithLink(temp() + kPackage, outside + "/" + kPackage);
       },
       kNoPackage},
      {"package is a FIFO", kFinal, [&](const std::string&) { replaceWithFifo(temp() + kPackage); },
       kNoPackage},
      {"temp is a link to a directory holding the signed package", kFinal,
       [&](const std::string& outside) {
         qvtest::writeFile(outside + "/" + kPackage, readFile(package));
         // Here the package is a regular file with a good signature and temp is the link, so the
         // refusal has to come from opening temp.
         replaceWithLink(root_ + "/temp", outside);
       },
       kNoPackage},
      {"batch file is a link to a file outside", kFinal,
       [&](const std::string& outside) {
         // Extraction puts a new file in place of the link and does not write through it, so the
         // script runs and "target" stays untouched.
         replaceWithLink(temp() + "quorvanta_upgrade.bat", outside + "/target");
       },
       "SUCCESS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier case may have moved the root, so it is set back before the old tree is removed.
    useRoot(scratch_.file("qv"));
    platform::removeTree(root_);
    TempDir outside;
    qvtest::writeFile(outside.file("target"), "untouched");
    // Uploading comes before planting, because its upgrade_initial would clear temp and the plant
    // with it.
    if (c.step != kInitial) upload(readFile(package), 1 << 20);
    c.plant(outside.path());
    // Listed after the plant, since some plants put files into outside themselves.
    std::vector<std::string> before = outside.list();

    std::string answer;
    if (c.step == kInitial) answer = initial("first");
    if (c.step == kAppend) answer = append("more");
    if (c.step == kFinal) answer = final(signature, keys_->path());
    EXPECT_EQ(c.answer, answer);
    EXPECT_EQ("untouched", readFile(outside.file("target")));
    EXPECT_EQ(before, outside.list());
    // Only an upgrade_final that succeeds runs the script; a successful upgrade_initial leaves no
    // marker.
    EXPECT_EQ(c.answer == "SUCCESS" && c.step == kFinal, upgraded());
    // Gives outside back to root after the cases that handed it to the other user.
    ASSERT_EQ(0, chown(outside.path().c_str(), 0, 0));
  }
}

// File operations that let a test act between two steps of "upgrade_final".
class InterferingFileOperations : public WindowsFileOperations {
 public:
  InterferingFileOperations(ConfigurationFileAccess* configuration,
                            std::function<void()> beforeUnzip, std::function<void()> afterUnzip)
      : WindowsFileOperations(configuration), beforeUnzip_(beforeUnzip), afterUnzip_(afterUnzip) {}

  // beforeUnzip_ runs when the package is verified and open as a descriptor, afterUnzip_ when the
  // entries are written but the script has not started. The real extraction happens in between,
  // and its answer is passed on unchanged.
  std::string unzipPackage(const platform::Descriptor& package,
                           const std::string& fileName) override {
    beforeUnzip_();
    std::string answer = WindowsFileOperations::unzipPackage(package, fileName);
    afterUnzip_();
    return answer;
  }

 private:
  std::function<void()> beforeUnzip_;
  std::function<void()> afterUnzip_;
};

TEST_F(UpgradeCommandProcessorTest, PackageSwappedAfterVerificationIsNeverUnpacked) {
  const std::string package = buildPackage();
  upload(readFile(package), 1 << 20);
  // It lies in scratch_ like the root, because rename works only within one file system.
  const std::string swapped = scratch_.file("swapped.qvp");
  qvtest::writeZip(swapped, {{"quorvanta_upgrade.bat", "echo swapped > ../swapped\n"},
                             {"bin/agent.dll", "swapped"}});
  // rename puts another file under the package's name, while the descriptor opened before still
  // refers to the verified one. Extraction reads from the descriptor, so it never sees the swapped
  // archive.
  auto swap = [&] { ASSERT_EQ(0, rename(swapped.c_str(), (temp() + kPackage).c_str())); };

  EXPECT_EQ("SUCCESS", final(rsa_->sign(package), keys_->path(),
                             new InterferingFileOperations(store_.get(), swap, [] {})));
  // The marker shows that the script of the signed package ran; the next two checks show that
  // neither the script nor the library of the swapped one was used.
  EXPECT_TRUE(upgraded());
  EXPECT_FALSE(pathExists(root_ + "/swapped"));
  EXPECT_NE("swapped", readFile(temp() + "agent.dll"));
}

// The batch file replaced once the extraction has written it (by a file of
// other content, or by a FIFO fed later) is not run.
TEST_F(UpgradeCommandProcessorTest, BatchFileReplacedAfterTheExtractionIsNotRun) {
  const std::string package = buildPackage();
  const std::string signature = rsa_->sign(package);
  const std::string batchFile = temp() + "quorvanta_upgrade.bat";
  const std::function<void()> replacements[] = {
      [&] { qvtest::writeFile(batchFile, "echo replaced > ../replaced\n"); },
      [&] { replaceWithFifo(batchFile); },
      [&] { replaceWithLink(batchFile, scratch_.file("elsewhere.bat")); },
  };
  // The link needs a working script behind it: if the link were followed, the script would leave
  // "replaced" in the root and the check below would notice.
  qvtest::writeFile(scratch_.file("elsewhere.bat"), "echo replaced > ../replaced\n");
  for (const auto& replace : replacements) {
    // Every round uploads again, and the upgrade_initial in it clears away the file, FIFO or link
    // of the round before.
    upload(readFile(package), 1 << 20);
    EXPECT_EQ("FAILURE! Unable to execute quorvanta upgrade batch file",
              final(signature, keys_->path(),
                    new InterferingFileOperations(store_.get(), [] {}, replace)));
    EXPECT_FALSE(upgraded());
    EXPECT_FALSE(pathExists(root_ + "/replaced"));
  }
}

TEST_F(UpgradeCommandProcessorTest, EntryNamedLikeThePackageFailsTheExtraction) {
  std::string package = scratch_.file(kPackage);
  // With its folder dropped, this entry would land on the package that is being unpacked.
  // Extraction has to fail there, leaving the package byte for byte as it was and the script after
  // it not run.
  qvtest::writeZip(package, {{std::string("x/") + kPackage, "over the package"},
                             {"quorvanta_upgrade.bat", kScript}});
  upload(readFile(package), 1 << 20);
  EXPECT_EQ("FAILURE! Unable to extract upgrade file", final(rsa_->sign(package), keys_->path()));
  EXPECT_EQ(readFile(package), readFile(temp() + kPackage));
  EXPECT_FALSE(upgraded());
}

const char* const kNoTempDirectory = "FAILURE! Unable to create temp directory";
const char* const kNotRun = "FAILURE! Unable to execute quorvanta upgrade batch file";

// As a script that starts the agent, or a long installer, in the background
// would: what it leaves running is its own affair and holds back no later
// upgrade.
TEST_F(UpgradeCommandProcessorTest, AProcessTheEarlierScriptLeftDoesNotHoldBackTheNext) {
  RecordingLogger log;
  ScopedLogger installed(&log);
  qvtest::Subreaper reaper;  // the sleep comes back here, and is ended whatever happens
  std::string package = scratch_.file(kPackage);
  // $! is the process id of the sleep, which the script writes to <root>/left before it goes on
  // and ends normally.
  qvtest::writeZip(package, {{"quorvanta_upgrade.bat",
                              std::string("sleep 60 &\necho $! > ../left\n") + kScript}});
  const std::string bytes = readFile(package);
  upload(bytes, 100000);
  // The answer has to come when the script ends, without waiting out the 60 seconds of the sleep.
  ASSERT_EQ("SUCCESS", final(rsa_->sign(package), keys_->path()));
  const pid_t left = static_cast<pid_t>(std::stol(readFile(root_ + "/left")));
  ASSERT_NE(0u, platform::processStartTime(left)) << "the sleep still runs";

  // This upload begins with an upgrade_initial, which is refused while a recorded script runs; the
  // sleep that script left behind must not count as the script.
  upload(bytes, 100000);
  EXPECT_EQ("SUCCESS", final(rsa_->sign(package), keys_->path()));
  EXPECT_FALSE(log.has("ERROR", "still runs")) << log.all();

  kill(left, SIGKILL);
  // The orphaned sleep has become a child of this process through the Subreaper, so it can be
  // waited for here.
  waitpid(left, nullptr, 0);
}

// The recorded script ends, and is reaped, between the open of its stat file
// and the read, which then fails with ESRCH: it no longer runs, and the
// request in progress is answered, not dropped.
pid_t scriptToEnd = 0;
bool scriptEndedUnderTheRead = false;

void endTheScriptOnOpen(const std::string& relativePath) {
  // The path is relative to /proc, such as "123/stat". Other files and processes are let through,
  // and setting scriptToEnd to 0 below makes the hook act only once.
  if (scriptToEnd == 0 || relativePath != std::to_string(scriptToEnd) + "/stat") return;
  kill(scriptToEnd, SIGKILL);
  // Killing is not enough: a zombie still has a readable stat file. Only once it is reaped does
  // the read fail.
  waitpid(scriptToEnd, nullptr, 0);
  scriptToEnd = 0;
  scriptEndedUnderTheRead = true;
}

TEST_F(UpgradeCommandProcessorTest, AScriptEndingUnderTheReadOfItsFilesHoldsNothingBack) {
  qvtest::Subreaper reaper;  // ends the stand-in script whatever happens
  const std::string package = buildPackage();
  const std::string record = root_ + "/" + UpgradeScriptRecord::kFileName;
  const std::function<std::string()> requests[] = {
      [&] { return initial("a"); },
      [&] { return final(rsa_->sign(package), keys_->path()); },
  };
  for (const auto& request : requests) {
    // Comes before the record is written, since a record naming a live script would have this
    // upload refused.
    upload(readFile(package), 1 << 20);
    pid_t script = fork();
    if (script == 0) {
      // The child just waits to be killed. Should pause return, _exit ends it without running the
      // test program's exit handlers.
      pause();
      _exit(0);
    }
    ASSERT_GT(script, 0);
    // The record is one line, the process id and the start time with a space between them.
    qvtest::writeFile(record, std::to_string(script) + " " +
                                  std::to_string(platform::processStartTime(script)) + "\n");
    // Set only now, because the processStartTime call above reads the same stat file and would
    // otherwise end the script too early.
    scriptToEnd = script;
    scriptEndedUnderTheRead = false;
    platform::setProcOpenedHookForTesting(&endTheScriptOnOpen);
    std::string answer;
    EXPECT_NO_THROW(answer = request());
    platform::setProcOpenedHookForTesting(nullptr);
    // Without this check SUCCESS would prove little, as the request might never have opened the
    // stat file.
    EXPECT_TRUE(scriptEndedUnderTheRead);
    EXPECT_EQ("SUCCESS", answer);
  }
}

// What a manager started after the earlier one finds in the record.
TEST_F(UpgradeCommandProcessorTest, RecordCountsOnlyForItsOwnLiveProcessAndIsNeverFollowed) {
  // Makes the root directory, into which the records are then written.
  ASSERT_EQ("SUCCESS", initial("a"));
  const std::string record = root_ + "/" + UpgradeScriptRecord::kFileName;
  const std::string self = std::to_string(getpid());
  // The test process stands in for a running script: its own id and start time make a record that
  // counts as live. With the start time one higher the same id no longer matches, as if it had
  // passed to another process.
  const unsigned long long started = platform::processStartTime(getpid());
  const std::string live = self + " " + std::to_string(started) + "\n";
  struct Case {
    std::string text;
    bool link;
    const char* answer;
  };
  const Case cases[] = {
      {live, false, kNoTempDirectory},
      {self + " " + std::to_string(started + 1) + "\n", false, "SUCCESS"},  // the pid reused
      {"999999999 5\n", false, "SUCCESS"},
      {"", false, "SUCCESS"},
      {"garbage", false, "SUCCESS"},
      {live, true, "SUCCESS"},
  };
  for (const Case& c : cases) {
    // Writing over a link left by an earlier case would change its target, so the old record is
    // removed first.
    unlink(record.c_str());
    if (c.link) {
      qvtest::writeFile(scratch_.file("elsewhere"), c.text);
      ASSERT_EQ(0, symlink(scratch_.file("elsewhere").c_str(), record.c_str()));
    } else {
      qvtest::writeFile(record, c.text);
    }
    EXPECT_EQ(c.answer, initial("b")) << c.text << (c.link ? " through a link" : "");
  }
}

TEST_F(UpgradeCommandProcessorTest, StopWhileTheScriptRunsNamesItAndLeavesItRunning) {
  RecordingLogger log;
  ScopedLogger installed(&log);
  std::string package = scratch_.file(kPackage);
  // The script loops until <root>/go exists, so the test decides how long it runs.
  const std::string waitForGo = "while [ ! -e ../go ]; do sleep 0.02; done\n";
  qvtest::writeZip(package,
                   {{"quorvanta_upgrade.bat", "echo $$ > ../script\n" + waitForGo + kScript}});
  upload(readFile(package), 100000);
  // upgrade_final answers only when the script ends, so it needs a thread of its own while this
  // one looks on.
  std::future<std::string> answer =
      std::async(std::launch::async, [&] { return final(rsa_->sign(package), keys_->path()); });
  // Waits for content and not just for the file, because the shell creates it empty before echo
  // writes the id.
  ASSERT_TRUE(qvtest::waitUntil([&] { return !readFile(root_ + "/script").empty(); }));
  const pid_t shell = static_cast<pid_t>(std::stol(readFile(root_ + "/script")));
  const std::string record = readFile(root_ + "/" + UpgradeScriptRecord::kFileName);
  // The part before the space is the process id. The shell that wrote "script" need not be that
  // process itself, so the next check compares its process group.
  const std::string script = record.substr(0, record.find(' '));
  EXPECT_EQ(std::stol(script), getpgid(shell)) << "the script's group is the one recorded";

  // The script itself still runs: a new upgrade is refused, and the log
  // names the script.
  EXPECT_EQ(kNoTempDirectory, initial("new"));
  EXPECT_TRUE(log.has("ERROR", "The upgrade script started earlier (process " + script + ")"))
      << log.all();

  ServiceApp app(store_.get());
  app.cancel();
  EXPECT_TRUE(log.has("WARN", "Stopping while the upgrade script (process " + script + ") runs"))
      << log.all();
  // cancel() only warns: the recorded process still has a start time afterwards.
  EXPECT_NE(0u, platform::processStartTime(std::stol(script)));

  // Lets the script leave its loop and write the marker. The refused upgrade_initial and the
  // cancel in between must not have spoiled the upgrade under way.
  qvtest::writeFile(root_ + "/go", "");
  EXPECT_EQ("SUCCESS", answer.get());
  EXPECT_TRUE(upgraded());
}

}  // namespace
}  // namespace quorvanta
