/*
 * Forwards the arguments of a "delegate" request to a separate process and wraps its reply as the
 * result. execute() selects by function name, and delegate() checks for arguments before the
 * exchange.
 */
#include "lib/win32/metrics/WmiMetrics.h"

#include "lib/ConfiguratorObjAccess.h"
#include "lib/DelegateExchange.h"
#include "lib/Exception.h"

namespace quorvanta {

namespace {

// Bundles the configuration check, the setting names with their defaults and the send function for
// exchangeWithDelegate().
const DelegateEndpoint kWmiDelegate = {&requireInitializedConfiguration, "WmiDelegateHostName",
                                       "127.0.0.1", "WmiDelegatePort", "8047",
                                       &TelnetClient::sendWmiRequest};

}  // namespace

ResultInfo* WmiMetrics::execute(const MetricCommand& command) {
  if (command.function_ == "delegate") return delegate(command);
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

ResultInfo* WmiMetrics::delegate(const MetricCommand& command) {
  if (command.args_.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Agrument missing.", 0);
  }
  return new ResultInfo(exchangeWithDelegate(kWmiDelegate, command.args_));
}

}  // namespace quorvanta
