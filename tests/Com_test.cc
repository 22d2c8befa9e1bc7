#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/Com.h"

namespace quorvanta {
namespace {

using platform::ComString;
using platform::HResult;

class ComTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto step : {platform::ComStep::kInitialize, platform::ComStep::kSecurity,
                      platform::ComStep::kCreateLocator, platform::ComStep::kConnect}) {
      platform::setComFailure(step, platform::kOk);
    }
  }
};

TEST_F(ComTest, LocatorNeedsComOnTheCallingThread) {
  std::thread([] {
    std::unique_ptr<platform::WmiLocator> locator;
    EXPECT_EQ(platform::kErrorNotInitialized, platform::createWmiLocator(&locator));
    EXPECT_EQ(nullptr, locator);
    EXPECT_EQ(platform::kErrorNotInitialized, platform::comInitializeSecurity());
    EXPECT_EQ(platform::kOk, platform::comInitialize());
    EXPECT_EQ(platform::kFalse, platform::comInitialize());
    EXPECT_TRUE(platform::succeeded(platform::kFalse));
    EXPECT_EQ(platform::kOk, platform::createWmiLocator(&locator));
    EXPECT_NE(nullptr, locator);
  }).join();
}

TEST_F(ComTest, SecurityIsSetOncePerProcess) {
  ASSERT_TRUE(platform::succeeded(platform::comInitialize()));
  platform::comInitializeSecurity();
  EXPECT_EQ(platform::kErrorTooLate, platform::comInitializeSecurity());
}

TEST_F(ComTest, ConnectsToTheKnownNamespacesOnly) {
  ASSERT_TRUE(platform::succeeded(platform::comInitialize()));
  std::unique_ptr<platform::WmiLocator> locator;
  ASSERT_EQ(platform::kOk, platform::createWmiLocator(&locator));
  struct Case {
    ComString name;
    HResult result;
    const char* canonical;
  } cases[] = {
      {u"ROOT\\WMI", platform::kOk, "ROOT\\WMI"},
      {u"root\\cimv2", platform::kOk, "ROOT\\CIMV2"},
      {u"root/CIMV2", platform::kOk, "ROOT\\CIMV2"},
      {u"ROOT\\DEFAULT", platform::kErrorInvalidNamespace, ""},
      {u"", platform::kErrorInvalidNamespace, ""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<platform::WmiServices> services;
    EXPECT_EQ(c.result, locator->connectServer(c.name, &services));
    EXPECT_EQ(c.canonical, services ? services->namespaceName() : std::string());
  }
}

TEST_F(ComTest, InjectedFailuresAnswerUntilCleared) {
  const HResult failure = platform::kErrorFail;
  platform::setComFailure(platform::ComStep::kInitialize, failure);
  EXPECT_EQ(failure, platform::comInitialize());
  platform::setComFailure(platform::ComStep::kInitialize, platform::kOk);
  EXPECT_TRUE(platform::succeeded(platform::comInitialize()));

  platform::setComFailure(platform::ComStep::kConnect, failure);
  std::unique_ptr<platform::WmiLocator> locator;
  ASSERT_EQ(platform::kOk, platform::createWmiLocator(&locator));
  std::unique_ptr<platform::WmiServices> services;
  EXPECT_EQ(failure, locator->connectServer(u"ROOT\\WMI", &services));
  EXPECT_EQ(nullptr, services);
}

}  // namespace
}  // namespace quorvanta
