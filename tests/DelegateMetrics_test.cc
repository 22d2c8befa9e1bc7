// The groups that hand requests on: to the hosting program's delegate
// object, and over TCP to the JMX and WMI delegate processes.
#include "lib/DelegateMetrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoopbackResponder.h"
#include "MetricTestSupport.h"
#include "SocketTestSupport.h"
#include "TempDir.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/ConfiguratorObjAccess.h"
#include "lib/JmxMetrics.h"
#include "lib/MetricDelegate.h"
#include "lib/win32/metrics/WmiMetrics.h"

namespace quorvanta {
namespace {

using testing::LoopbackResponder;
using testing::ScopedConfiguration;

// Answers "<function>:<argument count>" and remembers the last request.
class RecordingDelegate : public MetricDelegate {
 public:
  ResultInfo* execute(const MetricCommand& command) override {
    ++calls;
    last = command;
    return new ResultInfo(command.function_ + ":" + std::to_string(command.args_.size()));
  }
  int calls = 0;
  MetricCommand last;
};

class DelegateMetricsTest : public testing::LoggedTest {};

TEST_F(DelegateMetricsTest, WholeRequestsGoToTheDelegateObject) {
  RecordingDelegate delegate;
  DelegateMetrics group(&delegate);
  EXPECT_EQ("delegate", group.getName());
  EXPECT_EQ("anything:3", answerOrError(group, "anything", {"a", "b", "c"}));
  EXPECT_EQ("delegate", delegate.last.metric_);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), delegate.last.args_);
  EXPECT_TRUE(log_.has("DEBUG", "DelegateMetrics::execute"));

  EXPECT_EQ("InvalidArgException: Agrument missing.", answerOrError(group, "f", {"only"}));
  EXPECT_EQ(1, delegate.calls);

  DelegateMetrics without(nullptr);
  EXPECT_EQ("InvalidArgException: Agrument missing.", answerOrError(without, "f"));
  EXPECT_EQ("ProcessingException: No metric delegate was given.",
            answerOrError(without, "f", {"a", "b"}));
}

class DelegateProcessTest : public testing::LoggedTest {
 protected:
  std::string port(int value) {
    return ScopedConfiguration::entry("JmxDelegatePort", std::to_string(value));
  }

  JmxMetrics jmx_;
  WmiMetrics wmi_;
};

TEST_F(DelegateProcessTest, ArgumentsTravelWrappedAndTheReplyComesBackTrimmed) {
  LoopbackResponder jmxDelegate(LoopbackResponder::replying("  12.5  ", "</jmx>"));
  LoopbackResponder wmiDelegate(LoopbackResponder::replying("", "</wmi>"));
  const std::string wmiPort = std::to_string(wmiDelegate.port());
  // The port is read modulo 65536, and anew at every request.
  ScopedConfiguration configuration(
      ScopedConfiguration::entry("LocalSocketTimeoutMillisec", "5000") +
      ScopedConfiguration::entry("JmxDelegatePort", std::to_string(jmxDelegate.port() + 65536)) +
      ScopedConfiguration::entry("WmiDelegateHostName", "127.0.0.1") +
      ScopedConfiguration::entry("WmiDelegatePort", wmiPort));

  EXPECT_EQ("12.5", answerOrError(jmx_, "delegate", {"a", "b", "c"}));
  EXPECT_EQ("<jmx>a,b,c</jmx>", jmxDelegate.received(0));
  // A comma inside an argument is sent as it is.
  EXPECT_EQ("12.5", answerOrError(jmx_, "delegate", {"x,y", "z"}));
  EXPECT_EQ("<jmx>x,y,z</jmx>", jmxDelegate.received(1));

  // An empty reply (the delegate closed) is an empty answer.
  EXPECT_EQ("", answerOrError(wmi_, "delegate", {"Win32_Processor"}));
  EXPECT_EQ("<wmi>Win32_Processor</wmi>", wmiDelegate.received(0));
}

