/*
 * Exercises an event log store through the files it keeps in a temporary directory. Tests append
 * records to a named log, then open a snapshot and read records back by number, with failures
 * reported as errno values. Damage is made by writing the log's file directly, behind the store's
 * back, and then calling the store on it. One test reads while a thread appends, to show that a
 * snapshot is a complete state of the log. The last test needs no store: it checks how strings are
 * inserted into a message text.
 */
#include "platform/EventLogStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "EventLogTestSupport.h"
#include "TempDir.h"
#include "platform/StateStore.h"

namespace quorvanta {
namespace platform {
namespace {

// The time is fixed, so what a test compares does not depend on the clock. Most tests tell records
// apart by the event id alone.
EventLogRecord makeRecord(uint32_t eventId, const std::string& source,
                          std::vector<std::string> strings = {}) {
  return makeEventRecord(1, source, eventId, 1700000000, std::move(strings));
}

class EventLogStoreTest : public ::testing::Test {
 protected:
  // Uses EXPECT because gtest's ASSERT macros need a function that returns void; after a failed
  // open the test therefore goes on with whatever pointer comes back.
  std::unique_ptr<EventLogSnapshot> openLog(const std::string& log) {
    std::unique_ptr<EventLogSnapshot> snapshot;
    EXPECT_EQ(0, store_.open(log, &snapshot)) << log;
    return snapshot;
  }
  // Holds for plain names such as L or Big, which the tests write to directly; a name with a slash
  // or a newline cannot be stored under this path.
  std::string file(const std::string& log) { return store_.directory() + "/" + log + ".evt"; }

