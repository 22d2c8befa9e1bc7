#include "lib/win32/metrics/ServiceMetrics.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "lib/CmdProcessor.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/SshClient.h"
#include "lib/StringUtils.h"
#include "lib/TelnetClient.h"
#include "lib/Timer.h"

namespace quorvanta {

namespace {

enum class Conversation {
  kConnect,       // connecting is enough
  kGreeting,      // the greeting must begin with the expected text
  kSshBanner,     // the server must send a readable banner
  kAgentRequest,  // the request is sent; the reply is only logged
};

struct Probe {
  const char* service;
  uint16_t defaultPort;
  Conversation conversation;
  const char* greeting;  // kGreeting only
  const char* closing;   // written before closing, or null
};

const Probe kProbes[] = {
    {"ssh", 22, Conversation::kSshBanner, nullptr, "0\n"},
    {"smtp", 25, Conversation::kGreeting, "220", "QUIT\n"},
    {"ftp", 21, Conversation::kGreeting, "220", nullptr},
    {"http", 80, Conversation::kConnect, nullptr, nullptr},
    {"pop", 110, Conversation::kGreeting, "+OK", nullptr},
    {"nntp", 119, Conversation::kGreeting, "200", nullptr},
    {"imap", 143, Conversation::kGreeting, "* OK", "a1 LOGOUT\n"},
    {"tcp", 80, Conversation::kConnect, nullptr, nullptr},
    {"agent", 8042, Conversation::kAgentRequest, nullptr, nullptr},
};

// The requests of the agent manager, which runs as root beside the agent.
const char* const kManagerRequests[] = {"get_configuration", "save_configuration",
                                        "upgrade_initial", "upgrade_append", "upgrade_final"};

// Whether the text begins with a request name of the manager, in any case.
bool startsLikeAManagerRequest(const std::string& text) {
  for (const char* name : kManagerRequests) {
    const size_t length = std::strlen(name);
    if (text.size() >= length && ::strncasecmp(text.c_str(), name, length) == 0) return true;
  }
  return false;
}

const Probe* findProbe(const std::string& service) {
  for (const Probe& probe : kProbes) {
    if (service == probe.service) return &probe;
  }
  return nullptr;
}

// One conversation on a connected client; each step runs only when the
// earlier ones succeeded.
bool converse(TelnetClient& client, const Probe& probe, const std::string& request) {
  switch (probe.conversation) {
    case Conversation::kConnect:
      return true;
    case Conversation::kSshBanner:
      if (!client.checkSshBanner()) return false;
      break;
    case Conversation::kGreeting:
      if (!client.sendAndCompare("", probe.greeting)) return false;
      break;
    case Conversation::kAgentRequest: {
      std::string reply;
      if (client.sendRequest(request, reply)) {
        QV_LOG_DEBUG("Request = [" << maskPasswords("", request) << "], Response = ["
                                   << maskPasswords("", reply) << "]");
      }
      return true;
    }
  }
  return probe.closing == nullptr || client.close(probe.closing);
}

bool runProbe(const Probe& probe, const std::string& host, uint16_t port,
              const std::string& request) {
  if (port == 0) port = probe.defaultPort;
  if (probe.conversation == Conversation::kSshBanner) {
    SshClient client;
    return client.connect(host, port) && converse(client, probe, request);
  }
  TelnetClient client;
  return client.connect(host, port) && converse(client, probe, request);
}

}  // namespace

ResultInfo* ServiceMetrics::execute(const MetricCommand& command) {
  const std::string& function = command.function_;
  if (function == "check") return check(command);
  if (function == "perf") return perf(command);
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

ResultInfo* ServiceMetrics::check(const MetricCommand& command) {
  return new ResultInfo(int64_t{probeService(command) ? 1 : 0});
}

ResultInfo* ServiceMetrics::perf(const MetricCommand& command) {
  Timer timer;
  timer.start();
  const bool available = probeService(command);
  timer.stop();
  if (!available) {
    QV_LOG_ERROR("Service is unavailable.");
    return new ResultInfo(0.0);
  }
  QV_LOG_DEBUG("Timer elapsed=" << timer.elapsed());
  return new ResultInfo(probeSeconds(timer));
}

bool ServiceMetrics::probeService(const MetricCommand& command) {
  const std::vector<std::string>& args = command.args_;
  if (args.empty()) throw InvalidArgException(__FILE__, __LINE__, "Agrument missing.", 0);
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  std::string request = "agent_buildtag";
  if (args.size() >= 2 && args.size() <= 4) {
    if (!args[1].empty()) host = args[1];
    if (args.size() >= 3) port = stringToPort(args[2]);
    if (args.size() == 4) request = args[3];
  }
  const std::string& service = args[0];
  QV_LOG_DEBUG("Checking on service[" << service << "] at " << host);
  const Probe* probe = findProbe(service);
  if (probe == nullptr) throw ProcessingException(__FILE__, __LINE__, "UNKNOWN service.", 0);
  // The probe's socket is this engine's: a text of any other kind could be a
  // request to another local service, made in the engine's name. An alias or
  // user parameter may carry a manager request's name.
  if (probe->conversation == Conversation::kAgentRequest && !request.empty()) {
    if (startsLikeAManagerRequest(request)) {
      throw InvalidArgException(__FILE__, __LINE__,
                                "The agent probe sends no request of the agent manager.", 0);
    }
    if (!CmdProcessor::isMetricRequest(request)) {
      throw InvalidArgException(__FILE__, __LINE__,
                                "The agent probe sends metric requests only.", 0);
    }
  }
  return runProbe(*probe, host, port, request);
}

}  // namespace quorvanta
