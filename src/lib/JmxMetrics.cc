/*
 * Answers the one function "delegate" by passing the command's arguments, with a fixed endpoint
 * description, to the shared delegate exchange and wrapping the text that comes back in a new
 * result.
 */
#include "lib/JmxMetrics.h"

#include "lib/ConfiguratorObjAccess.h"
#include "lib/DelegateExchange.h"
#include "lib/Exception.h"

namespace quorvanta {

namespace {

const DelegateEndpoint kJmxDelegate = {&requireLoadedConfiguration, "JmxDelegateHostName",
                                       "127.0.0.1", "JmxDelegatePort", "8046",
                                       &TelnetClient::sendJmxRequest};

}  // namespace

ResultInfo* JmxMetrics::execute(const MetricCommand& command) {
  if (command.function_ == "delegate") return delegate(command);
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

ResultInfo* JmxMetrics::delegate(const MetricCommand& command) {
  // Checked before the exchange, so a request without arguments never gets as far as the delegate.
  if (command.args_.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Agrument missing.", 0);
  }
  return new ResultInfo(exchangeWithDelegate(kJmxDelegate, command.args_));
}

}  // namespace quorvanta
