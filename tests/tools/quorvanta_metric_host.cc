// quorvanta_metric_host: a small program that hosts the metric engine, for
// tests, benchmarks and the soak. A fixture, not a product.
//
//   quorvanta_metric_host -c CONFIG -r REQUEST [-r REQUEST]...
//       answers each request in order, one answer and a line feed per request
//       on standard output, and exits 0.
//   quorvanta_metric_host -c CONFIG [-u FILE]
//       listens on ListenIP:ListenPort (127.0.0.1 when ListenIP is empty; port
//       0 picks a free one and is written back into the store's ListenPort),
//       prints "READY <port>" and serves one request per connection: what the
//       first read returns (at most 4095 bytes) up to its first line feed,
//       answered with the bare result text, then the connection is closed.
//       With -u the replay of FILE starts once listening. SIGTERM or SIGINT
//       ends it with exit code 0.
//   -e LOG,TEXT (repeatable, with either form) first writes an information
//       event with the message TEXT into the event log LOG of the event-log
//       store (made when missing), as a program writes its own events.
//
// A bad command line or a configuration that cannot be loaded: one line on
// standard error, exit code 2.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MetricHostRequests.h"
#include "tinyxml.h"
#include "agent_manager/Service.h"
#include "lib/AgentMetrics.h"
#include "lib/CmdProcessor.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/ConfiguratorObjAccess.h"
#include "lib/DataRetriever.h"
#include "lib/Exception.h"
#include "lib/FileLogger.h"
#include "lib/LogManager.h"
#include "platform/AcceptWaiter.h"
#include "lib/PeerAccess.h"
#include "lib/StatsManager.h"
#include "lib/Utils.h"
#include "lib/win32/WinApp.h"
#include "platform/EventLogStore.h"
#include "platform/FileSystem.h"
#include "platform/HostNames.h"
#include "platform/OpenFileLimit.h"
#include "platform/StopSignals.h"
#include "quorvanta/Socket.h"

namespace quorvanta {
namespace {

const int kBadUsage = 2;
const int kWorkers = 16;
const int kSilentClientMillis = 30000;

struct Options {
  std::string config;
  std::vector<std::string> requests;
  std::string replay;
  std::vector<std::string> events;
};

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if ((flag != "-c" && flag != "-r" && flag != "-u" && flag != "-e") || i + 1 == argc) {
      error = "unexpected argument '" + flag + "'";
      return false;
    }
    const std::string value = argv[++i];
    if (flag == "-c") options.config = value;
    if (flag == "-r") options.requests.push_back(value);
    if (flag == "-u") options.replay = value;
    if (flag == "-e") options.events.push_back(value);
  }
  for (const std::string& event : options.events) {
    if (event.find(',') == std::string::npos) error = "-e needs LOG,TEXT";
  }
  if (options.config.empty()) error = "a configuration file is required (-c CONFIG)";
  if (!options.requests.empty() && !options.replay.empty()) error = "-u needs the listener: no -r";
  return error.empty();
}

// Writes one information event of this program into the log named before
// the first comma of the text; its message is the rest.
bool recordEvent(const std::string& event) {
  const char kSource[] = "quorvanta_metric_host";
  const uint32_t kEventId = 1;
  const std::string log = event.substr(0, event.find(','));
  platform::EventLogRecord record;
  record.type = 4;
  record.timeGenerated = static_cast<uint32_t>(nowSecondsInt());
  record.eventId = kEventId;
  record.source = kSource;
  platform::computerName(&record.computer);
  record.account = "S-1-22-1-" + std::to_string(geteuid());
  record.strings.push_back(event.substr(event.find(',') + 1));
  platform::EventLogStore store;
  return store.createLog(log) == 0 && store.setMessage(log, kSource, kEventId, "%1") == 0 &&
         store.append(log, record) == 0;
}

