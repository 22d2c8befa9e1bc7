/*
 * Runs an event-log metrics group against log files in a temporary directory and checks its text
 * answers. Most tests keep one rhythm: create a log, make a first request that sets the start,
 * append records, then request until the answer is "EOF". The group object carries its position
 * from one request to the next, so the order of appends and requests matters, and a new group
 * starts over. Other tests call the filter, the type names, the log reader and the SID conversion
 * directly.
 */
#include "lib/win32/metrics/EventlogMetrics.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <tinyxml.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "EventLogTestSupport.h"
#include "MetricTestSupport.h"
#include "PatternTexts.h"
#include "RecordingLogger.h"
#include "TempDir.h"
#include "lib/Exception.h"
#include "lib/win32/metrics/Eventlog.h"
#include "platform/EventLogStore.h"

namespace quorvanta {
namespace {

// Answers and EventID filters use the low half alone, 0x1B7C = 7036, while messages are registered
// under the full value.
const uint32_t kServiceStateChange = 0x40001B7C;  // low 16 bits: 7036

// The event-log store lives below the state directory of the test.
class EventlogTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QV_STATE_DIR", state_.path().c_str(), 1); }
  void TearDown() override { unsetenv("QV_STATE_DIR"); }

  void add(const std::string& log, const platform::EventLogRecord& record) {
    ASSERT_EQ(0, store().append(log, record));
  }
  platform::EventLogStore store() { return platform::EventLogStore(); }

  // args holds the log name and, if wanted, a filter. The answer is one event, "0" when a start
  // was set or a record was filtered out, or "EOF" when nothing is left to send.
  std::string request(EventlogMetrics& group, const std::vector<std::string>& args) {
    return answer(group, "", args);
  }

