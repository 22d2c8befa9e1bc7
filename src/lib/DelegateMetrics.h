#ifndef QUORVANTA_LIB_DELEGATEMETRICS_H_
#define QUORVANTA_LIB_DELEGATEMETRICS_H_

#include "lib/MetricItem.h"

namespace quorvanta {

class MetricDelegate;

// The group "delegate": hands whole requests of two or more arguments to the
// delegate object of the hosting program. The delegate is not owned; it is
// called on request threads, possibly several at once.
class DelegateMetrics : public MetricItem {
 public:
  explicit DelegateMetrics(MetricDelegate* delegate);

  // Any function: the delegate's result. Throws InvalidArgException
  // "Agrument missing." for fewer than two arguments (the delegate is not
  // called) and ProcessingException when there is no delegate.
  ResultInfo* execute(const MetricCommand& command) override;

 private:
  MetricDelegate* delegate_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_DELEGATEMETRICS_H_