// Where the serving threads accept, and the history of the host's addresses
// they share for the peer rule.
struct Listening {
  sockaddr_in address = {};
  platform::AddressHistory history;
};

// The peer rule of every channel: local peers of this user or root, remote
// peers listed under Server.
bool peerAllowed(const Socket& connection, Listening& listening,
                 const ConfigurationFileAccess& store, std::string& reason) {
  std::vector<std::string> servers;
  store.getValues("Server", servers);
  PeerDecision decision =
      decideConnection(connection, listening.address, servers, listening.history);
  reason = decision.reason;
  return decision.allowed;
}

// The connection inherited the listener's system time-outs: a silent client
// is dropped, and one that never reads its answer holds no thread.
void serve(Socket& connection, Listening& listening, const ConfigurationFileAccess& store,
           RequestAnswerer& answerer) {
  std::string reason;
  if (!peerAllowed(connection, listening, store, reason)) {
    std::string peer;
    connection.getPeerAddress(peer);
    QV_LOG_WARN("Refused connection from " << peer << ": " << reason);
    return;
  }
  std::string request;
  if (!readHostRequest(connection, request)) return;
  const std::string answer = answerer.answer(request);
  int32_t written = 0;
  connection.write(answer.data(), static_cast<int32_t>(answer.size()), &written, 0, 0);
}

// One of the serving threads: accepts on its own copy of the listening socket.
// Threads started first are woken first, so a lone client stays on one thread.
void acceptLoop(Socket listening, Listening& address, const ConfigurationFileAccess& store,
                RequestAnswerer& answerer, std::unique_ptr<platform::AcceptWaiter> waiter) {
  while (true) {
    waiter->wait();
    if (listening.accept() != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    std::unique_ptr<Socket> connection = listening.createAcceptedSocket();
    if (!connection) continue;
    try {
      serve(*connection, address, store, answerer);
    } catch (...) {
      QV_LOG_ERROR("Failed to serve a connection.");
    }
  }
}

// The sampled statistics: initialised here, then one step every 1000 ms on a
// thread of its own; an initialisation that failed is tried again there.
void startStatisticsCollection(const ConfigurationFileAccess& store) {
  StatsManager* stats = StatsManager::getInstance();
  bool initialised = false;
  try {
    stats->init(store);
    initialised = true;
  } catch (const Exception& e) {
    QV_LOG_ERROR("Statistics not initialized: " << e.getMessage());
  }
  std::thread([stats, &store, initialised]() mutable {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      try {
        if (initialised) {
          stats->collect();
        } else {
          stats->init(store);
          initialised = true;
        }
      } catch (const Exception& e) {
        QV_LOG_ERROR("Statistics collection failed: " << e.getMessage());
      } catch (...) {
        QV_LOG_ERROR("Statistics collection failed.");
      }
    }
  }).detach();
}

// Why a configuration store did not load: the system's error for a file that
// cannot be read, otherwise the parser's.
std::string loadFailure(const std::string& path) {
  std::string bytes;
  if (!platform::readFile(path, bytes)) return std::strerror(errno);
  TiXmlDocument document;
  if (!parseXmlText(bytes, document) && document.Error()) return document.ErrorDesc();
  return "not a configuration document (empty, or nested too deep)";
}

