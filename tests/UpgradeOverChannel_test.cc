/*
 * Runs the upgrade requests the whole way over TCP: a client sends framed requests to a Listener
 * on a loopback port, the factory picks the processor, and the framed answer comes back. Before
 * that, a separate test checks which processor the factory makes for each request name. The
 * listener runs on its own thread from SetUp to TearDown, and the client side shares the key and
 * installation directories with it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "LoopbackClient.h"
#include "TempDir.h"
#include "UpgradeConfigSupport.h"
#include "UpgradeTestSupport.h"
#include "agent_manager/CommandProcessorFactory.h"
#include "agent_manager/Listener.h"
#include "agent_manager/UpgradeAppendCommandProcessor.h"
#include "agent_manager/UpgradeFinalCommandProcessor.h"
#include "agent_manager/UpgradeInitialCommandProcessor.h"

namespace quorvanta {
namespace {

const char* const kPackage = "agent_windows_64_4.0.qvp";

TEST(UpgradeFactoryTest, UpgradeNamesMakeTheirProcessors) {
  ConfigurationFileAccess configuration("");
  CommandProcessorFactory factory(&configuration);
  std::unique_ptr<CommandProcessor> append(
      factory.createProcessor(qvtest::requestOf("upgrade_append(a,b)")));
  std::unique_ptr<CommandProcessor> final(
      factory.createProcessor(qvtest::requestOf("upgrade_final(a,b)")));
  std::unique_ptr<CommandProcessor> initial(
      factory.createProcessor(qvtest::requestOf("upgrade_initial(a,b)")));
  // dynamic_cast gives null both for a missing processor and for one of another type, so each
  // check covers both. The unique_ptrs own what the factory returns.
  EXPECT_NE(nullptr, dynamic_cast<UpgradeAppendCommandProcessor*>(append.get()));
  EXPECT_NE(nullptr, dynamic_cast<UpgradeFinalCommandProcessor*>(final.get()));
  EXPECT_NE(nullptr, dynamic_cast<UpgradeInitialCommandProcessor*>(initial.get()));
  std::unique_ptr<CommandProcessor> none(factory.createProcessor(qvtest::requestOf("upgrade_")));
  EXPECT_EQ(nullptr, none);
}

// A listener with the real factory on its own thread, serving the upgrade
// requests over loopback connections.
class UpgradeOverChannelTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, which is read back before the thread starts. The
  // thread comes last, when all that run() uses is in place.
  void SetUp() override {
    store_ = qvtest::storeWithRoot(dir_.file("agentd.xml"), dir_.file("qv"));
    factory_.reset(new CommandProcessorFactory(store_.get()));
    Listener::openSocket(0, "127.0.0.1");
    port_ = Listener::localPort();
    ASSERT_GT(port_, 0);
    listener_.reset(new Listener(factory_.get()));
    thread_ = std::thread([this] { listener_->run(); });
  }

  void TearDown() override {
    // If SetUp stopped early there is no thread to end. Otherwise it has to be joined here, since
    // destroying a joinable std::thread terminates the program.
    if (!thread_.joinable()) return;
    listener_->cancel();
    thread_.join();
  }

  std::string request(const std::string& name, const std::string& payload) {
    // Each request has a connection of its own, so the pieces of a package are held together only
    // by the file in temp.
    LoopbackClient client(port_);
    EXPECT_TRUE(client.connected());
    return client.exchange(frame(0, name + "(" + kPackage + "," + payload + ")"));
  }

  std::string temp() const { return dir_.file("qv/temp/"); }

  qvtest::CurrentDirectoryGuard cwd_;
  TempDir dir_;
  TempDir keys_;
  // Declared after keys_, whose path it needs when it is made.
  qvtest::KeyDirectory keyDirectory_{keys_.path()};
  std::unique_ptr<ConfigurationFileAccess> store_;
  std::unique_ptr<CommandProcessorFactory> factory_;
  int port_ = -1;
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
};

TEST_F(UpgradeOverChannelTest, SignedPackageInFramedPiecesIsUnpackedAndRun) {
  qvtest::SigningKey key(keys_.path(), "RSA");
  std::string package = dir_.file(kPackage);
  std::string library(300000, '\0');
  // Gives the bytes a varied pattern: i = 1 makes 7919 >> 3 = 989, of which the low eight bits are
  // 221; i = 2 makes 1979, which leaves 187.
  for (size_t i = 0; i < library.size(); ++i) library[i] = static_cast<char>((i * 7919) >> 3);
  qvtest::writeZip(package, {{"bin/", ""},
                             {"bin/agent.dll", library},
                             {"quorvanta_upgrade.bat", "echo upgraded > ../marker\n"}});
  std::string bytes = qvtest::readFile(package);

  const std::string success = framedAnswer("SUCCESS");
  const size_t piece = 65536;
  ASSERT_EQ(success, request("upgrade_initial", bytes.substr(0, piece)));
  for (size_t at = piece; at < bytes.size(); at += piece) {
    ASSERT_EQ(success, request("upgrade_append", bytes.substr(at, piece)));
  }
  // The refusal must leave the uploaded package in place: the signed request below succeeds
  // without another upload.
  EXPECT_EQ(framedAnswer("FAILURE! Unable to verify upgrade package signature."),
            request("upgrade_final", ""));
  EXPECT_FALSE(qvtest::pathExists(temp() + "agent.dll"));

  EXPECT_EQ(success, request("upgrade_final", key.sign(package)));
  // The folder name is dropped, so bin/agent.dll is found directly in temp.
  EXPECT_EQ(library, qvtest::readFile(temp() + "agent.dll"));
  EXPECT_TRUE(qvtest::pathExists(dir_.file("qv/marker")));
}

}  // namespace
}  // namespace quorvanta
