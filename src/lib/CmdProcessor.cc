/*
 * Turns a request text into an answer text. execute() calls processCommand(), which parses, finds
 * the group and passes it to executeMetric(); failures become answers on the way up, so execute()
 * catches only what the inner two let through. The registry, aliases and log-metric set are
 * static, shared by all processors and read or changed under registryLock_. A group runs after
 * that lock is released, through a bare pointer, so the registry must not be cleared meanwhile.
 */
#include "lib/CmdProcessor.h"

#include <cxxabi.h>

#include <exception>

#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/StatsManager.h"
#include "lib/Timer.h"
#include "zthread/Exceptions.h"
#include "zthread/Guard.h"

namespace quorvanta {

namespace {

typedef ZThread::Guard<ZThread::FastMutex> Lock;

const char* const kNotSupported = "QVR_NOTSUPPORTED";
const char* const kError = "QVR_ERROR";
const char* const kHashLine = "#######################################";

}  // namespace

CmdProcessor::Registry& CmdProcessor::metrics_ = *new Registry();
CmdProcessor::AliasTable& CmdProcessor::aliases_ = *new AliasTable();
std::set<std::string>& CmdProcessor::logMetrics_ = *new std::set<std::string>();
const CommandParser CmdProcessor::parser_;
ZThread::FastMutex& CmdProcessor::registryLock_ = *new ZThread::FastMutex();
std::atomic<bool> CmdProcessor::metricsLoaded_(false);

CmdProcessor::CmdProcessor(StatsManager* stats) : stats_(stats) {}

CmdProcessor::~CmdProcessor() {}

void CmdProcessor::registerMetric(std::unique_ptr<MetricItem> group) {
  Lock guard(registryLock_);
  registerLocked(std::move(group));
}

void CmdProcessor::registerLocked(std::unique_ptr<MetricItem> group) {
  // The name is copied first, since after emplace() the group belongs to the map or, as a refused
  // duplicate, may be gone.
  const std::string name = group->getName();
  metrics_.emplace(name, std::move(group));  // a taken name keeps its group
  QV_LOG_DEBUG("Loaded metric: " << name);
}

void CmdProcessor::clearMetrics() {
  Lock guard(registryLock_);
  metrics_.clear();
  QV_LOG_DEBUG("Metrics cleared.");
}

bool CmdProcessor::isLogMetric(const std::string& name) {
  Lock guard(registryLock_);
  return logMetrics_.count(name) != 0;
}

bool CmdProcessor::isMetricRequest(const std::string& request) {
  // Text that cleaning would change is refused here, although execute() would clean and process
  // it.
  if (request.empty() || CommandParser::clean(request) != request) return false;
  MetricCommand command;
  std::string key;
  try {
    parser_.splitKeyAndArgs(request, command, aliases_);
    // The mapping replaces the key in the command, so it is derived again: swap_in has become
    // metric host_swap there, while finalKey() still gives swap_in for the table test.
    key = parser_.finalKey(request, aliases_);
  } catch (const Exception&) {
    return false;
  }
  if (CommandParser::isTableKey(key)) return true;
  // Locked only now: the alias lookups above take this same non-recursive mutex, and holding it
  // there would deadlock.
  Lock guard(registryLock_);
  return metrics_.count(command.metric_) != 0 || logMetrics_.count(command.metric_) != 0;
}

void CmdProcessor::resetForTesting() {
  Lock guard(registryLock_);
  metrics_.clear();
  aliases_.clear();
  logMetrics_.clear();
  metricsLoaded_ = false;
}

void CmdProcessor::execute(const std::string& request, std::string& answer) {
  answer = kNotSupported;
  // Every failure becomes one of the two answers: an exception outside the
  // Exception family must not end the request thread either.
  try {
    std::unique_ptr<ResultInfo> result(processCommand(request));
    // A null result, which executeMetric() passes on from a group, leaves the not-supported answer
    // in place.
    if (result) answer = result->getValue();
    return;
  } catch (abi::__forced_unwind&) {
    // Thread cancellation in glibc unwinds the stack with this exception; the catch-all below must
    // not swallow it, or the process is aborted.
    throw;
  } catch (const std::exception& e) {
    QV_LOG_ERROR("Failed to process request. Reason: " << e.what());
  } catch (const ZThread::Synchronization_Exception& e) {
    QV_LOG_ERROR("Failed to process request. Reason: " << e.what());
  } catch (...) {
    QV_LOG_ERROR("Failed to process request. Reason: unknown exception");
  }
  stats_->incrementFailedAttributes();
  answer = kError;
}

ResultInfo* CmdProcessor::processCommand(const std::string& request) {
  MetricCommand command;
  try {
    parser_.parse(request, command, aliases_);
  } catch (const Exception& e) {
    stats_->incrementInvalidAttributes();
    QV_LOG_ERROR("Failed to build command: " << e);
    return new ResultInfo(kError);
  }
  // A missing group is counted and logged by findMetric(), so nothing is counted here.
  MetricItem* group = parser_.findMetric(command, metrics_, stats_);
  if (group == nullptr) return new ResultInfo(kNotSupported);
  return executeMetric(command, group);
}

ResultInfo* CmdProcessor::executeMetric(const MetricCommand& command, MetricItem* group) {
  try {
    Timer timer;
    timer.start();
    // Held by a unique_ptr until release(), so that an exception from the timer or the statistics
    // cannot leak it.
    std::unique_ptr<ResultInfo> result(group->execute(command));
    timer.stop();
    // Reading the success counter does not count as a success itself.
    if (command.metric_ != "agent" || command.function_ != "successful_attributes") {
      stats_->addProcessingTime(timer.elapsed());
    }
    return result.release();
  } catch (const UnsupportedException& e) {
    stats_->incrementInvalidAttributes();
    QV_LOG_ERROR("Metric '" << command.metric_ << "' is unsupported. Reason: " << e);
    return new ResultInfo(kNotSupported);
  } catch (const ZThread::Synchronization_Exception& e) {
    QV_LOG_DEBUG(kHashLine);
    QV_LOG_DEBUG("Exception caught : " << e.what());
    QV_LOG_DEBUG(kHashLine);
    return new ResultInfo(kError);
  } catch (const Exception& e) {
    stats_->incrementFailedAttributes();
    QV_LOG_ERROR("Failed to process metric '" << command.metric_ << "'. Reason:" << e);
    return new ResultInfo(kError);
  }
}

void CmdProcessor::parseCommand(const std::string& request, MetricCommand& command) {
  if (request.empty()) {
    stats_->incrementInvalidAttributes();
    throw InvalidArgException(__FILE__, __LINE__, "Incoming request empty.", 0);
  }
  try {
    parser_.splitKeyAndArgs(request, command, aliases_);
  } catch (const Exception& e) {
    stats_->incrementInvalidAttributes();
    QV_LOG_ERROR("Failed to parse command: " << e.getMessage());
    // Rethrown with the original place, message and code but as a plain Exception, so a handler
    // for a subclass matches only the empty-request case above.
    throw Exception(e.getFile().c_str(), e.getLine(), e.getMessage().c_str(), e.getCode());
  }
  QV_LOG_DEBUG(CommandParser::describe(command, false));
}

}  // namespace quorvanta