int listenAndServe(ConfigurationFileAccess& store, RequestAnswerer& answerer,
                   const std::string& replay) {
  std::string address = store.getStringOrDefault("ListenIP", "");
  if (address.empty()) address = "127.0.0.1";
  const int port = store.getIntOrDefault("ListenPort", "8042");
  // Watching the host's addresses from before the socket opens; never
  // destroyed, since serving threads use it until the process ends.
  Listening& own = *new Listening;
  Socket listening;
  // Accepted connections inherit the listener's time-outs (a wait in accept
  // ends there too and is repeated).
  if (port < 0 || port > 65535) {
    std::cerr << "quorvanta_metric_host: cannot listen on " << address << ":" << port
              << ": not a port number" << std::endl;
    return 1;
  }
  if (listening.create() != 0 ||
      listening.listen(static_cast<uint16_t>(port), address.c_str()) != 0 ||
      listening.setSystemTimeouts(kSilentClientMillis) != 0 ||
      listening.getLocalSocketAddress(own.address) != 0) {
    std::cerr << "quorvanta_metric_host: cannot listen on " << address << ":" << port << ": "
              << std::strerror(errno) << std::endl;
    return 1;
  }
  own.history.setDepartureListener(
      [](const std::vector<platform::AddressRange>& departed, size_t connections) {
        QV_LOG_INFO(describeDeparture(departed, connections));
      });
  own.history.watch(listening.getHandle(), own.address);
  const int bound = ntohs(own.address.sin_port);
  store.setValue("ListenPort", std::to_string(bound), true);
  for (int k = 0; k < kWorkers; ++k) {
    std::unique_ptr<platform::AcceptWaiter> waiter(
        new platform::AcceptWaiter(listening.getHandle()));
    std::thread(acceptLoop, listening, std::ref(own), std::cref(store), std::ref(answerer),
                std::move(waiter))
        .detach();
  }
  std::cout << "READY " << bound << std::endl;
  if (!replay.empty()) {
    MetricCommand command;
    command.metric_ = "agent";
    command.function_ = "unit_test";
    command.args_.push_back(replay);
    AgentMetrics agent;
    std::unique_ptr<ResultInfo> started(CmdProcessor(StatsManager::getInstance())
                                            .executeMetric(command, &agent));
    QV_LOG_INFO("Replay of " << replay << ": " << (started ? started->getValue() : ""));
  }
  platform::waitForStopSignal();
  return 0;
}

int run(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parseOptions(argc, argv, options, error)) {
    std::cerr << "quorvanta_metric_host: " << error << std::endl;
    return kBadUsage;
  }
  platform::raiseOpenFileLimit();  // for the log readers' kept files
  platform::blockStopSignals();
  Service::getInstance();  // the agent's up time counts from here
  try {
    ConfiguratorObjAccess::getInstance()->initialize(options.config);
  } catch (const Exception& e) {
    std::cerr << "quorvanta_metric_host: " << e.getMessage() << std::endl;
    return kBadUsage;
  }
  ConfigurationFileAccess* store = ConfiguratorObjAccess::getInstance()->getConfigurationFileAccess();
  if (store == nullptr || !store->isLoaded()) {
    std::cerr << "quorvanta_metric_host: cannot load " << options.config << ": "
              << loadFailure(options.config) << std::endl;
    return kBadUsage;
  }
  const std::string logFile = store->getStringOrDefault("LogFile", "");
  if (!logFile.empty()) {
    LogManager::getInstance()->setLogger(
        new FileLogger(logFile.c_str(), store->getIntOrDefault("DebugLevel", "2"),
                       store->getIntOrDefault("LogFileSize", "1")));
  }
  WinApp::init();
  DataRetriever::setInstance(createDataRetriever(store));
  for (const std::string& event : options.events) {
    if (!recordEvent(event)) {
      std::cerr << "quorvanta_metric_host: cannot write the event " << event << std::endl;
      return 1;
    }
  }
  static JoiningDelegate delegate;
  CmdProcessor::loadMetrics(store, &delegate);
  startStatisticsCollection(*store);

  RequestAnswerer& answerer = *new RequestAnswerer(StatsManager::getInstance());
  if (options.requests.empty()) return listenAndServe(*store, answerer, options.replay);
  for (const std::string& request : options.requests) {
    std::cout << answerer.answer(request) << "\n";
  }
  std::cout.flush();
  return 0;
}

}  // namespace
}  // namespace quorvanta

int main(int argc, char** argv) {
  int code = quorvanta::run(argc, argv);
  std::cout.flush();
  // Serving threads may still run: end without destroying what they use.
  std::_Exit(code);
}
