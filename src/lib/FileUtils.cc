/*
 * Settles the cache directory once, at construction, so that building a path is plain appending.
 */
#include "lib/FileUtils.h"

#include "lib/ConfigurationFileAccess.h"

namespace quorvanta {

namespace {

const char* const kDefaultCacheDirectory = "C:\\Program Files\\quorvanta\\agent\\cache";

}  // namespace

FileUtils::FileUtils(const ConfigurationFileAccess& configuration)
    : cacheDirectory_(
          configuration.getStringOrDefault("TempFileLocation", kDefaultCacheDirectory)) {
  // The last separator decides which kind is added: "C:\a" becomes "C:\a\", "/a/b" becomes
  // "/a/b/", "cache" becomes "cache/", and "/a/" stays as it is.
  std::string::size_type separator = cacheDirectory_.find_last_of("\\/");
  if (separator == std::string::npos) {
    cacheDirectory_ += '/';
  } else if (separator + 1 < cacheDirectory_.size()) {
    cacheDirectory_ += cacheDirectory_[separator];
  }
}

FileUtils::~FileUtils() {}

std::string& FileUtils::getFilePath(const std::string& fileName, std::string& output) const {
  output += cacheDirectory_;
  output += fileName;
  return output;
}

}  // namespace quorvanta
