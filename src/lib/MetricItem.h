#ifndef QUORVANTA_LIB_METRICITEM_H_
#define QUORVANTA_LIB_METRICITEM_H_

#include <string>

#include "lib/MetricCommand.h"
#include "lib/ResultInfo.h"

namespace quorvanta {

// The base of every metric group: a registration name and one operation that
// answers a parsed request with a new ResultInfo (owned by the caller), or
// throws a member of the Exception family. Virtual operations in slot order:
// the destructor, execute, getName.
class MetricItem {
 public:
  virtual ~MetricItem() {}

  virtual ResultInfo* execute(const MetricCommand& command) = 0;
  virtual const std::string& getName() const { return name_; }

 protected:
  explicit MetricItem(const std::string& name) : name_(name) {}

 private:
  const std::string name_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_METRICITEM_H_
