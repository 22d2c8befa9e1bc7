/*
 * Exercises the platform layer's COM and WMI calls: initialisation, security, connecting to a
 * namespace, and queries. A test goes through them in that order, from comInitialize to a locator,
 * from the locator to services, and from services to an enumerator of objects. Query answers come
 * from a mounts file and a directory of fixture files, which the test writes to temporary
 * directories. Injected step failures are shared state, so the fixture clears them after each
 * test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/Com.h"
#include "platform/ProcFs.h"
#include "ScopedEnv.h"
#include "TempDir.h"

namespace quorvanta {
namespace {

using platform::ComString;
using platform::HResult;

class ComTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Setting a step to kOk removes its injected failure; one left behind would make later tests
    // fail at that step.
    for (auto step : {platform::ComStep::kInitialize, platform::ComStep::kSecurity,
                      platform::ComStep::kCreateLocator, platform::ComStep::kConnect,
                      platform::ComStep::kExecQuery}) {
      platform::setComFailure(step, platform::kOk);
    }
  }
};

TEST_F(ComTest, LocatorNeedsComOnTheCallingThread) {
  // Initialisation belongs to a thread, so a new thread is sure to start without it, whatever
  // earlier tests did on the main one.
  std::thread([] {
    std::unique_ptr<platform::WmiLocator> locator;
    EXPECT_EQ(platform::kErrorNotInitialized, platform::createWmiLocator(&locator));
    EXPECT_EQ(nullptr, locator);
    EXPECT_EQ(platform::kErrorNotInitialized, platform::comInitializeSecurity());
    EXPECT_EQ(platform::kOk, platform::comInitialize());
    // A repeated initialisation answers kFalse, which still counts as success; callers should
    // therefore test with succeeded() and not compare with kOk.
    EXPECT_EQ(platform::kFalse, platform::comInitialize());
    EXPECT_TRUE(platform::succeeded(platform::kFalse));
    EXPECT_EQ(platform::kOk, platform::createWmiLocator(&locator));
    EXPECT_NE(nullptr, locator);
  }).join();
}

TEST_F(ComTest, SecurityIsSetOncePerProcess) {
  ASSERT_TRUE(platform::succeeded(platform::comInitialize()));
  // The result is ignored because security may already have been set in this process. Either way,
  // the next call comes too late.
  platform::comInitializeSecurity();
  EXPECT_EQ(platform::kErrorTooLate, platform::comInitializeSecurity());
}

TEST_F(ComTest, ConnectsToTheKnownNamespacesOnly) {
  ASSERT_TRUE(platform::succeeded(platform::comInitialize()));
  std::unique_ptr<platform::WmiLocator> locator;
  ASSERT_EQ(platform::kOk, platform::createWmiLocator(&locator));
  struct Case {
    // Letter case and the kind of slash do not matter: "root/CIMV2" connects and reports
    // ROOT\CIMV2. A refused name leaves services null, which the comparison below turns into an
    // empty text.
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
  // An injected failure stays in force until the step is set to kOk; it is not used up by one
  // call.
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

// What the query found: each object's property as a text, "null" or "missing".
std::vector<std::string> queryProperty(const platform::WmiServices& services,
                                       const std::string& query, const char* property,
                                       HResult* result) {
  std::unique_ptr<platform::WmiEnumerator> enumerator;
  *result = services.execQuery("WQL", query, 0x30, &enumerator);
  std::vector<std::string> values;
  // A refused query yields no enumerator; the caller then learns the reason from *result.
  if (!enumerator) return values;
  std::unique_ptr<platform::WmiObject> object;
  // Anything but kOk ends the loop, and by then the last object must have been given up, as the
  // check after the loop requires.
  while (enumerator->next(platform::kWbemInfinite, &object) == platform::kOk) {
    ComString value;
    bool isNull = false;
    HResult got = object->get(property, &value, &isNull);
    // "missing" is tested first, as isNull says nothing useful about a property that was not
    // found. The text is narrowed unit by unit from 16 bits, which is right for ASCII.
    values.push_back(got == platform::kErrorNotFound ? "missing"
                     : isNull                        ? "null"
                                                     : std::string(value.begin(), value.end()));
  }
  EXPECT_EQ(nullptr, object);
  return values;
}

TEST_F(ComTest, QueriesAnswerFromMountsAndTheFixtureStore) {
  TempDir proc;
  TempDir state;
  // The file holds \134, the octal escape for a backslash in mounts, so the source reads srv:/a\b.
  // The second mount point contains a quote to test escaping.
  proc.write("self/mounts", "/dev/vda / ext4 rw 0 0\n"
                            "srv:/a\\134b " + state.path() + "/n\"fs nfs4 rw 0 0\n");
  // The file is named after the class, and blank lines separate its objects. The first object has
  // DevicePath with a value, its carriage return dropped, and Other as null; the second has
  // DevicePath as null and no Other. Two blank lines in a row do not add an empty object.
  state.write("wmi/MSiSCSIInitiator_PersistentDevices",
              "DevicePath=\\\\?\\disk\r\nOther\n\n\nDevicePath\n");
  platform::setProcRoot(proc.path());
  ScopedEnv stateDir("QV_STATE_DIR", state.path().c_str());

  platform::WmiServices cimv2("ROOT\\CIMV2");
  platform::WmiServices wmi("ROOT\\WMI");
  HResult result;
  // Keywords and class name are matched without regard to case. Just the ext4 mount appears here;
  // the nfs4 one is reported by the two network classes below.
  EXPECT_EQ(std::vector<std::string>{"Win32_Directory.Name=\"/\""},
            queryProperty(cimv2, "select * FROM win32_mountpoint", "Directory", &result));
  EXPECT_EQ(platform::kOk, result);
  std::vector<std::string> connections =
      queryProperty(cimv2, "Select * from Win32_SystemNetworkConnections", "PartComponent", &result);
  ASSERT_EQ(1u, connections.size());
  // Inside an object path, backslash and quote are escaped, so a\b becomes a\\b and n"fs becomes
  // n\"fs. ProviderName below is a plain value and keeps its single backslash.
  EXPECT_NE(std::string::npos,
            connections[0].find(":Win32_NetworkConnection.Name=\"srv:/a\\\\b (" +
                                state.path() + "/n\\\"fs)\""))
      << connections[0];
  EXPECT_EQ(std::vector<std::string>{"srv:/a\\b"},
            queryProperty(cimv2, "Select * from Win32_MappedLogicalDisk", "ProviderName", &result));
  EXPECT_EQ((std::vector<std::string>{"\\\\?\\disk", "null"}),
            queryProperty(wmi, "Select * from MSiSCSIInitiator_PersistentDevices", "DevicePath",
                          &result));
  EXPECT_EQ((std::vector<std::string>{"null", "missing"}),
            queryProperty(wmi, "Select * from MSiSCSIInitiator_PersistentDevices", "Other",
                          &result));

  // A class is known in its own namespace only: Win32_MountPoint is invalid in ROOT\WMI. The
  // accepted query form is "Select * from" a class, so a column list or a where clause is refused.
  struct Refused {
    const platform::WmiServices* services;
    const char* language;
    const char* query;
    HResult result;
  } refused[] = {
      {&wmi, "WQL", "Select * from Win32_MountPoint", platform::kErrorInvalidClass},
      {&cimv2, "WQL", "Select * from Win32_Process", platform::kErrorInvalidClass},
      {&cimv2, "SQL", "Select * from Win32_MountPoint", platform::kErrorInvalidQueryType},
      {&cimv2, "WQL", "Select Name from Win32_MountPoint", platform::kErrorInvalidQuery},
      {&cimv2, "WQL", "Select * from Win32_MountPoint where 1", platform::kErrorInvalidQuery},
      {&cimv2, "WQL", "", platform::kErrorInvalidQuery},
  };
  for (const Refused& c : refused) {
    std::unique_ptr<platform::WmiEnumerator> enumerator;
    EXPECT_EQ(c.result, c.services->execQuery(c.language, c.query, 0x30, &enumerator)) << c.query;
    EXPECT_EQ(nullptr, enumerator);
  }
  platform::setComFailure(platform::ComStep::kExecQuery, platform::kErrorFail);
  queryProperty(cimv2, "Select * from Win32_MountPoint", "Directory", &result);
  EXPECT_EQ(platform::kErrorFail, result);
  platform::setComFailure(platform::ComStep::kExecQuery, platform::kOk);

  // The temporary directory is removed when the test ends, so the process-wide root must not go on
  // pointing into it.
  platform::setProcRoot("");
}

}  // namespace
}  // namespace quorvanta