  TempDir state_;
  RecordingLogger logger_;
  // Declared after logger_ and so destroyed before it: the logger outlives its installation.
  ScopedLogger installed_{&logger_};
};

// The record already there at the first request is not sent; that request answers "0" and sets the
// start behind it. Later records come one per request, oldest first.
TEST_F(EventlogTest, AnswersRecordsWrittenAfterTheFirstRequestOnce) {
  ASSERT_EQ(0, store().createLog("System"));
  // %3 has no matching string in the record with "Spooler" and "stopped", so it leaves nothing in
  // the description.
  ASSERT_EQ(0, store().setMessage("System", "Service Control Manager", kServiceStateChange,
                                  "The %1 service entered the %2 state.%3"));
  add("System", makeEventRecord(4, "Service Control Manager", kServiceStateChange));
  EventlogMetrics group;
  EXPECT_EQ("0", request(group, {"System"}));
  EXPECT_TRUE(logger_.has("DEBUG", "#@$: It is start now."));
  EXPECT_EQ("EOF", request(group, {"System"}));
  EXPECT_TRUE(logger_.has("DEBUG", "#@$: Server is up-to-date, nothing to do."));

  add("System", makeEventRecord(1, "Service Control Manager", kServiceStateChange, 1700000123,
                                {"Spooler", "stopped"}));
  add("System", makeEventRecord(2, "Disk", 11, 1700000124));
  EXPECT_EQ(
      "<event><type>Error</type><timestamp>1700000123</timestamp>"
      "<source>Service Control Manager</source><category>3</category><eventId>7036</eventId>"
      "<domain>Unix User</domain><user>root</user><computer>host</computer>"
      "<description><![CDATA[The Spooler service entered the stopped state.]]></description>"
      "</event>",
      request(group, {"System"}));
  EXPECT_TRUE(logger_.has("DEBUG", "#@$: Server is behind, will send event from [2] onwards."));
  // No message is registered for Disk 11: the record is still sent, with an empty CDATA section.
  EXPECT_EQ(
      "<event><type>Warning</type><timestamp>1700000124</timestamp><source>Disk</source>"
      "<category>3</category><eventId>11</eventId><domain>Unix User</domain><user>root</user>"
      "<computer>host</computer><description><![CDATA[]]></description></event>",
      request(group, {"System"}));
  EXPECT_EQ("EOF", request(group, {"System"}));
  EXPECT_EQ("EOF", request(group, {"System"}));
}

// Each case takes a new group on the same growing log. Its first request passes over the records
// of earlier cases; then one record is added. A match is sent, a mismatch answers "0", and the
// "EOF" after either shows that a rejected record is used up too.
TEST_F(EventlogTest, FilteredRecordsAnswerZeroAndAreNotSentAgain) {
  ASSERT_EQ(0, store().createLog("System"));
  ASSERT_EQ(0, store().setMessage("System", "Tcpip", 4199, "address %1 in use"));
  // Without this record the first group would meet an empty log and answer "EOF" where "0" is
  // expected.
  add("System", makeEventRecord(4, "start", 1));
  struct Case {
    const char* filter;
    platform::EventLogRecord record;
    bool sent;
  };
  const Case cases[] = {
      {"Type:Error|Source:Service Control Manager",
       makeEventRecord(1, "Service Control Manager", kServiceStateChange), true},
      {"Type:Error|Source:Service Control Manager", makeEventRecord(1, "Disk", 7), false},
      {"Type:Error|Source:Service Control Manager",
       makeEventRecord(2, "Service Control Manager", 7), false},
      {"EventID:7036", makeEventRecord(4, "x", kServiceStateChange), true},
      {"EventID:7036", makeEventRecord(4, "x", 7035), false},
      {"Category:3", makeEventRecord(4, "x", 1), true},
      {"Category:4", makeEventRecord(4, "x", 1), false},
      {"in use", makeEventRecord(1, "Tcpip", 4199, 1700000000, {"10.0.0.1"}), true},
      {"in use", makeEventRecord(1, "Disk", 4199, 1700000000, {"10.0.0.1"}), false},
      {"Message:10\\.0|User:^root$|Domain:Unix|Computer:ho",
       makeEventRecord(1, "Tcpip", 4199, 1700000000, {"10.0.0.1"}), true},
      {"User:nobody", makeEventRecord(1, "Tcpip", 1), false},
  };
  for (const Case& c : cases) {
    EventlogMetrics group;
    EXPECT_EQ("0", request(group, {"System", c.filter}));
    add("System", c.record);
    std::string answer = request(group, {"System", c.filter});
    if (c.sent) {
      EXPECT_EQ(0u, answer.find("<event>")) << c.filter << ": " << answer;
    } else {
      EXPECT_EQ("0", answer) << c.filter;
    }
    EXPECT_EQ("EOF", request(group, {"System", c.filter})) << c.filter;
  }
}

// Filters over a message of 60 KB on which the backtracking walk alone
// gives up (a repeated group recurses once per repetition) pass or not by
// their answer.
TEST_F(EventlogTest, FiltersOverALongMessageMatchByTheirAnswer) {
  EventRecord record;
  record.typeName = "Error";
  record.source = "Application";
  record.message = testing::abab(60000) + "z";
  // In "(a|b)+z", which names no field, the '|' is the pattern's own alternation and does not
  // split the filter. The one 'z' added at the end decides the refusals: "(ab)*zz" wants two, and
  // "^(ab)+$" allows none.
  struct Case {
    const char* filter;
    bool passes;
  } cases[] = {
      {"(ab)+", true},
      {"(a|b)+z", true},
      {"(ab)*zz", false},
      {"Type:Error|Message:(ab)*z$", true},
      {"Source:Application|Message:^(ab)+$", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> values;
    std::vector<int> fields;
    ASSERT_TRUE(EventlogMetrics::parseFilter(c.filter, &values, &fields)) << c.filter;
    EXPECT_EQ(c.passes, EventlogMetrics::matchFilter(record, values, fields)) << c.filter;
  }
}

TEST_F(EventlogTest, FilterTexts) {
  std::vector<std::string> values;
  std::vector<int> fields;
  // A text without a field name can be a filter, as "in use" is, but a single character or an
  // empty text is refused.
  EXPECT_FALSE(EventlogMetrics::parseFilter("x", &values, &fields));
  EXPECT_FALSE(EventlogMetrics::parseFilter("", &values, &fields));
  // Only the first colon ends the name, so "Source:a:b" gives "a:b". The empty part in "||" is
  // dropped, while "Message:" stays with an empty value. values[i] belongs to fields[i].
  ASSERT_TRUE(EventlogMetrics::parseFilter("Source:a:b||EventID:7|Message:", &values, &fields));
  EXPECT_EQ((std::vector<std::string>{"a:b", "7", ""}), values);
  EXPECT_EQ((std::vector<int>{EventlogMetrics::kSource, EventlogMetrics::kEventId,
                              EventlogMetrics::kMessage}),
            fields);

  ASSERT_EQ(0, store().createLog("System"));
  EventlogMetrics group;
  // An unknown name, a name in the wrong case, or one bad part beside a good one spoils the whole
  // filter, and the request throws instead of answering.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"System", "Level:1"},
        std::vector<std::string>{"System", "Type:Error|noColon"},
        std::vector<std::string>{"System", "type:Error"}, std::vector<std::string>{"System", "x"},
        std::vector<std::string>{"System", ""}}) {
    try {
      request(group, args);
      ADD_FAILURE() << args[1] << " was accepted";
    } catch (const UnsupportedException& e) {
      EXPECT_EQ("Metric is not formatted properly.", e.getMessage()) << args[1];
    }
  }
  try {
    request(group, {});
    ADD_FAILURE() << "no failure without arguments";
  } catch (const InvalidArgException& e) {
    EXPECT_EQ("Agrument missing.", e.getMessage());
  }
}