  TempDir dir_;
  // Declared after dir_, whose path its initializer uses. The fixture does not create the
  // directory itself, so a test that puts files there by hand must make it first.
  EventLogStore store_{dir_.file("eventlog")};
};

TEST_F(EventLogStoreTest, RecordsAndMessagesRoundTrip) {
  std::unique_ptr<EventLogSnapshot> snapshot;
  EXPECT_EQ(ENOENT, store_.open("System", &snapshot));
  // Appending does not create a log: without createLog it fails just as opening does.
  EXPECT_EQ(ENOENT, store_.append("System", makeRecord(1, "s")));
  ASSERT_EQ(0, store_.createLog("System"));

  // Every byte survives, separators and escapes included.
  std::string hostile;
  for (int c = 0; c < 256; ++c) hostile += static_cast<char>(c);
  // The empty string must come back as an element of its own, and the text %41 as three
  // characters, not decoded to the letter A.
  EventLogRecord written = makeRecord(0xC0001B9C, hostile, {"", hostile, "%41\t\n"});
  uint32_t first = 0, second = 0;
  ASSERT_EQ(0, store_.append("System", written, &first));
  ASSERT_EQ(0, store_.append("System", makeRecord(7, "other"), &second));
  ASSERT_EQ(0, store_.setMessage("System", hostile, 0xC0001B9C, "text %1"));
  EXPECT_EQ(1u, first);
  EXPECT_EQ(2u, second);

  snapshot = openLog("System");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(2u, snapshot->count());
  EXPECT_EQ(1u, snapshot->oldest());
  EventLogRecord read;
  ASSERT_EQ(0, snapshot->read(1, &read));
  EXPECT_EQ(1u, read.number);
  EXPECT_EQ(written.type, read.type);
  EXPECT_EQ(written.timeGenerated, read.timeGenerated);
  EXPECT_EQ(written.category, read.category);
  EXPECT_EQ(written.eventId, read.eventId);
  EXPECT_EQ(hostile, read.source);
  EXPECT_EQ("host", read.computer);
  EXPECT_EQ("S-1-22-1-0", read.account);
  EXPECT_EQ(written.strings, read.strings);
  EXPECT_EQ(ENOENT, snapshot->read(3, &read));
  std::string text;
  EXPECT_TRUE(snapshot->message(hostile, 0xC0001B9C, &text));
  EXPECT_EQ("text %1", text);
  // 0x1B9C is the low half of 0xC0001B9C: a message is found by the whole 32-bit id, not by its
  // lower 16 bits.
  EXPECT_FALSE(snapshot->message(hostile, 0x1B9C, &text));

  // A snapshot does not change when the log does.
  ASSERT_EQ(0, store_.clear("System"));
  EXPECT_EQ(2u, snapshot->count());
  EXPECT_EQ(0u, openLog("System")->count());
  // With no records the oldest number is 0, which is never a record's number.
  EXPECT_EQ(0u, openLog("System")->oldest());
  ASSERT_EQ(0, store_.append("System", makeRecord(1, "s"), &first));
  EXPECT_EQ(1u, first);  // numbering starts again after a clear
  // Clearing removes the records but keeps the messages set for the log.
  EXPECT_TRUE(openLog("System")->message(hostile, 0xC0001B9C, &text));

  ASSERT_EQ(0, store_.removeLog("System"));
  EXPECT_EQ(ENOENT, store_.open("System", &snapshot));
}

TEST_F(EventLogStoreTest, AFullLogWraps) {
  ASSERT_EQ(0, store_.createLog("App", 3));
  for (uint32_t k = 1; k <= 5; ++k) ASSERT_EQ(0, store_.append("App", makeRecord(k, "s")));
  std::unique_ptr<EventLogSnapshot> snapshot = openLog("App");
  EXPECT_EQ(3u, snapshot->count());
  // Five records in a log of three leave 3, 4 and 5; the numbers of those that remain do not
  // shift.
  EXPECT_EQ(3u, snapshot->oldest());
  EventLogRecord read;
  EXPECT_EQ(ENOENT, snapshot->read(2, &read));
  ASSERT_EQ(0, snapshot->read(5, &read));
  EXPECT_EQ(5u, read.eventId);

  // A log at its size limit drops its oldest records too, and refuses only
  // a record that cannot fit on its own.
  EventLogStore small(store_.directory(), 4096);
  ASSERT_EQ(0, small.createLog("Big"));
  for (uint32_t k = 1; k <= 10; ++k) {
    ASSERT_EQ(0, small.append("Big", makeRecord(k, std::string(1000, 'x')))) << k;
  }
  snapshot.reset();
  ASSERT_EQ(0, small.open("Big", &snapshot));
  // Oldest plus count less one is the newest number, so the tenth append was kept whatever was
  // dropped before it.
  EXPECT_EQ(10u, snapshot->oldest() + snapshot->count() - 1);
  // Five sources of 1000 bytes alone would pass the limit of 4096, so at most four records fit.
  EXPECT_LT(snapshot->count(), 5u);
  EXPECT_EQ(EFBIG, small.append("Big", makeRecord(11, std::string(5000, 'x'))));
  EXPECT_EQ(0, small.append("Big", makeRecord(12, "s")));
}

TEST_F(EventLogStoreTest, NamesStayInsideTheDirectory) {
  for (const char* log : {"../outside", "a/b", ".", "..", "x\ny"}) {
    ASSERT_EQ(0, store_.createLog(log)) << log;
    EXPECT_TRUE(openLog(log)) << log;
  }
  // A name used as a path would have put ../outside next to the store's directory, where this list
  // would show it.
  EXPECT_EQ(std::vector<std::string>{"eventlog"}, dir_.list());
  std::vector<std::string> files = namesIn(store_.directory());
  EXPECT_EQ(6u, files.size());  // five logs and the lock
  EXPECT_EQ(EINVAL, store_.createLog(""));
}

// Whatever the file holds, reading it answers and never reads out of bounds.
TEST_F(EventLogStoreTest, DamagedFilesAreReportedNotTrusted) {
  // Fields are separated by tabs. The next number, 3, is one above the last record; the first
  // record carries one string and the second none.
  const std::string good =
      "quorvanta-eventlog 1\nmax\t10\nnext\t3\n"
      "record\t1\t1\t1700000000\t3\t7\tsrc\thost\t\tone\n"
      "record\t2\t4\t1700000001\t0\t8\tsrc\thost\t\n";
  // The count and the read are looked at only when openResult is 0.
  struct Case {
    std::string content;
    int openResult;
    uint32_t count;
    int readOfOne;  // reading record 1
  };
  // When record 1 is not found, ENOENT means an intact log without it and EBADMSG a damaged one.
  // Lines of an unknown kind are passed over. With record 2 before record 1, the count stops at 1,
  // where the order breaks. 99999999999 is above 4294967295, the largest 32-bit number. In the
  // last group the record still counts, but 70000 does not fit in 16 bits, %4 is an escape cut
  // short, one line lacks a field and one has a negative number.
  const Case cases[] = {
      {good, 0, 2, 0},
      {"", EBADMSG, 0, 0},
      {"not an event log\n", EBADMSG, 0, 0},
      {"quorvanta-eventlog 1", 0, 0, ENOENT},
      {"quorvanta-eventlog 1\nfuture\tkind\nrecord\n", 0, 0, ENOENT},
      // Unreadable numbers, 0, or an order that is not ascending: the log is damaged.
      {"quorvanta-eventlog 1\nrecord\tx\t1\t1\t1\t1\ts\th\t\n", 0, 0, EBADMSG},
      {"quorvanta-eventlog 1\nrecord\t2\t1\t1\t1\t1\ts\th\t\nrecord\t1\t1\t1\t1\t1\ts\th\t\n", 0, 1,
       EBADMSG},
      {"quorvanta-eventlog 1\nrecord\t99999999999\t1\t1\t1\t1\ts\th\t\n", 0, 0, EBADMSG},
      {"quorvanta-eventlog 1\nrecord\t0\t1\t1\t1\t1\ts\th\t\n", 0, 0, EBADMSG},
      // A record whose own fields are bad cannot be read; others can.
      {"quorvanta-eventlog 1\nrecord\t1\t70000\t1\t1\t1\ts\th\t\n", 0, 1, EBADMSG},
      {"quorvanta-eventlog 1\nrecord\t1\t1\t1\t1\t1\ts%4\th\t\n", 0, 1, EBADMSG},
      {"quorvanta-eventlog 1\nrecord\t1\t1\t1\t1\t1\ts\th\n", 0, 1, EBADMSG},
      {"quorvanta-eventlog 1\nrecord\t1\t-1\t1\t1\t1\ts\th\t\n", 0, 1, EBADMSG},
  };
  ASSERT_EQ(0, store_.createLog("L"));
  for (const Case& c : cases) {
    writeFile(file("L"), c.content);
    std::unique_ptr<EventLogSnapshot> snapshot;
    ASSERT_EQ(c.openResult, store_.open("L", &snapshot)) << c.content;
    if (c.openResult != 0) continue;
    EXPECT_EQ(c.count, snapshot->count()) << c.content;
    EventLogRecord read;
    EXPECT_EQ(c.readOfOne, snapshot->read(1, &read)) << c.content;
  }

  // Writers refuse to build on a damaged file and leave it as it was.
  writeFile(file("L"), "quorvanta-eventlog 1\nmax\tmany\nnext\t1\n");
  EXPECT_EQ(EBADMSG, store_.append("L", makeRecord(1, "s")));
  EXPECT_EQ("quorvanta-eventlog 1\nmax\tmany\nnext\t1\n", readFile(file("L")));
  // Records out of order, or a next number not above the last record: an
  // added record could never be read. Clearing starts the log again.
  for (const std::string damaged :
       {"quorvanta-eventlog 1\nmax\t10\nnext\t3\nrecord\t1\t1\t1\t1\t1\ts\th\t\n"
        "record\t1\t1\t1\t1\t1\ts\th\t\n",
        "quorvanta-eventlog 1\nmax\t10\nnext\t2\nrecord\t5\t1\t1\t1\t1\ts\th\t\n"}) {
    // In the second text the next number is 2 while the last record is 5, so an appended record
    // would stand out of order behind it.
    writeFile(file("L"), damaged);
    EXPECT_EQ(EBADMSG, store_.append("L", makeRecord(1, "s"))) << damaged;
    EXPECT_EQ(damaged, readFile(file("L")));
    ASSERT_EQ(0, store_.clear("L"));
    uint32_t number = 0;
    ASSERT_EQ(0, store_.append("L", makeRecord(1, "s"), &number));
    EventLogRecord read;
    EXPECT_EQ(0, openLog("L")->read(number, &read)) << damaged;
  }

  // Random damage to a good file.
  std::mt19937 random(20);
  for (int round = 0; round < 400; ++round) {
    std::string damaged = good;
    for (int k = 0; k < 1 + round % 4; ++k) {
      damaged[random() % damaged.size()] = static_cast<char>(random() % 256);
    }
    // Every seventh round also cuts the text short, possibly to nothing.
    if (round % 7 == 0) damaged.resize(random() % damaged.size());
    writeFile(file("L"), damaged);
    std::unique_ptr<EventLogSnapshot> snapshot;
    if (store_.open("L", &snapshot) != 0) continue;
    EventLogRecord read;
    std::string text;
    // Results are ignored, since damage may or may not hit a given record; the calls only have to
    // return. Numbers 0 to 3 cover both records of the good file and one on either side.
    for (uint32_t number = 0; number < 4; ++number) snapshot->read(number, &read);
    snapshot->message("src", 7, &text);
  }
}

TEST_F(EventLogStoreTest, OnlyRegularFilesOfBoundedSizeAreRead) {
  // No log is created in this test, so the directory has to be made before entries are put in it.
  ASSERT_EQ(0, makePrivateDirectories(store_.directory()));
  ASSERT_EQ(0, mkdir(file("Dir").c_str(), 0700));
  ASSERT_EQ(0, mkfifo(file("Fifo").c_str(), 0600));
  ASSERT_EQ(0, symlink("/dev/zero", file("Zero").c_str()));
  // A regular file of size 0 that reads on without end: refused once the
  // size limit is passed (the file fails the last odd-sized read, EINVAL).
  ASSERT_EQ(0, symlink("/proc/self/pagemap", file("Endless").c_str()));
  std::unique_ptr<EventLogSnapshot> snapshot;
  EXPECT_EQ(EISDIR, store_.open("Dir", &snapshot));
  // Nothing ever writes to the FIFO, so an open that waited for a writer would hang the test here.
  EXPECT_EQ(EINVAL, store_.open("Fifo", &snapshot));
  EXPECT_EQ(EINVAL, store_.open("Zero", &snapshot));
  EXPECT_NE(0, store_.open("Endless", &snapshot));
  EXPECT_FALSE(snapshot);
}

TEST_F(EventLogStoreTest, ReadersNeverSeeAHalfWrittenLog) {
  ASSERT_EQ(0, store_.createLog("Busy", 50));
  std::atomic<bool> done(false);
  std::thread writer([&] {
    for (uint32_t k = 1; k <= 120; ++k) {
      EXPECT_EQ(0, store_.append("Busy", makeRecord(k, std::string(200, 'x'), {"a", "b"})));
    }
    done = true;
  });
  int opened = 0;
  while (!done) {
    std::unique_ptr<EventLogSnapshot> snapshot;
    ASSERT_EQ(0, store_.open("Busy", &snapshot));
    ++opened;
    // The writer may not have appended yet; without records the subtraction below would wrap
    // around.
    if (snapshot->count() == 0) continue;
    const uint32_t newest = snapshot->oldest() + snapshot->count() - 1;
    EventLogRecord read;
    ASSERT_EQ(0, snapshot->read(newest, &read));
    // In a new log numbering starts at 1, as k does, so number and event id must agree in every
    // snapshot.
    EXPECT_EQ(newest, read.eventId);
    EXPECT_LE(snapshot->count(), 50u);
  }
  writer.join();
  EXPECT_GT(opened, 0);
  // 120 records with room for 50 leave 71 to 120.
  EXPECT_EQ(71u, openLog("Busy")->oldest());
}

TEST(EventMessageTest, InsertionsAreMade) {
  const std::vector<std::string> strings = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"};
  struct Case {
    const char* text;
    const char* expected;
  };
  // An insertion number takes at most two digits: %11 is the eleventh string, k, while %100 is the
  // tenth, j, followed by a 0. A number without a string gives nothing, %% gives one percent sign,
  // and %0, %x or a percent sign at the end stay as they are.
  const Case cases[] = {
      {"plain", "plain"},      {"%1 and %3", "a and c"},
      {"%11 %10 %1", "k j a"}, {"%12 is missing", " is missing"},
      {"%99%100", "j0"},       {"100%% sure %", "100% sure %"},
      {"%0 %x %", "%0 %x %"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, formatEventMessage(c.text, strings)) << c.text;
  EXPECT_EQ("[]", formatEventMessage("[%1]", {}));
  // One insertion repeated cannot make the message grow without bound.
  std::string repeated;
  // Inserted in full, 10000 times 100000 characters would make a message of a billion; it must
  // stop at exactly the maximum length.
  for (int k = 0; k < 10000; ++k) repeated += "%1";
  EXPECT_EQ(std::string(kMaxEventMessageLength, 'x'),
            formatEventMessage(repeated, {std::string(100000, 'x')}));
}

}  // namespace
}  // namespace platform
}  // namespace quorvanta
