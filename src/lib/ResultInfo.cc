/*
 * Turns a value of any accepted type into text and stamps it with the current time, fraction
 * dropped.
 */
#include "lib/ResultInfo.h"

#include <locale>
#include <sstream>

#include "lib/Utils.h"

namespace quorvanta {

ResultInfo::ResultInfo(int64_t value) : value_(std::to_string(value)) { stamp(); }

ResultInfo::ResultInfo(double value) {
  std::ostringstream text;
  // Keeps the decimal point a "." whatever the global locale: 1.5 becomes "1.500000".
  text.imbue(std::locale::classic());
  text.setf(std::ios::fixed, std::ios::floatfield);
  text.precision(6);
  text << value;
  value_ = text.str();
  stamp();
}

// value must not be null, since std::string cannot be built from a null pointer.
ResultInfo::ResultInfo(const char* value) : value_(value) { stamp(); }

ResultInfo::ResultInfo(const std::string& value) : value_(value) { stamp(); }

ResultInfo::~ResultInfo() {}

void ResultInfo::stamp() { time_ = static_cast<int64_t>(nowSeconds()); }

}  // namespace quorvanta