TEST_F(EventlogTest, AClearedOrWrappedLogStartsAgainAtItsOldestRecord) {
  // Five records at most: after ids 2 to 7 are added, 3 to 7 are left (7 - 5 + 1 = 3), so the
  // first loop of requests starts at 3.
  ASSERT_EQ(0, store().createLog("App", 5));
  add("App", makeEventRecord(4, "a", 1, 1700000001));
  EventlogMetrics group;
  // The filter is given here and left out later, yet the later requests go on from this start: the
  // position does not depend on the filter.
  EXPECT_EQ("0", request(group, {"App", "Message:^$"}));

  // Wrapped past the last record handled: on at the oldest record kept.
  for (uint32_t k = 2; k <= 7; ++k) add("App", makeEventRecord(4, "a", k, 1700000000 + k));
  for (uint32_t k = 3; k <= 7; ++k) {
    EXPECT_NE(std::string::npos, request(group, {"App"}).find("<eventId>" + std::to_string(k)))
        << k;
  }
  EXPECT_TRUE(logger_.has("DEBUG", "#@$: This is new event log."));
  EXPECT_EQ("EOF", request(group, {"App"}));

  // Cleared, then refilled with more records than are sent after a gap.
  ASSERT_EQ(0, store().clear("App"));
  EXPECT_EQ("EOF", request(group, {"App"}));
  ASSERT_EQ(0, store().removeLog("App"));
  ASSERT_EQ(0, store().createLog("App", 1000));
  std::vector<platform::EventLogRecord> records;
  for (uint32_t k = 1; k <= 300; ++k) records.push_back(makeEventRecord(4, "b", k, 1800000000));
  ASSERT_EQ(0, store().append("App", records));
  // Ids 51 to 300 are 300 - 51 + 1 = 250 records; the first 50 are passed over. The log was filled
  // from empty, so ids and record numbers agree.
  EXPECT_NE(std::string::npos, request(group, {"App"}).find("<eventId>51<"));  // 300 - 249
  EXPECT_TRUE(logger_.has("DEBUG",
                          "#@$: oldestRecordId = [1], newestRecordId = [300], "
                          "numRecords = [300], startFromHere = [51]"));
  EXPECT_NE(std::string::npos, request(group, {"App"}).find("<eventId>52<"));
}

