/*
 * Checks a request and then passes it on unchanged to the delegate given at construction.
 */
#include "lib/DelegateMetrics.h"

#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/MetricDelegate.h"

namespace quorvanta {

DelegateMetrics::DelegateMetrics(MetricDelegate* delegate)
    : MetricItem("delegate"), delegate_(delegate) {}

ResultInfo* DelegateMetrics::execute(const MetricCommand& command) {
  QV_LOG_DEBUG("DelegateMetrics::execute");
  // The count is tested first, so a one-argument request gets InvalidArgException even when
  // delegate_ is null.
  if (command.args_.size() < 2) {
    throw InvalidArgException(__FILE__, __LINE__, "Agrument missing.", 0);
  }
  if (delegate_ == nullptr) {
    throw ProcessingException(__FILE__, __LINE__, "No metric delegate was given.", 0);
  }
  return delegate_->execute(command);
}

}  // namespace quorvanta
