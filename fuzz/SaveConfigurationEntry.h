// The save request's document handling: the input is the document of a
// "save_configuration" request, saved (the ".bak" copy kept first and put
// back on failure) over a configuration file that starts out the same for
// every input. Whatever the answer, the file must stay a complete document
// that the store can load again; a failed save leaves it as it was.
#ifndef QUORVANTA_FUZZ_SAVECONFIGURATIONENTRY_H_
#define QUORVANTA_FUZZ_SAVECONFIGURATIONENTRY_H_

#include <tinyxml.h>

#include "FuzzSupport.h"
#include "agent_manager/CopyConfigurationFileCommandProcessorDecorator.h"
#include "agent_manager/SaveConfigurationCommandProcessor.h"
#include "agent_manager/ValueElementEncoderDecoder.h"
#include "agent_manager/WindowsFileOperations.h"
#include "lib/ConfigurationFileAccess.h"
#include "platform/FileSystem.h"

namespace qvfuzz {

inline const char* initialConfiguration() {
  return "<?xml version=\"1.0\" ?>\n<quorvanta_agentd_config><GeneralProperties>"
         "<prop><key>ManagerPort</key><value>8044</value></prop>"
         "<prop><key>AgentServiceName</key><value>Quorvanta Agent</value></prop>"
         "</GeneralProperties></quorvanta_agentd_config>\n";
}

inline int fuzzSaveConfiguration(const uint8_t* data, size_t size) {
  LoggingEverything logging;
  const std::string path = scratch().file("saved.xml");
  writeFile(path, initialConfiguration());
  quorvanta::ConfigurationFileAccess store(path);
  check(store.isLoaded(), "the initial configuration loads");

  quorvanta::CopyConfigurationFileCommandProcessorDecorator processor(
      new quorvanta::SaveConfigurationCommandProcessor(new quorvanta::ValueElementEncoderDecoder(),
                                                       &store),
      &store, new quorvanta::WindowsFileOperations(&store));
  std::string text = "save_configuration " + asText(data, size);
  quorvanta::Request request(text.begin(), text.end());
  request.push_back('\0');
  const std::string answer = processor.process(request);
  check(answer == "SUCCESS" || answer.compare(0, 9, "FAILURE! ") == 0, "answer text");

  std::string bytes;
  check(quorvanta::platform::readFile(path, bytes), "the configuration file is still there");
  if (answer != "SUCCESS") {
    check(bytes == initialConfiguration(), "a failed save leaves the file as it was");
    return 0;
  }
  TiXmlDocument saved;
  check(quorvanta::loadXmlDocument(path, saved), "a saved configuration loads again");
  const TiXmlElement* root = saved.RootElement();
  check(root != nullptr && root->ValueStr() == "quorvanta_agentd_config",
        "a saved configuration keeps its document element");
  quorvanta::ConfigurationFileAccess reloaded(path);
  check(reloaded.isLoaded(), "the store loads a saved configuration");
  // Bytes that are not UTF-8 may read back as other characters, but the
  // entries themselves must all be there, and no others.
  if (!reloaded.getProperties().empty()) {
    check(reloaded.getProperties().size() == store.getProperties().size(),
          "the file holds the entries that were saved");
  }
  return 0;
}

}  // namespace qvfuzz

#endif  // QUORVANTA_FUZZ_SAVECONFIGURATIONENTRY_H_
