#ifndef QUORVANTA_LIB_REQUESTSTATISTICS_H_
#define QUORVANTA_LIB_REQUESTSTATISTICS_H_

#include <cstdint>

namespace quorvanta {

// The request counters of the metric engine, all 0 at construction. A plain
// record: StatsManager keeps the live one under its statistics lock and hands
// out copies.
struct RequestStatistics {
  RequestStatistics()
      : attributeTimeouts(0),
        invalidAttributes(0),
        successfulAttributes(0),
        failedAttributes(0),
        processingSamples(0),
        totalProcessingTime(0.0) {}

  int64_t attributeTimeouts;     // line-client socket operations that timed out
  int64_t invalidAttributes;     // requests not parsable, not registered or not supported
  int64_t successfulAttributes;  // requests answered
  int64_t failedAttributes;      // requests whose processing failed
  int64_t processingSamples;     // processing times summed below
  double totalProcessingTime;    // seconds, successful requests only
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_REQUESTSTATISTICS_H_
