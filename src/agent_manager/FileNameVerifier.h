#ifndef QUORVANTA_AGENT_MANAGER_FILENAMEVERIFIER_H_
#define QUORVANTA_AGENT_MANAGER_FILENAMEVERIFIER_H_

#include <string>

namespace quorvanta {

// Checks an upgrade package's file name: a plain file name holding the
// host's platform and architecture words, each between underscores, and
// the package extension.
class FileNameVerifier {
 public:
  FileNameVerifier(const std::string& platform, const std::string& architecture);
  virtual ~FileNameVerifier() {}

  // "SUCCESS" or a text that begins "FAILURE! ".
  std::string verifyFileName(const std::string& fileName) const;

 private:
  static bool isPlainFileName(const std::string& fileName);

  const std::string platformTag_;
  const std::string architectureTag_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_FILENAMEVERIFIER_H_
