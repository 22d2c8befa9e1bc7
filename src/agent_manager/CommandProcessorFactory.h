#ifndef QUORVANTA_AGENT_MANAGER_COMMANDPROCESSORFACTORY_H_
#define QUORVANTA_AGENT_MANAGER_COMMANDPROCESSORFACTORY_H_

#include <memory>
#include <string>

#include "agent_manager/CommandProcessor.h"

namespace quorvanta {

class AgentServiceRestarter;
class ConfigurationAnswerCache;
class ConfigurationFileAccess;
class DataRetriever;
class FileNameVerifier;
class FileOperations;

// Picks the processor of a request by the request name at its start, and
// makes the helpers that the processors need. One per process; its
// processors are made and used on the listener thread only.
class CommandProcessorFactory {
 public:
  // The configuration stays its owner's.
  explicit CommandProcessorFactory(ConfigurationFileAccess* configuration);
  virtual ~CommandProcessorFactory();

  // A new processor owned by the caller, or null when no name matches.
  CommandProcessor* createProcessor(const Request& request);

  // True when the request holds at least the name's bytes and begins with
  // them (case matters).
  static bool matches(const std::string& name, const Request& request);
  // The request's first bytes, as many as the name has (fewer when short).
  static std::string requestPrefix(const std::string& name, const Request& request);

  // New helpers, owned by the caller.
  AgentServiceRestarter* createAgentServiceRestarter();
  FileOperations* createFileOperations();
  // Makes the data retriever on first use (for its platform words) and keeps it.
  FileNameVerifier* createFileNameVerifier();

  ConfigurationFileAccess* getConfiguration() const { return configuration_; }

 private:
  template <class Processor>
  CommandProcessor* createUpgradeProcessor(const char* createdText);

  CommandProcessorFactory(const CommandProcessorFactory&) = delete;
  CommandProcessorFactory& operator=(const CommandProcessorFactory&) = delete;

  ConfigurationFileAccess* configuration_;
  DataRetriever* dataRetriever_;
  // The last configuration answer, shared by the get processors made here.
  std::unique_ptr<ConfigurationAnswerCache> answerCache_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_COMMANDPROCESSORFACTORY_H_
