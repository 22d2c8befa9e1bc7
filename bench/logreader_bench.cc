// "filesystem_logreader" following a file that is being appended, against a
// bare loop that stats, opens, seeks, reads one line and closes, on the same
// kind of file in the same run. Counters: lines per second of each, and
// their ratio (ours / bare; 1.0 means as fast). A second row: one request
// on a followed file that was extended by a 30 GiB hole. A third: requests
// that read a renamed file in a directory of 50,000 files, by a reader that
// keeps no descriptor (others hold them all), against one listing of that
// directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/TempDir.h"
#include "SummaryRow.h"
#include "lib/KeptLogFiles.h"
#include "lib/LogMetrics.h"
#include "platform/ReadableFile.h"
#include "timing.h"

namespace {

const int kLinesPerBatch = 1000;
const char kLine[] = "2026-12-17 09:26:10 INFO worker 12 finished request 345678 in 12 ms\n";

class AppendedFile {
 public:
  AppendedFile() : path_(dir_.file("app.log")) { dir_.write("app.log", ""); }

  // Appends a batch of lines as a logging program would, one write each.
  void appendBatch() {
    int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open failed");
    for (int k = 0; k < kLinesPerBatch; ++k) {
      if (write(fd, kLine, sizeof(kLine) - 1) != static_cast<ssize_t>(sizeof(kLine) - 1)) {
        throw std::runtime_error("write failed");
      }
    }
    close(fd);
  }
  const std::string& path() const { return path_; }

 private:
  quorvanta::TempDir dir_;
  std::string path_;
};

// The reference: what any tail-like reader must do per request at least.
class BareReader {
 public:
  explicit BareReader(const std::string& path) : path_(path) {}
  bool readLine(std::string* line) {
    struct stat info;
    if (stat(path_.c_str(), &info) != 0) return false;
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    ssize_t count = -1;
    if (lseek(fd, position_, SEEK_SET) >= 0) count = read(fd, buffer, sizeof(buffer));
    close(fd);
    if (count <= 0) return false;
    const char* end = static_cast<const char*>(memchr(buffer, '\n', static_cast<size_t>(count)));
    size_t length = end != nullptr ? static_cast<size_t>(end - buffer) : static_cast<size_t>(count);
    line->assign(buffer, length);
    position_ += static_cast<off_t>(length + (end != nullptr ? 1 : 0));
    return true;
  }

