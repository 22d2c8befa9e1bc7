#ifndef QUORVANTA_AGENT_MANAGER_CONFIGURATIONANSWERCACHE_H_
#define QUORVANTA_AGENT_MANAGER_CONFIGURATIONANSWERCACHE_H_

#include <string>

namespace quorvanta {

// The last answer of "get_configuration" with the exact file bytes it was
// made from. The answer depends on those bytes alone, so the same bytes give
// the same answer without parsing the document again; any change of the file
// is a miss. Used by the listener thread only: no lock.
class ConfigurationAnswerCache {
 public:
  ConfigurationAnswerCache() : filled_(false) {}

  // True, with the answer, when the bytes are those of the stored answer.
  bool find(const std::string& fileBytes, std::string& answer) const;
  void store(const std::string& fileBytes, const std::string& answer);

 private:
  bool filled_;
  std::string fileBytes_;
  std::string answer_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_CONFIGURATIONANSWERCACHE_H_
