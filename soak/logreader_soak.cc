// Stress run of the log reader ("filesystem_logreader") under rotation:
// writers append checksummed lines to one log, each line as one write that
// stalls halfway (two writes under one lock, a pause between them of up to
// 400 ms now and then, never 2 s); a rotator
// rotates the log the ways logrotate does: rename and create (numbered, with
// delaycompress, and dateext), each writer reopening the name within 1.5 s
// and writing the renamed file meanwhile, and copytruncate. Readers (more
// than the 64 descriptors the process may keep open for them here, so that
// both ways of finding a rotated file run) are asked for lines all the
// while. Each line
// must reach each reader once and whole: the run counts lost, split and
// repeated lines per reader and fails on any. Also printed: directory
// listings per rotation, for the readers that kept their file open and the
// others.
//
// copytruncate loses what the reader has not read when the file is
// truncated, whoever reads it: the writers pause and the readers catch up
// before it, so that every loss counted is the reader's.
//
// Usage: logreader_soak [lines (24000)] [rotations (24)] [readers (70)] [compress]
//
// With "compress", every rotation is logrotate's "rotate 5", "create" and
// "compress" without "delaycompress": the renamed file is compressed and
// removed at once, so only the descriptor a reader keeps still reads it. The
// process keeps as many descriptors as its open-file limit allows (raised
// to the hard limit first); the writers slow down as readers are added
// beyond 70, so that the pollers keep up.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/TempDir.h"
#include "lib/Exception.h"
#include "lib/KeptLogFiles.h"
#include "lib/LogMetrics.h"
#include "lib/MetricCommand.h"
#include "lib/ResultInfo.h"
#include "platform/OpenFileLimit.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorvanta::readFile;
using quorvanta::writeFile;

const int kWriters = 3;
const int kPollers = 2;
const auto kReopenWithin = std::chrono::milliseconds(1500);
// Descriptors kept between requests in the mixed run: fewer than its readers.
const int kMixedKept = 64;
const int kReadersAtFullSpeed = 70;
// Requests to one reader in a round of its poller at most: enough to catch
// up before a copytruncate (mixed run), or few, so that each reader is asked
// between two rotations (compress run).
const int kAsksPerRound = 2000;
const int kAsksPerRoundCompressing = 100;

uint32_t checksum(const std::string& text) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  return hash;
}

// "w<writer> n<number> len<length of this text> <payload> sum<checksum>"
std::string makeLine(int writer, long number, std::mt19937& random) {
  std::string payload(10 + random() % 400, 'a');
  for (char& c : payload) c = static_cast<char>('a' + random() % 26);
  std::string head = "w" + std::to_string(writer) + " n" + std::to_string(number) + " len";
  std::string body = " " + payload;
  std::string length = std::to_string(head.size() + body.size() + 6);
  while (length.size() < 6) length = "0" + length;
  const std::string text = head + length + body;
  char sum[16];
  std::snprintf(sum, sizeof sum, " sum%08x", checksum(text));
  return text + sum;
}

// The writer and number of a whole line; false for anything else.
bool parseLine(const std::string& line, int* writer, long* number) {
  const size_t sum = line.rfind(" sum");
  if (sum == std::string::npos || line.size() != sum + 12) return false;
  const std::string text = line.substr(0, sum);
  char expected[16];
  std::snprintf(expected, sizeof expected, "%08x", checksum(text));
  if (line.compare(sum + 4, 8, expected) != 0) return false;
  unsigned long length = 0;
  if (std::sscanf(text.c_str(), "w%d n%ld len%lu", writer, number, &length) != 3) return false;
  return length == text.size();
}

struct Reader {
  quorvanta::LogMetrics group;
  quorvanta::MetricCommand command;
  std::map<std::pair<int, long>, int> received;
  long pieces = 0;  // answers that are not a whole line
  long failures = 0;
  std::string firstPiece;
};

class Run {
 public:
  Run(long lines, int rotations, int readers, bool compressOnly)
      : lines_(lines),
        rotations_(rotations),
        compressOnly_(compressOnly),
        slowdown_(compressOnly ? std::max(1, readers / kReadersAtFullSpeed) : 1),
        keptReaders_(compressOnly ? readers : kMixedKept),
        asksPerRound_(compressOnly ? kAsksPerRoundCompressing : kAsksPerRound),
        log_(dir_.file("app.log")) {
    if (!compressOnly_) quorvanta::KeptLogFiles::setCapForTesting(kMixedKept);
    writeFile(log_, "");
    for (int k = 0; k < readers; ++k) {
      readers_.emplace_back(new Reader());
      readers_.back()->command.metric_ = "filesystem_logreader";
      readers_.back()->command.args_ = {log_};
      askOnce(*readers_.back());  // the first request starts at the end
    }
  }