 private:
  std::string path_;
  off_t position_ = 0;
};

void BM_LogreaderLinesAgainstBareLoop(benchmark::State& state) {
  AppendedFile ours;
  AppendedFile bare;
  quorvanta::LogMetrics reader;
  quorvanta::MetricCommand command;
  command.metric_ = "filesystem_logreader";
  command.args_.push_back(ours.path());
  delete reader.execute(command);  // the first request starts at the end
  BareReader bareReader(bare.path());
  const std::string expected(kLine, sizeof(kLine) - 2);

  double ourSeconds = 0;
  double bareSeconds = 0;
  long lines = 0;
  for (auto _ : state) {
    ours.appendBatch();
    bare.appendBatch();
    bool good = true;
    double ourBatch = seconds([&] {
      for (int k = 0; k < kLinesPerBatch; ++k) {
        std::unique_ptr<quorvanta::ResultInfo> result(reader.execute(command));
        good = good && result->getValue() == expected;
      }
    });
    ourSeconds += ourBatch;
    bareSeconds += seconds([&] {
      std::string line;
      for (int k = 0; k < kLinesPerBatch; ++k)
        good = bareReader.readLine(&line) && line == expected && good;
    });
    if (!good) {
      state.SkipWithError("a line was not read back");
      return;
    }
    lines += kLinesPerBatch;
    state.SetIterationTime(ourBatch);
  }
  state.counters["ours_lines_per_s"] = lines / ourSeconds;
  state.counters["bare_lines_per_s"] = lines / bareSeconds;
  state.counters["ratio"] = bareSeconds / ourSeconds;
  nameSummaryRow(state, "ours_lines_per_s", "bare_lines_per_s");
}

BENCHMARK(BM_LogreaderLinesAgainstBareLoop)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// truncate -s 30G of a followed file: each request goes over the hole and
// answers "EOF".
void BM_LogreaderRequestOver30GiBHole(benchmark::State& state) {
  AppendedFile file;
  quorvanta::LogMetrics reader;
  quorvanta::MetricCommand command;
  command.metric_ = "filesystem_logreader";
  command.args_.push_back(file.path());
  delete reader.execute(command);
  file.appendBatch();
  if (truncate(file.path().c_str(), off_t{30} << 30) != 0) {
    state.SkipWithError("truncate failed");
    return;
  }
  for (int k = 0; k < kLinesPerBatch; ++k) delete reader.execute(command);
  for (auto _ : state) {
    std::unique_ptr<quorvanta::ResultInfo> result(reader.execute(command));
    if (result->getValue() != "EOF") {
      state.SkipWithError("the hole was not read as the end");
      return;
    }
  }
  state.counters["bytes_read_per_request"] = static_cast<double>(reader.lastRequestBytesRead());
  nameSummaryRow(state, "time");
}

BENCHMARK(BM_LogreaderRequestOver30GiBHole)->Unit(benchmark::kMicrosecond);

// As when other readers hold every place to keep a file open, for the life
// of the object.
struct NoPlaceToKeepFiles {
  NoPlaceToKeepFiles() { quorvanta::KeptLogFiles::setCapForTesting(0); }
  ~NoPlaceToKeepFiles() { quorvanta::KeptLogFiles::setCapForTesting(-1); }
};

// logrotate's "create" in a directory of 50,000 files: each iteration renames
// the log, makes a new one, adds 100 lines to the renamed file and reads
// them. The reader keeps no descriptor, so it finds the renamed file by
// listing the directory, once per rotation; the reference is one listing.
void BM_LogreaderRotatedFileIn50kFiles(benchmark::State& state) {
  const int kLines = 100;
  quorvanta::TempDir dir;
  for (int k = 0; k < 50000; ++k) dir.write("f" + std::to_string(k), "");
  const NoPlaceToKeepFiles noPlace;
  const std::string log = dir.file("app.log");
  dir.write("app.log", "");
  quorvanta::LogMetrics reader;
  quorvanta::MetricCommand command;
  command.metric_ = "filesystem_logreader";
  command.args_.push_back(log);
  delete reader.execute(command);
  const std::string line(kLine, sizeof(kLine) - 1);
  double ourSeconds = 0;
  double listingSeconds = 0;
  long requests = 0;
  int rotations = 0;
  for (auto _ : state) {
    const std::string rotated = log + "." + std::to_string(++rotations);
    if (rename(log.c_str(), rotated.c_str()) != 0) {
      state.SkipWithError("rename failed");
      return;
    }
    dir.write("app.log", "");
    std::string lines;
    for (int k = 0; k < kLines; ++k) lines += line;
    quorvanta::appendFile(rotated, lines);
    bool good = true;
    const double batch = seconds([&] {
      for (int k = 0; k < kLines; ++k) {
        std::unique_ptr<quorvanta::ResultInfo> result(reader.execute(command));
        good = good && result->getValue() + "\n" == line;
      }
    });
    if (!good) {
      state.SkipWithError("a line of the renamed file was not read");
      return;
    }
    ourSeconds += batch;
    requests += kLines;
    std::vector<std::string> paths;
    listingSeconds += seconds([&] {
      quorvanta::platform::findFilesByIdentity(dir.path(), {quorvanta::platform::FileIdentity()},
                                               &paths);
    });
    state.SetIterationTime(batch);
  }
  state.counters["ours_us_per_request"] = ourSeconds / requests * 1e6;
  state.counters["listing_us_per_request"] = listingSeconds / rotations * 1e6;
  state.counters["ratio"] = (ourSeconds / requests) / (listingSeconds / rotations);
  state.counters["listings_per_rotation"] =
      static_cast<double>(reader.directoryListings()) / rotations;
  nameSummaryRow(state, "ours_us_per_request", "listing_us_per_request");
}

BENCHMARK(BM_LogreaderRotatedFileIn50kFiles)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
