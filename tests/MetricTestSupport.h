#ifndef QUORVANTA_TESTS_METRICTESTSUPPORT_H_
#define QUORVANTA_TESTS_METRICTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/Exception.h"
#include "lib/MetricItem.h"
#include "lib/Utils.h"

namespace quorvanta {

inline MetricCommand metricCommand(const std::string& metric, const std::string& function,
                                   const std::vector<std::string>& args) {
  MetricCommand command;
  command.metric_ = metric;
  command.function_ = function;
  command.args_ = args;
  return command;
}

// The value text of the group's answer to the function and arguments.
inline std::string answer(MetricItem& group, const std::string& function,
                          const std::vector<std::string>& args = {}) {
  std::unique_ptr<ResultInfo> result(group.execute(metricCommand(group.getName(), function, args)));
  return result ? result->getValue() : "<no result>";
}

// The value text of the answer; a member of the family thrown instead as
// "<type>: <message>", so that one table can expect answers and failures.
inline std::string answerOrError(MetricItem& group, const std::string& function,
                                 const std::vector<std::string>& args = {}) {
  try {
    return answer(group, function, args);
  } catch (const Exception& e) {
    std::string type = demangledTypeName(typeid(e));
    return type.substr(type.rfind(':') + 1) + ": " + e.getMessage();
  }
}

// Expects the call to throw exactly that member of the family with the text.
template <typename ExceptionType>
void expectThrows(const std::function<void()>& call, const std::string& text,
                  const std::string& context = "") {
  try {
    call();
    ADD_FAILURE() << context << ": did not throw; wanted " << text;
  } catch (const Exception& e) {
    EXPECT_NE(nullptr, dynamic_cast<const ExceptionType*>(&e)) << context << ": another type: " << e;
    EXPECT_EQ(text, e.getMessage()) << context;
  }
}

// Expects the group to throw exactly that member of the family with the text.
template <typename ExceptionType>
void expectFailure(MetricItem& group, const std::string& function,
                   const std::vector<std::string>& args, const std::string& text) {
  expectThrows<ExceptionType>([&] { answer(group, function, args); }, text,
                              group.getName() + "." + function);
}

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_METRICTESTSUPPORT_H_
