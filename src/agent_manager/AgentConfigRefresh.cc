/*
 * Watches the configuration file by digest and drives the agent's service from the result. Each
 * round of the inherited loop calls execute(), which passes the digest from computeChecksum() to
 * noteDigest() and the verdict to superviseAgent(). lastDigest_ is the only state carried between
 * rounds. A failed digest counts as no change, so the service is still asked to start.
 */
#include "agent_manager/AgentConfigRefresh.h"

#include <cstdlib>
#include <exception>
#include <memory>

#include "agent_manager/AgentServiceRestarter.h"
#include "agent_manager/CommandProcessorFactory.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/FileMetrics.h"
#include "lib/LogManager.h"
#include "lib/MetricCommand.h"
#include "lib/ResultInfo.h"

namespace quorvanta {

namespace {

// atoi gives 0 for text without a leading number, so "abc", "0" and "-5" all leave 30000, while
// "200" gives 200.
int watchInterval() {
  const char* text = getenv(AgentConfigRefresh::kTestIntervalVariable);
  int millis = text != nullptr ? atoi(text) : 0;
  return millis > 0 ? millis : AgentConfigRefresh::kIntervalMillis;
}

}  // namespace

// Members are initialized in declaration order, and watchedPath_ is read through restarter_, so
// restarter_ must stay declared before it.
AgentConfigRefresh::AgentConfigRefresh(CommandProcessorFactory* factory)
    : AbstractExecution(watchInterval(), "AgentConfigRefresh"),
      factory_(factory),
      restarter_(factory->createAgentServiceRestarter()),
      fileMetrics_(new FileMetrics()),
      watchedPath_(restarter_->getConfiguration()->getFileName()) {}

AgentConfigRefresh::~AgentConfigRefresh() {
  delete restarter_;
  delete fileMetrics_;
}

std::string AgentConfigRefresh::computeChecksum() {
  MetricCommand command;
  command.metric_ = "filesystem_file";
  command.function_ = "md5sum";
  command.args_.push_back(watchedPath_);
  std::unique_ptr<ResultInfo> result(fileMetrics_->md5sum(command));
  // A null result becomes an empty digest, which noteDigest() passes over without forgetting the
  // last good one.
  return result ? result->getValue() : "";
}

void AgentConfigRefresh::execute() {
  bool changed = false;
  try {
    changed = noteDigest(computeChecksum());
  } catch (const Exception& e) {
    QV_LOG_ERROR("Cannot take the checksum of " << watchedPath_ << ": " << e.what()
                                                << " Trying again at the next check.");
  } catch (const std::exception& e) {
    QV_LOG_ERROR("Cannot take the checksum of " << watchedPath_ << ": " << e.what()
                                                << " Trying again at the next check.");
  }
  superviseAgent(changed);
}

// The digests "a", "a", "", "b" give false, false, false, true. The new digest is stored at once,
// so one change asks for one restart.
bool AgentConfigRefresh::noteDigest(const std::string& digest) {
  if (digest.empty() || digest == lastDigest_) return false;
  bool first = lastDigest_.empty();
  lastDigest_ = digest;
  if (first) return false;
  QV_LOG_DEBUG("Configuration file change detected, restarting agent.");
  return true;
}

void AgentConfigRefresh::superviseAgent(bool changed) {
  std::string failures;
  if (changed) {
    restarter_->restart(failures);
  } else {
    restarter_->start(failures);
  }
}

}  // namespace quorvanta
