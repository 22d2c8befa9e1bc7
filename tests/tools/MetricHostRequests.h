// The request handling of quorvanta_metric_host, shared with its fuzz target:
// reading one request from a connection and answering it through the metric
// engine, log metrics through one group kept per request text.
#ifndef QUORVANTA_TESTS_TOOLS_METRICHOSTREQUESTS_H_
#define QUORVANTA_TESTS_TOOLS_METRICHOSTREQUESTS_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/CmdProcessor.h"
#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/LogMetricFactory.h"
#include "lib/MetricDelegate.h"
#include "lib/StatsManager.h"
#include "quorvanta/Socket.h"

namespace quorvanta {

// The most a request may be: what one read returns.
const int32_t kMaxHostRequest = 4095;
// Distinct log-metric requests kept at once; a new one beyond them replaces
// the least recently used, whose reading position is forgotten.
const size_t kMaxLogGroups = 4096;

// Reads one request: what the first read returns (at most kMaxHostRequest
// bytes) up to its first line feed. False when nothing could be read.
inline bool readHostRequest(Socket& connection, std::string& request) {
  char buffer[kMaxHostRequest];
  int32_t count = 0;
  if (connection.readOnce(buffer, kMaxHostRequest, &count, 0, 0) < 0) return false;
  request.assign(buffer, static_cast<size_t>(count));
  std::string::size_type lineFeed = request.find('\n');
  if (lineFeed != std::string::npos) request.erase(lineFeed);
  return true;
}

// Answers with the request's arguments joined by ",", so that a test sees
// the whole request was handed on.
class JoiningDelegate : public MetricDelegate {
 public:
  ResultInfo* execute(const MetricCommand& command) override {
    std::string joined;
    for (size_t i = 0; i < command.args_.size(); ++i) {
      joined += (i == 0 ? "" : ",") + command.args_[i];
    }
    return new ResultInfo(joined);
  }
};

// Answers requests; a log metric goes to the one group kept for its request
// text, since such groups remember where they stopped reading.
class RequestAnswerer {
 public:
  explicit RequestAnswerer(StatsManager* stats) : stats_(stats), processor_(stats) {}

  std::string answer(const std::string& request) {
    MetricCommand command;
    try {
      processor_.parseCommand(request, command);  // counts a failure
    } catch (const Exception&) {
      return "QVR_ERROR";
    }
    if (!CmdProcessor::isLogMetric(command.metric_)) {
      std::string text;
      processor_.execute(request, text);
      return text;
    }
    return answerLogMetric(request, command);
  }

 private:
  struct LogGroup {
    std::mutex lock;
    std::unique_ptr<MetricItem> group;
  };

  std::string answerLogMetric(const std::string& request, const MetricCommand& command) {
    std::shared_ptr<LogGroup> entry = logGroupFor(request, command.metric_);
    if (!entry->group) {
      stats_->incrementInvalidAttributes();
      QV_LOG_ERROR("Metric '" << command.metric_ << "' is unsupported.");
      return "QVR_NOTSUPPORTED";
    }
    std::lock_guard<std::mutex> guard(entry->lock);
    try {
      std::unique_ptr<ResultInfo> result(processor_.executeMetric(command, entry->group.get()));
      return result ? result->getValue() : "QVR_NOTSUPPORTED";
    } catch (...) {
      stats_->incrementFailedAttributes();
      QV_LOG_ERROR("Failed to process metric '" << command.metric_ << "'.");
      return "QVR_ERROR";
    }
  }

  // The request's group (null inside when none exists for the metric),
  // made when the request is new; it becomes the most recently used.
  std::shared_ptr<LogGroup> logGroupFor(const std::string& request, const std::string& metric) {
    std::lock_guard<std::mutex> guard(logGroupsLock_);
    auto found = logGroups_.find(request);
    if (found != logGroups_.end()) {
      recentRequests_.splice(recentRequests_.begin(), recentRequests_, found->second.recent);
      return found->second.group;
    }
    if (logGroups_.size() >= kMaxLogGroups) {
      QV_LOG_INFO("Too many distinct log metric requests; forgot the least recently used: "
                  << recentRequests_.back());
      logGroups_.erase(recentRequests_.back());
      recentRequests_.pop_back();
    }
    recentRequests_.push_front(request);
    KeptGroup& kept = logGroups_[request];
    kept.group = std::make_shared<LogGroup>();
    kept.group->group = createLogMetricGroup(metric);
    kept.recent = recentRequests_.begin();
    return kept.group;
  }

  struct KeptGroup {
    std::shared_ptr<LogGroup> group;
    std::list<std::string>::iterator recent;  // its place in recentRequests_
  };

  StatsManager* stats_;
  CmdProcessor processor_;
  std::mutex logGroupsLock_;
  std::map<std::string, KeptGroup> logGroups_;
  std::list<std::string> recentRequests_;  // the most recently used first
};

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_TOOLS_METRICHOSTREQUESTS_H_
