#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UpgradeConfigSupport.h"
#include "TempDir.h"
#include "UpgradeTestSupport.h"
#include "agent_manager/UpgradeAppendCommandProcessor.h"
#include "agent_manager/UpgradeFinalCommandProcessor.h"
#include "agent_manager/UpgradeInitialCommandProcessor.h"
#include "agent_manager/WindowsFileOperations.h"
#include "platform/FileTree.h"

namespace quorvanta {
namespace {

using qvtest::pathExists;
using qvtest::readFile;
using qvtest::upgradeRequest;

const char* const kPackage = "agent_windows_64_3.1.qvp";
const char* const kNotVerified = "FAILURE! Unable to verify upgrade package signature.";
const char* const kScript = "echo upgraded > \"$(dirname \"$PWD\")/marker\"\n";

class UpgradeCommandProcessorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new TempDir;
    rsa_ = new qvtest::SigningKey(keys_->path(), "RSA");
  }
  static void TearDownTestSuite() {
    delete rsa_;
    delete keys_;
  }

  UpgradeCommandProcessorTest()
      : root_(scratch_.file("qv")),
        store_(qvtest::storeWithRoot(scratch_.file("agent.xml"), root_)) {}

  template <typename Processor>
  std::string send(const Request& request, const std::string& keyDirectory) {
    qvtest::KeyDirectory keys(keyDirectory);
    return send<Processor>(request);
  }
  template <typename Processor>
  std::string send(const Request& request) {
    Processor processor(new PayloadUtilities, new WindowsFileOperations(store_.get()),
                        new FileNameVerifier("windows", "64"));
    return processor.process(request);
  }

  std::string initial(const std::string& payload, const std::string& name = kPackage) {
    return send<UpgradeInitialCommandProcessor>(upgradeRequest("upgrade_initial", name, payload));
  }
  std::string append(const std::string& payload, const std::string& name = kPackage) {
    return send<UpgradeAppendCommandProcessor>(upgradeRequest("upgrade_append", name, payload));
  }
  std::string final(const std::string& signature, const std::string& keyDirectory) {
    return send<UpgradeFinalCommandProcessor>(
        upgradeRequest("upgrade_final", kPackage, signature), keyDirectory);
  }

  // The upgrade package: the script and a file inside a folder entry.
  std::string buildPackage() {
    std::string package = scratch_.file(kPackage);
    std::string payload(200000, 'p');
    for (size_t i = 0; i < payload.size(); i += 7) payload[i] = static_cast<char>(i * 31);
    qvtest::writeZip(package, {{"quorvanta_upgrade.bat", kScript},
                               {"bin/", ""},
                               {"bin/agent.dll", payload}});
    return package;
  }

  // Sends the package in pieces of the given size.
  void upload(const std::string& bytes, size_t piece) {
    ASSERT_EQ("SUCCESS", initial(bytes.substr(0, piece)));
    for (size_t at = piece; at < bytes.size(); at += piece) {
      ASSERT_EQ("SUCCESS", append(bytes.substr(at, piece)));
    }
  }

  std::string temp() const { return root_ + "/temp/"; }
  bool upgraded() const { return pathExists(root_ + "/marker"); }
  bool extracted() const { return pathExists(temp() + "agent.dll"); }

  static TempDir* keys_;
  static qvtest::SigningKey* rsa_;
  qvtest::CurrentDirectoryGuard cwd_;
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
  EXPECT_EQ(bytes, readFile(temp() + kPackage));

  EXPECT_EQ("SUCCESS", final(rsa_->sign(package), keys_->path()));
  EXPECT_TRUE(upgraded());
  EXPECT_TRUE(extracted());
  EXPECT_FALSE(pathExists(temp() + "bin"));
}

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

