// The manager program killed (SIGKILL) at random points while it serves save
// requests: the configuration file is always the old or the new complete
// document, never a mix or a part.
#include <gtest/gtest.h>
#include <signal.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "LoopbackClient.h"
#include "ManagerProcess.h"
#include "agent_manager/ValueElementEncoderDecoder.h"
#include "lib/ConfigurationFileAccess.h"

namespace quorvanta {
namespace {

const int kKills = 20;
const int kFillers = 300;

class ManagerCrashSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = qvtest::freeLoopbackPort();
    qvtest::writeFile(config_, document(0, false));
  }

  // A configuration of the manager's own keys, a serial number and fillers;
  // values in Base64 for the wire, or plain for the file.
  std::string document(int serial, bool encoded) const {
    auto value = [encoded](const std::string& text) {
      return encoded ? ValueElementEncoderDecoder::base64Encode(text) : text;
    };
    std::string text = "<?xml version=\"1.0\" ?><quorvanta_agentd_config><GeneralProperties>";
    auto add = [&](const std::string& key, const std::string& v) {
      text += "<prop><key>" + key + "</key><value>" + value(v) + "</value></prop>";
    };
    add("ManagerIp", "127.0.0.1");
    add("ManagerPort", std::to_string(port_));
    add("ManagerLogFile", temp_.file("manager.log"));
    add("ManagerDebugLevel", "3");
    add("Serial", std::to_string(serial));
    for (int i = 0; i < kFillers; ++i) {
      add("Filler" + std::to_string(i), std::to_string(serial) + std::string(100, 'f'));
    }
    return text + "</GeneralProperties></quorvanta_agentd_config>";
  }

  std::string ask(const std::string& request) {
    LoopbackClient client(port_);
    if (!client.connected()) return "";
    return client.exchange(frame(0, request));
  }

  // The serial number of the file's document, after checking that every
  // entry of that document is there.
  std::string completeSerial() {
    ConfigurationFileAccess store(config_);
    EXPECT_TRUE(store.isLoaded()) << qvtest::readFile(config_).substr(0, 200);
    const std::string serial = store.getString("Serial");
    int missing = 0;
    for (int i = 0; i < kFillers; ++i) {
      missing += store.getString("Filler" + std::to_string(i)) != serial + std::string(100, 'f');
    }
    EXPECT_EQ(0, missing) << "entries missing from document " << serial;
    return serial;
  }

  // The names in the directory that begin with the text.
  std::vector<std::string> namesStarting(const std::string& prefix) const {
    std::vector<std::string> names;
    DIR* dir = opendir(temp_.path().c_str());
    while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
      std::string name = entry->d_name;
      if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    if (dir != nullptr) closedir(dir);
    return names;
  }

  TempDir temp_;
  const std::string config_ = temp_.file("agentd.xml");
  int port_ = 0;
};

TEST_F(ManagerCrashSafetyTest, KilledDuringSavesLeavesTheOldOrTheNewDocument) {
  const std::string saves[] = {"save_configuration " + document(1, true),
                               "save_configuration " + document(2, true),
                               "save_configuration <quorvanta_agentd_config><unclosed>"};
  std::mt19937 random(20240517);
  std::set<std::string> seen;
  for (int kill = 0; kill < kKills; ++kill) {
    qvtest::ChildProcess manager({qvtest::managerProgram(), "-c", config_},
                                 {{"QV_STATE_DIR", temp_.file("state")}}, temp_.path());
    ASSERT_TRUE(qvtest::waitUntil([&] { return ask("get_configuration").size() > 13; }))
        << manager.err();
    // What earlier kills left half-written was removed at the start.
    EXPECT_TRUE(namesStarting("agentd.xml.tmp.").empty());
    EXPECT_TRUE(namesStarting("agentd.xml.bak.tmp.").empty());
    std::atomic<bool> stop(false);
    std::atomic<int> answered(0);
    std::thread sender([&] {
      for (int i = 0; !stop; ++i) {
        if (!ask(saves[i % 3]).empty()) ++answered;
      }
    });
    // The random point counts from the first answered save, so a slow machine
    // still kills the manager while it is saving, not while it starts.
    qvtest::waitUntil([&] { return answered > 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
    ::kill(manager.pid(), SIGKILL);
    EXPECT_EQ(128 + SIGKILL, manager.wait());
    stop = true;
    sender.join();

    const std::string serial = completeSerial();
    EXPECT_TRUE(serial == "0" || serial == "1" || serial == "2") << serial;
    seen.insert(serial);
    if (HasFailure()) break;
  }
  EXPECT_GT(seen.count("1") + seen.count("2"), 0u) << "no save was ever completed";
}

TEST_F(ManagerCrashSafetyTest, StartRemovesTheTemporaryFilesOfAnEarlierSave) {
  const std::string leftovers[] = {"agentd.xml.tmp.999999999.0", "agentd.xml.bak.tmp.999999999.4"};
  for (const std::string& name : leftovers) {
    qvtest::writeFile(temp_.file(name), "<quorvanta_agentd");
  }
  const std::string link = "agentd.xml.tmp.999999999.1";
  ASSERT_EQ(0, symlink(config_.c_str(), temp_.file(link).c_str()));

  qvtest::ChildProcess manager({qvtest::managerProgram(), "-c", config_},
                               {{"QV_STATE_DIR", temp_.file("state")}}, temp_.path());
  ASSERT_TRUE(qvtest::waitUntil([&] { return ask("get_configuration").size() > 13; }))
      << manager.err();
  EXPECT_EQ(std::vector<std::string>{link}, namesStarting("agentd.xml.tmp."));
  EXPECT_TRUE(namesStarting("agentd.xml.bak.tmp.").empty());
  const std::string log = qvtest::readFile(temp_.file("manager.log"));
  for (const std::string& name : leftovers) {
    EXPECT_NE(std::string::npos,
              log.find("Removed the leftover temporary file " + temp_.file(name)))
        << log;
  }
}

}  // namespace
}  // namespace quorvanta