// A full log drops its oldest record with each new one, so its key changes
// every time while its numbers go on: each new record is sent once.
TEST_F(EventlogTest, AFullLogThatWrapsSendsEachNewRecordOnce) {
  // Takes the digits after "<eventId>", which is 9 characters long. "0" and "EOF" hold no such
  // element and come back whole, so an unexpected one shows in the comparison.
  const auto eventId = [](const std::string& answer) {
    const size_t at = answer.find("<eventId>");
    if (at == std::string::npos) return answer;
    return answer.substr(at + 9, answer.find('<', at + 9) - at - 9);
  };
  // Sixty records in a log for 50 make it wrapped from the start: 11 to 60 are kept, and the first
  // request sets the start behind 60.
  ASSERT_EQ(0, store().createLog("Full", 50));
  std::vector<platform::EventLogRecord> records;
  for (uint32_t k = 1; k <= 60; ++k) records.push_back(makeEventRecord(4, "a", k, 1700000000 + k));
  ASSERT_EQ(0, store().append("Full", records));
  EventlogMetrics group;
  EXPECT_EQ("0", request(group, {"Full"}));
  std::vector<std::string> sent;
  std::vector<std::string> expected;
  for (uint32_t k = 61; k <= 100; ++k) {
    add("Full", makeEventRecord(4, "a", k, 1700000000 + k));
    expected.push_back(std::to_string(k));
    // Requests until "EOF". The bound of 60 is above the 50 records the log can hold; a group that
    // repeated itself would end in a failed comparison rather than an endless loop.
    for (int n = 0; n < 60; ++n) {
      const std::string answer = request(group, {"Full"});
      if (answer == "EOF") break;
      sent.push_back(eventId(answer));
    }
  }
  EXPECT_EQ(expected, sent);

  // Wrapped past the last number handled while no request came: on at the
  // oldest record kept.
  for (uint32_t k = 101; k <= 200; ++k) add("Full", makeEventRecord(4, "a", k, 1700000000 + k));
  // 100 was the last one sent and 200 - 50 + 1 = 151 is the oldest kept, so 101 to 150 are passed
  // over.
  EXPECT_EQ("151", eventId(request(group, {"Full"})));

  // Cleared and refilled: the oldest number went down, so every record is new.
  ASSERT_EQ(0, store().clear("Full"));
  for (uint32_t k = 1; k <= 3; ++k) add("Full", makeEventRecord(2, "b", 300 + k, 1800000000));
  for (const char* id : {"301", "302", "303", "EOF"}) EXPECT_EQ(id, eventId(request(group, {"Full"})));
}

// The same under the oldest number of an unwrapped log: a log cleared and
// refilled past the last number keeps its oldest number 1, but its key
// changed, so it cannot have wrapped.
TEST_F(EventlogTest, ALogClearedAndRefilledPastTheLastNumberIsSentWhole) {
  ASSERT_EQ(0, store().createLog("App", 100));
  for (uint32_t k = 1; k <= 10; ++k) add("App", makeEventRecord(4, "a", k, 1700000000 + k));
  EventlogMetrics group;
  EXPECT_EQ("0", request(group, {"App"}));
  ASSERT_EQ(0, store().clear("App"));
  // The new log ends at number 15, past the 10 handled before. Going by numbers alone would send
  // only 11 to 15, ids 111 to 115, and lose ids 101 to 110.
  for (uint32_t k = 1; k <= 15; ++k) add("App", makeEventRecord(2, "b", 100 + k, 1800000000 + k));
  for (uint32_t k = 1; k <= 15; ++k) {
    EXPECT_NE(std::string::npos,
              request(group, {"App"}).find("<eventId>" + std::to_string(100 + k) + "<"))
        << k;
  }
  EXPECT_EQ("EOF", request(group, {"App"}));
}