TEST_F(UpgradeCommandProcessorTest, UnverifiedPackageIsNeitherUnpackedNorRun) {
  TempDir otherKeys;
  qvtest::SigningKey other(otherKeys.path(), "RSA");
  TempDir noKey;
  std::string package = buildPackage();
  std::string bytes = readFile(package);
  upload(bytes, 50000);
  std::string good = rsa_->sign(package);
  std::string flipped = good;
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
  qvtest::writeFile(noKey.file("upgrade_public_key.pem"), "not a key");
  EXPECT_EQ(kNotVerified, final(good, noKey.path()));

  // The same signature over a package altered after signing.
  std::string changed = bytes;
  changed[changed.size() / 2] ^= 1;
  upload(changed, 50000);
  EXPECT_EQ(kNotVerified, final(good, keys_->path()));

  EXPECT_FALSE(upgraded());
  EXPECT_FALSE(extracted());
  EXPECT_FALSE(pathExists(temp() + "quorvanta_upgrade.bat"));
}

TEST_F(UpgradeCommandProcessorTest, FinalForAFileNeverWrittenCannotOpenIt) {
  EXPECT_EQ("FAILURE! Unable to open target compressed upgrade file", final("", keys_->path()));
  ASSERT_EQ("SUCCESS", initial("x", "other_windows_64_.qvp"));
  EXPECT_EQ("FAILURE! Unable to open target compressed upgrade file", final("", keys_->path()));
}

TEST_F(UpgradeCommandProcessorTest, AppendWithoutInitialAddsToWhateverIsThere) {
  EXPECT_EQ("FAILURE! Unable to write upgrade file", append("a"));
  ASSERT_TRUE(platform::makeDirectories(temp()));
  qvtest::writeFile(temp() + kPackage, "left,");
  EXPECT_EQ("SUCCESS", append("over)"));
  EXPECT_EQ("left,over)", readFile(temp() + kPackage));
}

TEST_F(UpgradeCommandProcessorTest, InitialStartsAFreshDirectory) {
  ASSERT_EQ("SUCCESS", initial("a"));
  ASSERT_EQ("SUCCESS", append("b", "second_windows_64_.qvp"));
  EXPECT_EQ("SUCCESS", initial("c"));
  EXPECT_EQ("c", readFile(temp() + kPackage));
  EXPECT_FALSE(pathExists(temp() + "second_windows_64_.qvp"));

  platform::removeTree(root_);
  qvtest::writeFile(root_, "a file where the root directory belongs");
  EXPECT_EQ("FAILURE! Unable to create temp directory", initial("d"));
}

TEST_F(UpgradeCommandProcessorTest, BadNameIsAnsweredBeforeAnyFileWork) {
  EXPECT_EQ("FAILURE! Unable to verify operating system of upgrade file name.",
            send<UpgradeInitialCommandProcessor>(qvtest::requestOf("upgrade_initial")));
  EXPECT_EQ("FAILURE! Invalid upgrade file name.", initial("a", "../agent_windows_64_.qvp"));
  EXPECT_EQ("FAILURE! Incorrect upgrade file extension.", append("a", "agent_windows_64_.zip"));
  EXPECT_EQ("FAILURE! Unable to verify architecture of upgrade file name.",
            send<UpgradeFinalCommandProcessor>(
                upgradeRequest("upgrade_final", "agent_windows_32_.qvp", ""), keys_->path()));
  EXPECT_FALSE(pathExists(temp()));
}

TEST_F(UpgradeCommandProcessorTest, FailingScriptOrEntryIsAFailure) {
  std::string package = scratch_.file(kPackage);
  qvtest::writeZip(package, {{"quorvanta_upgrade.bat", "exit 3\n"}});
  upload(readFile(package), 1 << 20);
  EXPECT_EQ("FAILURE! Unable to execute quorvanta upgrade batch file",
            final(rsa_->sign(package), keys_->path()));

  qvtest::writeZip(package, {{std::string(300, 'n'), "x"}, {"quorvanta_upgrade.bat", kScript}});
  upload(readFile(package), 1 << 20);
  EXPECT_EQ("FAILURE! Unable to extract upgrade file", final(rsa_->sign(package), keys_->path()));
  EXPECT_FALSE(upgraded());
}

}  // namespace
}  // namespace quorvanta
