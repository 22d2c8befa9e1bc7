/*
 * Carries out one request and reply with a delegate process on a new TelnetClient, whose sending
 * method the endpoint supplies as a member pointer.
 */
#include "lib/DelegateExchange.h"

#include <cstdint>

#include "lib/ConfigurationFileAccess.h"
#include "lib/ConfiguratorObjAccess.h"
#include "lib/StringUtils.h"

namespace quorvanta {

std::string exchangeWithDelegate(const DelegateEndpoint& endpoint,
                                 const std::vector<std::string>& args) {
  ConfigurationFileAccess& store = endpoint.configuration();
  const uint16_t port =
      static_cast<uint16_t>(store.getIntOrDefault(endpoint.portKey, endpoint.defaultPort));
  const std::string host = store.getStringOrDefault(endpoint.hostKey, endpoint.defaultHost);
  TelnetClient client;
  if (!client.connect(host, port)) return "EOF";
  std::string body;
  for (std::vector<std::string>::size_type i = 0; i < args.size(); ++i) {
    // The comma goes before each argument but the first: "a" and "b" give "a,b", and an empty list
    // gives an empty body.
    if (i > 0) body += ',';
    body += args[i];
  }
  std::string reply;
  if (!(client.*endpoint.send)(body, reply)) return "EOF";
  return trimSpaces(reply);
}

}  // namespace quorvanta
