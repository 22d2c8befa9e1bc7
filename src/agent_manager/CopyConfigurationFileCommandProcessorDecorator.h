#ifndef QUORVANTA_AGENT_MANAGER_COPYCONFIGURATIONFILECOMMANDPROCESSORDECORATOR_H_
#define QUORVANTA_AGENT_MANAGER_COPYCONFIGURATIONFILECOMMANDPROCESSORDECORATOR_H_

#include <string>

#include "agent_manager/CommandProcessor.h"

namespace quorvanta {

class ConfigurationFileAccess;
class FileOperations;
class SaveConfigurationCommandProcessor;

// Keeps a copy of the configuration file, with ".bak" appended (a link
// there is replaced, never followed), before the save request runs; when
// the copy fails nothing is saved, and when the save fails the copy is put
// back the way a save writes the file: through a link at the configuration
// path, keeping the file's owner, group and mode.
class CopyConfigurationFileCommandProcessorDecorator : public CommandProcessor {
 public:
  // Takes the inner processor and the file operations; the configuration
  // stays its owner's.
  CopyConfigurationFileCommandProcessorDecorator(SaveConfigurationCommandProcessor* inner,
                                                 ConfigurationFileAccess* configuration,
                                                 FileOperations* fileOperations);
  ~CopyConfigurationFileCommandProcessorDecorator() override;

  std::string process(const Request& request) override;

 private:
  SaveConfigurationCommandProcessor* inner_;
  ConfigurationFileAccess* configuration_;
  FileOperations* fileOperations_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_COPYCONFIGURATIONFILECOMMANDPROCESSORDECORATOR_H_
