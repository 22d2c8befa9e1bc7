/*
 * Runs the interface metric group first on fixed records and then on the real counters of the
 * loopback interface. The fixture installs its retriever as the DataRetriever instance, which is
 * how the group's requests reach the records and failure flags a test has set. Answers and
 * exceptions both come back from answerOrError as one string, so successes and failures are
 * compared alike. The loopback test installs a retriever of its own and looks at differences,
 * because the counters already have values when it starts.
 */
#include "lib/win32/metrics/IfMetrics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackResponder.h"
#include "MetricTestSupport.h"
#include "SocketTestSupport.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/win32/WindowsDataRetriever.h"

namespace quorvanta {
namespace {

using testing::LoopbackResponder;

// Delivers the records it is given, or fails as told.
class FixedStatistics : public WindowsDataRetriever {
 public:
  explicit FixedStatistics(ConfigurationFileAccess* config)
      : WindowsDataRetriever("windows", "64", config) {}

  bool getNetworkInterfaceStatistics(std::vector<InterfaceCounters*>& counters,
                                     const std::string& name, std::string& error) override {
    askedFor = name;
    // Each call hands out new heap copies, which the receiver must delete. The records themselves
    // stay in place, so one setup serves many requests.
    for (const InterfaceCounters& record : records)
      counters.push_back(new InterfaceCounters(record));
    // Thrown after the copies are in the vector, so the caller has records to release on this path
    // too.
    if (throwUnknown)
      throw ProcessingException(__FILE__, __LINE__, "The adapter doesn't exist.", 0);
    if (!succeed) error += "Could not get stats for interface: " + name;
    return succeed;
  }

  std::vector<InterfaceCounters> records;
  bool succeed = true;
  bool throwUnknown = false;
  std::string askedFor;
};

class IfMetricsTest : public testing::LoggedTest {
 protected:
  IfMetricsTest() : config_(dir_.file("none.xml")), retriever_(&config_) {
    DataRetriever::setInstance(&retriever_);
  }