// The key of a log is that of its oldest record, and records of one burst
// share it: a log that wrapped or was cleared under an unchanged key must
// still be followed from a record that exists.
TEST_F(EventlogTest, ALogChangedUnderTheSameKeyIsStillFollowed) {
  ASSERT_EQ(0, store().createLog("Burst", 3));
  const auto burst = [](uint32_t n) {
    platform::EventLogRecord record = makeEventRecord(2, "disk", 11);
    record.strings = {std::to_string(n)};
    return record;
  };
  ASSERT_EQ(0, store().setMessage("Burst", "disk", 11, "n=%1"));
  add("Burst", burst(1));
  EventlogMetrics group;
  EXPECT_EQ("0", request(group, {"Burst"}));

  // Wrapped far past the last record handled: no unreadable numbers are
  // tried, the oldest record comes next.
  for (uint32_t n = 2; n <= 1000; n += 100) {
    // Ten batches of 100, starting at 2, 102 and so on to 902, end at n = 1001. With three records
    // kept, 999, 1000 and 1001 are left.
    std::vector<platform::EventLogRecord> records;
    for (uint32_t k = n; k < n + 100; ++k) records.push_back(burst(k));
    ASSERT_EQ(0, store().append("Burst", records));
  }
  EXPECT_NE(std::string::npos, request(group, {"Burst"}).find("n=999"));
  EXPECT_FALSE(logger_.has("ERROR", "Failed to read eventlog"));
  EXPECT_NE(std::string::npos, request(group, {"Burst"}).find("n=1000"));
  EXPECT_NE(std::string::npos, request(group, {"Burst"}).find("n=1001"));
  EXPECT_EQ("EOF", request(group, {"Burst"}));

  // Cleared and refilled below the last number handled: its records are new.
  ASSERT_EQ(0, store().clear("Burst"));
  // The key is the same as before, so only the numbers, now 1 and 2 after 1001, tell that the log
  // was replaced.
  add("Burst", burst(1));
  add("Burst", burst(2));
  EXPECT_NE(std::string::npos, request(group, {"Burst"}).find("n=1"));
  EXPECT_NE(std::string::npos, request(group, {"Burst"}).find("n=2"));
  EXPECT_EQ("EOF", request(group, {"Burst"}));
}

TEST_F(EventlogTest, MissingEmptyOrDamagedLogsAnswerEof) {
  EventlogMetrics group;
  EXPECT_EQ("EOF", request(group, {"Nope"}));
  EXPECT_TRUE(logger_.has("WARN", "Missed eventlog Nope error number: 2"));

  ASSERT_EQ(0, store().createLog("Empty"));
  EXPECT_EQ("EOF", request(group, {"Empty"}));

  ASSERT_EQ(0, store().createLog("Bad"));
  // The first line is a header that passes, so the log opens and the malformed record line fails
  // at the read, with 74, EBADMSG on Linux.
  writeFile(store().directory() + "/Bad.evt", "quorvanta-eventlog 1\nrecord\t1\tx\n");
  EXPECT_EQ("EOF", request(group, {"Bad"}));
  EXPECT_TRUE(logger_.has("ERROR", "Failed to read eventlog Bad; error(74) Bad message"));

  writeFile(store().directory() + "/Bad.evt", "garbage");
  EXPECT_EQ("EOF", request(group, {"Bad"}));
  EXPECT_TRUE(logger_.has("INFO", "Can't open eventlog Bad; Bad message"));
}

// A log missing or empty at the start sends the first record written later;
// one that exists but cannot be opened keeps the start for its next request.
TEST_F(EventlogTest, ALogWithoutRecordsAtTheStartSendsItsFirstRecord) {
  for (const bool create : {false, true}) {
    const std::string log = create ? "Empty" : "Later";
    if (create) {
      ASSERT_EQ(0, store().createLog(log));
    }
    EventlogMetrics group;
    EXPECT_EQ("EOF", request(group, {log})) << log;
    EXPECT_EQ("EOF", request(group, {log})) << log;
    // For "Empty" the log is already there, so createLog must answer 0 for an existing log too.
    ASSERT_EQ(0, store().createLog(log));
    add(log, makeEventRecord(1, "first", 7));
    EXPECT_NE(std::string::npos, request(group, {log}).find("<source>first</source>")) << log;
    EXPECT_EQ("EOF", request(group, {log})) << log;
  }

  ASSERT_EQ(0, store().createLog("Bad"));
  const std::string file = store().directory() + "/Bad.evt";
  const std::string good = readFile(file);
  writeFile(file, "garbage");
  EventlogMetrics group;
  EXPECT_EQ("EOF", request(group, {"Bad"}));
  writeFile(file, good);
  // Written before the first request that can open the log, so "old" counts as already there: the
  // answer is "0" and only "new" is sent.
  add("Bad", makeEventRecord(1, "old", 7));
  EXPECT_EQ("0", request(group, {"Bad"}));
  add("Bad", makeEventRecord(1, "new", 7));
  EXPECT_NE(std::string::npos, request(group, {"Bad"}).find("<source>new</source>"));
}

