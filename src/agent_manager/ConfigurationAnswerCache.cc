/*
 * Keeps a single configuration answer and finds it again by comparing the whole file content.
 */
#include "agent_manager/ConfigurationAnswerCache.h"

namespace quorvanta {

bool ConfigurationAnswerCache::find(const std::string& fileBytes, std::string& answer) const {
  // filled_ tells a cache never stored to from a stored empty file.
  if (!filled_ || fileBytes != fileBytes_) return false;
  answer = answer_;
  return true;
}

void ConfigurationAnswerCache::store(const std::string& fileBytes, const std::string& answer) {
  fileBytes_ = fileBytes;
  answer_ = answer;
  filled_ = true;
}

}  // namespace quorvanta
