#ifndef QUORVANTA_TESTS_TEMPDIR_H_
#define QUORVANTA_TESTS_TEMPDIR_H_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Directories.h"

namespace quorvanta {

// A fresh directory under the temporary-file directory, removed with its
// contents at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = platform::tempDirectory() + "/qvtest-XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }

  // Writes a file below the directory, making its parent directories.
  void write(const std::string& relative, const std::string& content) const {
    std::filesystem::path target(file(relative));
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << content;
  }

  std::string read(const std::string& relative) const {
    std::ifstream in(file(relative), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

 private:
  std::string path_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_TEMPDIR_H_
