#ifndef QUORVANTA_LIB_DELEGATEEXCHANGE_H_
#define QUORVANTA_LIB_DELEGATEEXCHANGE_H_

#include <string>
#include <vector>

#include "lib/TelnetClient.h"

namespace quorvanta {

class ConfigurationFileAccess;

// Where a delegate process listens (configuration keys with their defaults),
// how a request body is wrapped for it, and which test the process-wide
// configuration must pass (requireLoadedConfiguration or
// requireInitializedConfiguration).
struct DelegateEndpoint {
  ConfigurationFileAccess& (*configuration)();
  const char* hostKey;
  const char* defaultHost;
  const char* portKey;
  const char* defaultPort;
  bool (TelnetClient::*send)(const std::string& body, std::string& reply);
};

// One exchange on a connection of its own: the arguments joined by ",", as
// they are, sent to the endpoint read from the process-wide configuration
// (anew at every call; the port modulo 65536). Returns the reply less its
// surrounding blanks, or "EOF" when the delegate cannot be reached or does
// not answer. Throws Exception when the configuration fails the endpoint's test.
std::string exchangeWithDelegate(const DelegateEndpoint& endpoint,
                                 const std::vector<std::string>& args);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_DELEGATEEXCHANGE_H_
