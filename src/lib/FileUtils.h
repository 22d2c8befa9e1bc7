#ifndef QUORVANTA_LIB_FILEUTILS_H_
#define QUORVANTA_LIB_FILEUTILS_H_

#include <string>

namespace quorvanta {

class ConfigurationFileAccess;

// Builds paths in the agent's cache directory (`TempFileLocation`).
class FileUtils {
 public:
  explicit FileUtils(const ConfigurationFileAccess& configuration);
  virtual ~FileUtils();

  // Appends the cache directory and then the file name to output; returns it.
  std::string& getFilePath(const std::string& fileName, std::string& output) const;

 private:
  // The directory, ending with a separator: of the kind it uses when it
  // holds one, '/' when it holds none.
  std::string cacheDirectory_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_FILEUTILS_H_