  int go() {
    const Clock::time_point begin = Clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) threads.emplace_back([this, w] { write(w); });
    for (int p = 0; p < kPollers; ++p) threads.emplace_back([this, p] { poll(p); });
    rotate();
    for (int w = 0; w < kWriters; ++w) threads[w].join();
    // Drain: every reader reads on until it has every line, or 20 s pass
    // without a line answered to any.
    long answered = -1;
    Clock::time_point answeredAt = Clock::now();
    while (Clock::now() - answeredAt < std::chrono::seconds(20) && !allReceived()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (answered_.load() != answered) {
        answered = answered_.load();
        answeredAt = Clock::now();
      }
    }
    stopPolling_ = true;
    for (size_t k = kWriters; k < threads.size(); ++k) threads[k].join();
    return report(std::chrono::duration<double>(Clock::now() - begin).count());
  }

 private:
  // One request; true when it answered a line.
  bool askOnce(Reader& reader) {
    std::string answer;
    try {
      std::unique_ptr<quorvanta::ResultInfo> result(reader.group.execute(reader.command));
      answer = result->getValue();
    } catch (const quorvanta::Exception&) {
      ++reader.failures;  // the name missing between a rename and its create
      return false;
    }
    if (answer == "EOF") return false;
    int writer = 0;
    long number = 0;
    if (parseLine(answer, &writer, &number)) {
      ++reader.received[{writer, number}];
      ++answered_;
    } else {
      if (reader.pieces++ == 0) reader.firstPiece = answer.substr(0, 80);
    }
    return true;
  }

  void write(int writer) {
    std::mt19937 random(1234 + writer);
    int fd = open(log_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    long reopenSeen = 0;
    Clock::time_point reopenAt = Clock::time_point::max();
    for (long n = 0; !(n >= lines_ / kWriters && rotationsDone_.load()); ++n) {
      const long generation = reopens_.load();
      if (generation != reopenSeen) {  // a rotation: reopen within 1.5 s
        reopenSeen = generation;
        reopenAt = Clock::now() + std::chrono::milliseconds(random() % kReopenWithin.count());
      }
      if (Clock::now() >= reopenAt) {
        close(fd);
        fd = open(log_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        reopenAt = Clock::time_point::max();
      }
      const std::string line = makeLine(writer, n, random) + "\n";
      const size_t split = 1 + random() % (line.size() - 1);
      const long stallMicros = random() % 400 == 0 ? 100000 + random() % 300000 : random() % 300;
      {
        // One write that stalls halfway: the file's lock keeps other
        // writers out meanwhile, as the kernel's does.
        std::lock_guard<std::mutex> writing(writeLock_);
        ssize_t first = ::write(fd, line.data(), split);
        std::this_thread::sleep_for(std::chrono::microseconds(stallMicros));
        ssize_t second = ::write(fd, line.data() + split, line.size() - split);
        if (first != static_cast<ssize_t>(split) ||
            second != static_cast<ssize_t>(line.size() - split)) {
          std::fprintf(stderr, "a write failed\n");
          std::exit(2);
        }
      }
      written_[writer] = n + 1;
      std::this_thread::sleep_for(std::chrono::microseconds((1000 + random() % 5000) * slowdown_));
    }
    close(fd);
  }

  void poll(int poller) {
    while (!stopPolling_.load()) {
      for (size_t k = poller; k < readers_.size(); k += kPollers) {
        for (int n = 0; n < asksPerRound_ && askOnce(*readers_[k]); ++n) {
        }
      }
      ++rounds_[poller];
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Waits until every poller has gone round all its readers since now.
  bool readersCaughtUp() {
    long seen[kPollers];
    for (int p = 0; p < kPollers; ++p) seen[p] = rounds_[p].load();
    const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
    for (int p = 0; p < kPollers; ++p) {
      while (rounds_[p].load() < seen[p] + 2) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return true;
  }

  void copyFile(const std::string& from, const std::string& to) {
    writeFile(to, readFile(from));
  }

  // delaycompress: the file rotated the time before is compressed now.
  void compress(const std::string& path) {
    copyFile(path, path + ".gz");
    unlink(path.c_str());
  }

  void rotate() {
    std::mt19937 random(99);
    std::string lastDated;
    for (int k = 1; k <= rotations_; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1600 + random() % 900));
      const int mode = k % 3;
      if (compressOnly_) {
        // Every reader asked since the last rotation: a file rotated twice
        // between two requests is never under the name at a request, and
        // lost to any reader (see the README), which is not what this
        // counts.
        if (!readersCaughtUp()) std::fprintf(stderr, "readers did not catch up\n");
        rotateAndCompress();
      } else if (mode == 0) {  // copytruncate
        std::lock_guard<std::mutex> paused(writeLock_);
        if (!readersCaughtUp()) std::fprintf(stderr, "readers did not catch up\n");
        copyFile(log_, log_ + "-copy-" + std::to_string(k));
        if (truncate(log_.c_str(), 0) != 0) std::fprintf(stderr, "truncate failed\n");
        ++copyTruncates_;
      } else if (mode == 1) {  // numbered, create, delaycompress
        unlink((log_ + ".4").c_str());
        for (int n = 3; n >= 1; --n) {
          rename((log_ + "." + std::to_string(n)).c_str(),
                 (log_ + "." + std::to_string(n + 1)).c_str());
        }
        if (access((log_ + ".2").c_str(), F_OK) == 0) compress(log_ + ".2");
        rename(log_.c_str(), (log_ + ".1").c_str());
        writeFile(log_, "");
        ++reopens_;
        ++renames_;
      } else {  // dateext, create, delaycompress
        if (!lastDated.empty()) compress(lastDated);
        lastDated = log_ + "-20261217-" + std::to_string(k);
        rename(log_.c_str(), lastDated.c_str());
        writeFile(log_, "");
        ++reopens_;
        ++renames_;
      }
    }
    rotationsDone_ = true;
  }

  // rotate 5, create, compress: the oldest goes, the others move up, the
  // log is renamed and made anew, and the renamed file is compressed and
  // removed at once.
  void rotateAndCompress() {
    const std::string first = log_ + ".1";
    unlink((log_ + ".5.gz").c_str());
    for (int n = 4; n >= 1; --n) {
      rename((log_ + "." + std::to_string(n) + ".gz").c_str(),
             (log_ + "." + std::to_string(n + 1) + ".gz").c_str());
    }
    rename(log_.c_str(), first.c_str());
    writeFile(log_, "");
    ++reopens_;
    ++renames_;
    copyFile(first, first + ".gz");
    unlink(first.c_str());
  }

  bool allReceived() {
    long total = 0;
    for (long count : written_) total += count;
    for (const std::unique_ptr<Reader>& reader : readers_) {
      if (static_cast<long>(reader->received.size()) < total) return false;
    }
    return true;
  }

  int report(double seconds) {
    long total = 0;
    for (long count : written_) total += count;
    long lost = 0, split = 0, repeated = 0, failures = 0;
    long keptListings = 0, otherListings = 0, keptReaders = 0;
    std::string example;
    for (size_t k = 0; k < readers_.size(); ++k) {
      Reader& reader = *readers_[k];
      long whole = 0;
      for (const auto& entry : reader.received) {
        repeated += entry.second - 1;
        ++whole;
      }
      lost += total - whole;
      split += reader.pieces;
      failures += reader.failures;
      if (example.empty() && !reader.firstPiece.empty()) example = reader.firstPiece;
      // The first readers took the descriptors kept between requests.
      if (static_cast<int>(k) < keptReaders_) {
        keptListings += reader.group.directoryListings();
        ++keptReaders;
      } else {
        otherListings += reader.group.directoryListings();
      }
    }
    const long others = static_cast<long>(readers_.size()) - keptReaders;
    std::printf(
        "logreader soak: %.1f s, %ld lines from %d writers, %d rotations "
        "(%d rename and create%s, %d copytruncate), %zu readers\n",
        seconds, total, kWriters, rotations_, renames_, compressOnly_ ? ", compress at once" : "",
        copyTruncates_, readers_.size());
    std::printf("  lost %ld, split %ld, repeated %ld (over all readers); "
                "requests failed while the name was missing: %ld\n",
                lost, split, repeated, failures);
    std::printf("  directory listings per rename rotation: %.2f per reader among the first %ld "
                "(descriptors kept), %.2f per reader among the other %ld\n",
                renames_ > 0 && keptReaders > 0
                    ? static_cast<double>(keptListings) / renames_ / keptReaders : 0.0,
                keptReaders,
                renames_ > 0 && others > 0
                    ? static_cast<double>(otherListings) / renames_ / others : 0.0,
                others);
    if (!example.empty()) std::printf("  first piece: %s\n", example.c_str());
    const bool good =
        lost == 0 && split == 0 && repeated == 0 && total >= 20000 / slowdown_ && rotations_ >= 20;
    std::printf("%s\n", good ? "PASS" : "FAIL");
    return good ? 0 : 1;
  }

  const long lines_;
  const int rotations_;
  const bool compressOnly_;
  const int slowdown_;     // the writers' pauses are this many times longer
  const int keptReaders_;  // the first readers, which keep their descriptors
  const int asksPerRound_;
  quorvanta::TempDir dir_;
  const std::string log_;
  std::vector<std::unique_ptr<Reader>> readers_;
  std::atomic<long> written_[kWriters] = {};
  std::atomic<long> rounds_[kPollers] = {};
  std::atomic<long> reopens_{0};
  std::atomic<long> answered_{0};  // whole lines, over all readers
  std::atomic<bool> rotationsDone_{false};
  std::atomic<bool> stopPolling_{false};
  std::mutex writeLock_;
  int renames_ = 0;
  int copyTruncates_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 24000;
  const int rotations = argc > 2 ? std::atoi(argv[2]) : 24;
  const int readers = argc > 3 ? std::atoi(argv[3]) : 70;
  const bool compress = argc > 4 && std::string(argv[4]) == "compress";
  if (lines < 1 || rotations < 1 || readers < 1 || (argc > 4 && !compress)) {
    std::fprintf(stderr, "usage: %s [lines] [rotations] [readers] [compress]\n", argv[0]);
    return 2;
  }
  quorvanta::platform::raiseOpenFileLimit();
  Run run(lines, rotations, readers, compress);
  return run.go();
}
