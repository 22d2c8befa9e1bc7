// Replays, through the fuzz targets' own entry functions, every input that a
// fuzz run once found failing (tests/data/fuzz-regressions/<target>/) and the
// seed corpus of each target (fuzz/corpus/<target>/).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "../fuzz/ConfStoreEntry.h"
#include "../fuzz/EventLogEntry.h"
#include "../fuzz/FramedRequestEntry.h"
#include "../fuzz/GetoptEntry.h"
#include "../fuzz/HostRequestEntry.h"
#include "../fuzz/IsolatedNetwork.h"
#include "../fuzz/LogReaderEntry.h"
#include "../fuzz/MetricRequestEntry.h"
#include "../fuzz/NoCommands.h"
#include "../fuzz/RegexpEntry.h"
#include "../fuzz/SaveConfigurationEntry.h"
#include "../fuzz/UnzipEntry.h"
#include "../fuzz/ValueCodecEntry.h"
#include "../fuzz/XmlExtentEntry.h"
#include "../fuzz/XmlStoreEntry.h"

namespace {

namespace fs = std::filesystem;

// The flag defaults to false, so a row in the table names it only when the target must not run on
// the host's network.
struct Target {
  const char* name;
  int (*entry)(const uint8_t*, size_t);
  bool needsOwnNetwork = false;  // runs only in a network namespace of its own
};

// googletest finds this overload by argument-dependent lookup and prints a parameter by its name
// instead of as raw bytes.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

// Each name serves three times: as the directory under both input trees and as the suffix of the
// test's name. It must therefore be unique and hold only letters, digits and underscores, which is
// what googletest accepts there.
const Target kTargets[] = {
    {"conf_store", qvfuzz::fuzzConfStore},
    {"event_log", qvfuzz::fuzzEventLog},
    {"framed_request", qvfuzz::fuzzFramedRequest},
    {"getopt", qvfuzz::fuzzGetopt},
    {"host_request", qvfuzz::fuzzHostRequest, true},
    {"log_reader", qvfuzz::fuzzLogReader},
    {"metric_request", qvfuzz::fuzzMetricRequest, true},
    {"regexp", qvfuzz::fuzzRegexp},
    {"save_configuration", qvfuzz::fuzzSaveConfiguration},
    {"unzip", qvfuzz::fuzzUnzip},
    {"value_codec", qvfuzz::fuzzValueCodec},
    {"xml_extent", qvfuzz::fuzzXmlExtent},
    {"xml_store", qvfuzz::fuzzXmlStore},
};

std::vector<fs::path> inputsOf(const std::string& directory) {
  std::vector<fs::path> files;
  // With an error code passed, opening a missing directory gives an end iterator instead of an
  // exception, so the result is an empty list.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(directory, ignored)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes inputs run in the same order each time.
  std::sort(files.begin(), files.end());
  return files;
}

// Returns how many files were replayed, so that the caller can tell an empty or absent directory
// from one whose inputs all passed.
size_t replay(const Target& target, const std::string& directory) {
  std::vector<fs::path> files = inputsOf(directory);
  for (const fs::path& file : files) {
    // Adds the file's path to a failed expectation, since the bytes alone would not tell which
    // input caused it.
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration. An empty file gives an empty vector, so the entry runs with size 0.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(0, target.entry(bytes.data(), bytes.size()));
  }
  return files.size();
}

class FuzzRegression : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegression, ReplaysFoundInputsAndSeeds) {
  // The flag is tested first, so targets that don't need isolation never call isolateNetwork().
  if (GetParam().needsOwnNetwork && !qvfuzz::isolateNetwork()) {
    GTEST_SKIP() << "needs a network namespace of its own (root)";
  }
  const std::string data = QV_TEST_DATA_DIR;
  // The count is dropped here, as a target may have no failing inputs on record; the seed corpus
  // below must hold at least one file.
  replay(GetParam(), data + "/fuzz-regressions/" + GetParam().name);
  EXPECT_GT(replay(GetParam(), data + "/../../fuzz/corpus/" + GetParam().name), 0u)
      << "every target has a seed corpus";
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegression, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           // With this the getopt row runs as
                           // Targets/FuzzRegression.ReplaysFoundInputsAndSeeds/getopt, which can
                           // be picked with a filter.
                           return std::string(info.param.name);
                         });

}  // namespace
