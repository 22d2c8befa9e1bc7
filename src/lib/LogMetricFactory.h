#ifndef QUORVANTA_LIB_LOGMETRICFACTORY_H_
#define QUORVANTA_LIB_LOGMETRICFACTORY_H_

#include <memory>
#include <string>

#include "lib/MetricItem.h"

namespace quorvanta {

// A new group for a log metric (CmdProcessor::isLogMetric): such groups keep
// their reading position, so the hosting program keeps one per distinct
// request text instead of registering one. Null for a name that has no such
// group; the hosting program then answers as for an unregistered metric.
std::unique_ptr<MetricItem> createLogMetricGroup(const std::string& metric);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_LOGMETRICFACTORY_H_
