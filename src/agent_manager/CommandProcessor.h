#ifndef QUORVANTA_AGENT_MANAGER_COMMANDPROCESSOR_H_
#define QUORVANTA_AGENT_MANAGER_COMMANDPROCESSOR_H_

#include <string>
#include <vector>

namespace quorvanta {

// The bytes of one request: the payload or line, followed by one zero byte.
typedef std::vector<char> Request;

// Handles one request and returns the answer text: "SUCCESS", a text that
// begins "FAILURE! ", or (for get_configuration) the configuration document.
class CommandProcessor {
 public:
  virtual ~CommandProcessor() {}
  virtual std::string process(const Request& request) = 0;
};

// Whether the answer of a processor or of one of its steps reports success:
// it begins with "SUCCESS". A failure text may name a path that holds the
// word anywhere else.
inline bool isSuccessAnswer(const std::string& answer) {
  return answer.compare(0, 7, "SUCCESS") == 0;
}

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_COMMANDPROCESSOR_H_