// No text of a record can change the element: it parses, and each field
// reads back as written (bytes that XML allows nowhere, and bytes that are
// not UTF-8, become '?').
TEST_F(EventlogTest, HostileTextsGiveAWellFormedElement) {
  // Tries closing tags, a CDATA end, a control byte, a lone \xe9 and the UTF-8 bytes of U+FFFE.
  // Each of the last three turns into one '?', the three-byte sequence included.
  const std::string hostile = "a<b>&c]]>d</source><user>x</user>\x01\"'caf\xe9 \xef\xbf\xbe";
  const std::string shown = "a<b>&c]]>d</source><user>x</user>?\"'caf? ?";
  ASSERT_EQ(0, store().createLog("System"));
  ASSERT_EQ(0, store().setMessage("System", hostile, 5, "%1]]><![CDATA[%1]]>"));
  add("System", makeEventRecord(4, "start", 1));
  EventlogMetrics group;
  EXPECT_EQ("0", request(group, {"System"}));
  platform::EventLogRecord record = makeEventRecord(1, hostile, 5, 1700000000, {hostile});
  record.computer = hostile;
  record.account = "S-1-5-21-1-2-3-1000";  // no such account
  add("System", record);

  std::string answer = request(group, {"System"});
  TiXmlDocument document;
  document.Parse(answer.c_str());
  ASSERT_FALSE(document.Error()) << document.ErrorDesc() << ": " << answer;
  const TiXmlElement* event = document.RootElement();
  ASSERT_NE(nullptr, event);
  EXPECT_EQ(std::string("event"), event->Value());
  std::vector<std::string> names;
  for (const TiXmlElement* child = event->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    names.push_back(child->Value());
  }
  // The exact list shows that "</source><user>" inside the texts made no element of its own.
  EXPECT_EQ((std::vector<std::string>{"type", "timestamp", "source", "category", "eventId",
                                      "domain", "user", "computer", "description"}),
            names);
  auto text = [&](const char* name) {
    const char* value = event->FirstChildElement(name)->GetText();
    return std::string(value != nullptr ? value : "");
  };
  EXPECT_EQ(shown, text("source"));
  EXPECT_EQ(shown, text("computer"));
  EXPECT_EQ("N/A", text("user"));
  EXPECT_EQ("N/A", text("domain"));
  // A "]]>" cannot stand inside one CDATA section, so the text may be split over several nodes;
  // they are joined before comparing.
  std::string description;
  for (const TiXmlNode* part = event->FirstChildElement("description")->FirstChild();
       part != nullptr; part = part->NextSibling()) {
    description += part->Value();
  }
  EXPECT_EQ(shown + "]]><![CDATA[" + shown + "]]>", description);
}

// A new group uses the first table, and selector 10 switches it to the second. In these cases they
// differ for types 0 and 3 only.
TEST_F(EventlogTest, TypeNamesComeFromTheSelectedTable) {
  struct Case {
    uint16_t type;
    const char* tableA;
    const char* tableB;
  };
  const Case cases[] = {
      {0, "Information", "Success"},
      {1, "Error", "Error"},
      {2, "Warning", "Warning"},
      {3, "Nothing", "Unknown Type"},
      {4, "Information", "Information"},
      {8, "Success Audit", "Success Audit"},
      {16, "Failure Audit", "Failure Audit"},
      {5, "Unknown Type", "Unknown Type"},
  };
  EventlogMetrics group;
  for (const Case& c : cases) EXPECT_EQ(c.tableA, group.typeName(c.type)) << c.type;
  group.setTypeTableSelector(10);
  for (const Case& c : cases) EXPECT_EQ(c.tableB, group.typeName(c.type)) << c.type;
}