  // The order of these members matters: config_ takes a path inside dir_, and retriever_ takes the
  // address of config_, so each must be built after the one it uses and destroyed before it.
  TempDir dir_;
  ConfigurationFileAccess config_;
  FixedStatistics retriever_;
  IfMetrics group_;
};

// Gives each field its own offset from the base, so a sum shows which field went into it. With
// bases 100 and 1000, inOctets adds up to 101 + 1001 = 1102 and inErrors to 103 + 1003 = 1106.
InterfaceCounters counters(uint32_t base) {
  InterfaceCounters c;
  c.inOctets = base + 1;
  c.inDiscards = base + 2;
  c.inErrors = base + 3;
  c.inUnknownProtos = base + 4;
  c.inUcastPkts = base + 5;
  c.inNUcastPkts = base + 6;
  c.outOctets = base + 7;
  c.outDiscards = base + 8;
  c.outErrors = base + 9;
  c.outUcastPkts = base + 10;
  c.outNUcastPkts = base + 11;
  return c;
}

TEST_F(IfMetricsTest, EachModePicksItsCountersAndSumsWrapAt32Bits) {
  // Two records so that the sums show; the retriever delivers them each time.
  retriever_.records = {counters(100), counters(1000)};
  // Total adds both directions: for bytes, 1102 + 1114 = 2216. For packets the expected sums come
  // from the NUcast fields alone, 106 + 1006 = 1112 for in. The last case shows that mode names
  // are case-sensitive.
  struct Case {
    const char* function;
    const char* mode;
    const char* answer;
  } cases[] = {
      {"in", "", "1102"},           {"in", "bytes", "1102"},
      {"out", "bytes", "1114"},     {"total", "bytes", "2216"},
      {"in", "packets", "1112"},    {"out", "packets", "1122"},
      {"total", "packets", "2234"}, {"in", "errors", "1106"},
      {"out", "errors", "1118"},    {"total", "errors", "2224"},
      {"in", "dropped", "1104"},    {"out", "dropped", "1116"},
      {"total", "dropped", "2220"}, {"in", "Bytes", "ProcessingException: Mode is not defined."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"eth0"};
    // An empty mode in the table means that the argument is left out altogether; passing an empty
    // string is checked after the loop.
    if (*c.mode != '\0') args.push_back(c.mode);
    EXPECT_EQ(c.answer, answerOrError(group_, c.function, args)) << c.function << " " << c.mode;
  }
  EXPECT_EQ("eth0", retriever_.askedFor);
  EXPECT_EQ("1102", answerOrError(group_, "in", {"eth0", ""}));  // empty mode: bytes

  InterfaceCounters full;
  full.inOctets = 0xffffffffu;
  full.outOctets = 1;
  retriever_.records = {full};
  // A single full counter is answered unchanged. Adding the one outgoing octet gives 2^32, which
  // wraps to 0, and two full counters give 2^33 - 2, which wraps to 4294967294.
  EXPECT_EQ("4294967295", answerOrError(group_, "in", {"eth0"}));
  EXPECT_EQ("0", answerOrError(group_, "total", {"eth0"}));
  retriever_.records = {full, full};
  EXPECT_EQ("4294967294", answerOrError(group_, "in", {"eth0"}));
}

TEST_F(IfMetricsTest, Failures) {
  EXPECT_EQ("InvalidArgException: Agruments missing.", answerOrError(group_, "in"));
  // An empty interface name counts as a missing argument, even when a mode follows it.
  EXPECT_EQ("InvalidArgException: Agruments missing.",
            answerOrError(group_, "total", {"", "bytes"}));
  EXPECT_EQ("UnsupportedException: Command unsupported.",
            answerOrError(group_, "collisions", {"lo"}));
  EXPECT_EQ("UnsupportedException: Command unsupported.", answerOrError(group_, "IN", {"lo"}));

  // Records delivered with a failure are released (the sanitizer build checks).
  retriever_.records = {counters(0)};
  retriever_.succeed = false;
  for (const char* function : {"in", "out", "total"}) {
    // Cleared each time so that a line logged for the function before can't satisfy the check.
    log_.clear();
    EXPECT_EQ("ProcessingException: getNetworkInterfaceStatistics failed.",
              answerOrError(group_, function, {"tun0"}));
    EXPECT_TRUE(log_.has(
        "ERROR", "getNetworkInterfaceStatistics failed: Could not get stats for interface: tun0"));
  }
  // succeed is still false, but the throw comes before it is looked at, so the exception's own
  // message is the answer.
  retriever_.throwUnknown = true;
  EXPECT_EQ("ProcessingException: The adapter doesn't exist.",
            answerOrError(group_, "out", {"nope"}));
}

// The real counters of the loopback interface, asked for by a retriever that
// has not listed the adapters yet.
TEST(IfMetricsLoopbackTest, CountersGrowWithTrafficTheTestSends) {
  // Static because the retriever stays installed as the instance after the test returns. The
  // configuration is built before the retriever that points to it and so is destroyed after it.
  static TempDir dir;
  static ConfigurationFileAccess config(dir.file("none.xml"));
  static std::unique_ptr<DataRetriever> retriever(createDataRetriever(&config));
  DataRetriever::setInstance(retriever.get());
  IfMetrics group;
  auto bytes = [&](const char* function) {
    return static_cast<uint32_t>(std::stoull(answerOrError(group, function, {"lo", "bytes"})));
  };
  const uint32_t inBefore = bytes("in");
  const uint32_t outBefore = bytes("out");
  const uint32_t totalBefore = bytes("total");

  const std::string payload(1 << 20, 'x');
  LoopbackResponder sink(LoopbackResponder::silent());
  {
    LoopbackClient client(sink.port());
    ASSERT_TRUE(client.send(payload));
  }
  // Having the whole payload at the receiving end means that it has crossed the interface before
  // the counters are read again.
  ASSERT_EQ(payload.size(), sink.received(0).size());

  // Differences modulo 2^32, as the counters wrap.
  EXPECT_GE(static_cast<uint32_t>(bytes("in") - inBefore), payload.size());
  EXPECT_GE(static_cast<uint32_t>(bytes("out") - outBefore), payload.size());
  // What is sent over loopback is counted once going out and once coming in, so the total grows by
  // at least twice the payload. Headers and other traffic can only add to that, hence the lower
  // bounds.
  EXPECT_GE(static_cast<uint32_t>(bytes("total") - totalBefore), 2 * payload.size());
}

}  // namespace
}  // namespace quorvanta
