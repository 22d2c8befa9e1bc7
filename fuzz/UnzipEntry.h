// The upgrade extraction of an arbitrary zip file: the input is written as a
// package into a fresh directory and extracted into the "temp" directory
// beside it. The extraction changes the process's current directory; the
// entry function changes it back. Nothing may be written anywhere but into
// the target directory, and only plain files land there.
#ifndef QUORVANTA_FUZZ_UNZIPENTRY_H_
#define QUORVANTA_FUZZ_UNZIPENTRY_H_

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "FuzzSupport.h"
#include "agent_manager/Unzip.h"

namespace qvfuzz {

// Restores the current directory when the scope ends.
class CurrentDirectory {
 public:
  CurrentDirectory() {
    char buffer[PATH_MAX];
    check(getcwd(buffer, sizeof(buffer)) != nullptr, "current directory");
    saved_ = buffer;
  }
  ~CurrentDirectory() { check(chdir(saved_.c_str()) == 0, "back to the current directory"); }

 private:
  std::string saved_;
};

inline std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline int fuzzUnzip(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  quorvanta::TempDir work;
  check(!work.path().empty(), "work directory");
  const std::string package = work.file("agent_windows_64_1.qvp");
  const std::string target = work.file("temp");
  writeFile(package, asText(data, size));
  check(fs::create_directory(target), "target directory");
  {
    CurrentDirectory cwd;
    int result = quorvanta::unzipToDirectory(package, target);
    check(result == quorvanta::kUnzipDone || result == quorvanta::kUnzipCannotOpenArchive ||
              result == quorvanta::kUnzipEntryFailed,
          "extraction result");
  }
  check(namesIn(work.path()) == std::vector<std::string>({"agent_windows_64_1.qvp", "temp"}),
        "nothing is written beside the target directory");
  for (const auto& entry : fs::directory_iterator(target)) {
    check(fs::is_regular_file(fs::symlink_status(entry.path())), "only plain files are extracted");
  }
  return 0;
}

}  // namespace qvfuzz

#endif  // QUORVANTA_FUZZ_UNZIPENTRY_H_