TEST_F(EventlogTest, ReadingRecords) {
  ASSERT_EQ(0, store().createLog("App"));
  std::vector<std::string> strings;
  for (int k = 1; k <= 70; ++k) strings.push_back("s" + std::to_string(k));
  ASSERT_EQ(0, store().setMessage("App", "src", 0x80000009, "[%1|%64|%65]"));
  // 99999 seconds is little more than a day after the Unix epoch, which draws the timestamp
  // warning, yet the record is delivered. Its empty account makes user and domain "N/A".
  platform::EventLogRecord early = makeEventRecord(2, "src", 0x80000009, 99999, strings);
  early.account = "";
  add("App", early);

  Eventlog log("App");
  ASSERT_TRUE(log.open());
  EXPECT_EQ(1u, log.getRecordCount());
  EXPECT_EQ(1u, log.getOldestRecord());
  EventRecord record;
  // readRecord answers 1 for success and 0 for failure, the reverse of the store calls above.
  // Record 2 does not exist, since the log holds just number 1.
  EXPECT_EQ(0, log.readRecord(2, &record));
  EXPECT_TRUE(logger_.has("ERROR", "Failed to read eventlog App; error(2) "));
  ASSERT_EQ(1, log.readRecord(1, &record));
  EXPECT_EQ(9u, record.eventId);
  EXPECT_EQ(99999u, record.timeGenerated);
  EXPECT_TRUE(logger_.has("WARN", ">>>>>>>> TIMESTAMP is not normal."));
  EXPECT_EQ("N/A", record.user);
  EXPECT_EQ("N/A", record.domain);
  EXPECT_EQ("[s1|s64|]", record.message);  // at most 64 insertion strings

  // The copy is not open; the default log is "default".
  Eventlog copy(log);
  EXPECT_EQ("App", copy.getLogName());
  EXPECT_EQ(0, copy.readRecord(1, &record));
  EXPECT_EQ("default", Eventlog().getLogName());
}

// Each text is parsed and turned back, then converted again into a buffer one byte too small.
// length gives the buffer size on the way in; when room is lacking it returns the size needed.
TEST(EventlogSidTest, TextualForms) {
  struct Case {
    const char* text;
    // In these cases the size is 28 plus 12 for each sub-authority, whatever its digits: S-1-5-18
    // has one, 28 + 12 = 40; the second has five, 28 + 60 = 88; S-1-0 has none.
    uint32_t needed;
  };
  const Case cases[] = {
      {"S-1-5-18", 40},
      {"S-1-5-21-3623811015-3361044348-30300820-1013", 88},
      {"S-1-0x123456789abc-1", 40},
      {"S-1-0", 28},
  };
  for (const Case& c : cases) {
    platform::SecurityId sid;
    ASSERT_TRUE(platform::parseSecurityId(c.text, &sid)) << c.text;
    char text[128];
    uint32_t length = sizeof(text);
    ASSERT_TRUE(Eventlog::sidToText(sid, text, &length)) << c.text;
    EXPECT_EQ(c.text, std::string(text));
    // S-1-5-18 takes only 9 bytes with its terminator, yet 39 are refused: the needed size is
    // checked and not the length of the text.
    length = c.needed - 1;
    errno = 0;
    EXPECT_FALSE(Eventlog::sidToText(sid, text, &length)) << c.text;
    EXPECT_EQ(c.needed, length) << c.text;
    EXPECT_EQ(ERANGE, errno);
  }
  platform::SecurityId invalid;
  invalid.revision = 2;
  char text[64];
  uint32_t length = sizeof(text);
  EXPECT_FALSE(Eventlog::sidToText(invalid, text, &length));
  // Among the refused texts are a trailing '-', a short hexadecimal authority (0x12, against
  // twelve digits above), 16 sub-authorities where a SID holds at most 15, and 4294967296, which
  // is 2^32 and one too large for 32 bits.
  for (const char* bad : {"", "S-2-5", "S-1-", "S-1-5-", "S-1-5-x", "S-1-0x12-1",
                          "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", "S-1-5-4294967296"}) {
    platform::SecurityId sid;
    EXPECT_FALSE(platform::parseSecurityId(bad, &sid)) << bad;
  }
}

}  // namespace
}  // namespace quorvanta
