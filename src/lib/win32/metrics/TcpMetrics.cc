/*
 * Tests whether a TCP port accepts a connection by opening one and dropping it at once. execute
 * picks the worker by function name; of the three, only port does any work.
 */
#include "lib/win32/metrics/TcpMetrics.h"

#include <cstdint>

#include "lib/Exception.h"
#include "lib/StringUtils.h"
#include "lib/TelnetClient.h"

namespace quorvanta {

namespace {

const char kUnsupported[] = "Command unsupported.";

}  // namespace

ResultInfo* TcpMetrics::execute(const MetricCommand& command) {
  const std::string& function = command.function_;
  if (function == "dns") return dns(command);
  if (function == "port") return port(command);
  if (function == "listen") return listen(command);
  throw UnsupportedException(__FILE__, __LINE__, kUnsupported, 0);
}

ResultInfo* TcpMetrics::dns(const MetricCommand&) {
  throw UnsupportedException(__FILE__, __LINE__, kUnsupported, 0);
}

ResultInfo* TcpMetrics::port(const MetricCommand& command) {
  if (command.args_.size() < 2) {
    throw InvalidArgException(__FILE__, __LINE__, "Agruments missing.", 0);
  }
  // Only an empty host has a default; the port must always be given, and both arguments have to be
  // present even when the host is empty.
  const std::string host = command.args_[0].empty() ? "127.0.0.1" : command.args_[0];
  bool open;
  {
    // The inner block ends the client's life before the result is created, so the probe's
    // connection does not outlast the test.
    TelnetClient client;
    open = client.connect(host, stringToPort(command.args_[1]));
  }
  // The braces give the value the type int64_t, so the answer is built as an integer and not as a
  // bool.
  return new ResultInfo(int64_t{open ? 1 : 0});
}

ResultInfo* TcpMetrics::listen(const MetricCommand&) {
  throw UnsupportedException(__FILE__, __LINE__, kUnsupported, 0);
}

}  // namespace quorvanta