// "jmx" asks whether the store is loaded now, "wmi" whether the holder was
// initialised with a loaded store: they differ after a failed reload, and
// after a holder made from a broken file whose store later reloaded.
TEST_F(DelegateProcessTest, JmxNeedsALoadedStoreAndWmiAnInitialisedHolder) {
  LoopbackResponder jmxDelegate(LoopbackResponder::replying("j", "</jmx>"));
  LoopbackResponder wmiDelegate(LoopbackResponder::silent());
  TempDir dir;
  const std::string good = dir.file("good.xml");
  const std::string broken = dir.file("broken.xml");
  writeFile(good, "<quorvanta_agentd_config><GeneralProperties>" +
                      ScopedConfiguration::entry("LocalSocketTimeoutMillisec", "5000") +
                      port(jmxDelegate.port()) +
                      ScopedConfiguration::entry("WmiDelegatePort",
                                                 std::to_string(wmiDelegate.port())) +
                      "</GeneralProperties></quorvanta_agentd_config>\n");
  writeFile(broken, "<quorvanta_agentd_config><GeneralProperties>");
  const std::string refused = "Exception: Cannot access ConfigurationFileAccess or xml is poorly formed.";

  ConfiguratorObjAccess::deleteInstance();
  ConfiguratorObjAccess::getInstance()->initialize(good);
  ConfigurationFileAccess* store = ConfiguratorObjAccess::getInstance()->getConfigurationFileAccess();
  store->load(broken);  // the reload fails; the loaded keys stay
  ASSERT_FALSE(store->isLoaded());
  EXPECT_EQ(refused, answerOrError(jmx_, "delegate", {"a"}));
  // "wmi" goes on and connects; the socket's time-outs then need a loaded
  // store, so nothing is sent.
  EXPECT_EQ("EOF", answerOrError(wmi_, "delegate", {"a"}));
  EXPECT_EQ("", wmiDelegate.received(0));

  ConfiguratorObjAccess::deleteInstance();
  ConfiguratorObjAccess::getInstance()->initialize(broken);
  store = ConfiguratorObjAccess::getInstance()->getConfigurationFileAccess();
  store->load(good);
  ASSERT_TRUE(store->isLoaded());
  EXPECT_EQ("j", answerOrError(jmx_, "delegate", {"a"}));
  EXPECT_EQ(refused, answerOrError(wmi_, "delegate", {"a"}));
  ConfiguratorObjAccess::deleteInstance();
}

TEST_F(DelegateProcessTest, SecretsInRequestsAndRepliesAreMaskedInTheLog) {
  LoopbackResponder jmxDelegate(LoopbackResponder::replying("url password=hunter2 ok", "</jmx>"));
  ScopedConfiguration configuration(
      ScopedConfiguration::entry("LocalSocketTimeoutMillisec", "5000") + port(jmxDelegate.port()));
  EXPECT_EQ("url password=hunter2 ok",
            answerOrError(jmx_, "delegate", {"bean", "password=s3cret"}));
  EXPECT_EQ("<jmx>bean,password=s3cret</jmx>", jmxDelegate.received(0));
  EXPECT_TRUE(log_.has("DEBUG", "Sending request to jmx delegate: <jmx>bean,password=****</jmx>"))
      << log_.all();
  EXPECT_TRUE(log_.has("DEBUG", "Received: url password=**** ok")) << log_.all();
  EXPECT_EQ(std::string::npos, log_.all().find("s3cret"));
  EXPECT_EQ(std::string::npos, log_.all().find("hunter2"));
}

TEST_F(DelegateProcessTest, UnreachableOrSilentDelegatesAnswerEof) {
  LoopbackResponder silent(LoopbackResponder::silent());
  {
    ScopedConfiguration configuration(
        port(testing::unusedPort()) +
        ScopedConfiguration::entry("WmiDelegatePort", std::to_string(silent.port())));
    EXPECT_EQ("EOF", answerOrError(jmx_, "delegate", {"a"}));
    EXPECT_EQ("EOF", answerOrError(wmi_, "delegate", {"a"}));  // no reply within the time-out
    EXPECT_EQ("<wmi>a</wmi>", silent.received(0));
  }
  {
    // Without keys: 127.0.0.1, ports 8046 and 8047, where nothing listens here.
    ScopedConfiguration configuration;
    log_.clear();
    answerOrError(jmx_, "delegate", {"a"});
    answerOrError(wmi_, "delegate", {"a"});
    EXPECT_TRUE(log_.has("ERROR", "Failed to connect to 127.0.0.1:8046")) << log_.all();
    EXPECT_TRUE(log_.has("ERROR", "Failed to connect to 127.0.0.1:8047")) << log_.all();
  }
  for (MetricItem* group : std::vector<MetricItem*>{&jmx_, &wmi_}) {
    {
      ScopedConfiguration configuration;
      EXPECT_EQ("InvalidArgException: Agrument missing.", answerOrError(*group, "delegate"));
      EXPECT_EQ("UnsupportedException: Command unsupported.", answerOrError(*group, "get", {"a"}));
    }
    EXPECT_EQ("Exception: Cannot access ConfigurationFileAccess or xml is poorly formed.",
              answerOrError(*group, "delegate", {"a"}));
  }
}

}  // namespace
}  // namespace quorvanta
