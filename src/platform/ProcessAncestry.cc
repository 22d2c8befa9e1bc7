/*
 * Decides which processes lie below an ancestor by following parent ids from procfs stat entries.
 * The check for one process reads its chain live, link by link, and starts again when a link
 * vanishes. The search for all descendants first stores one pass over the process table, then
 * follows the chains in that stored copy.
 */
#include "platform/ProcessAncestry.h"

#include <map>
#include <string>

#include "platform/ProcessTable.h"

namespace quorvanta {
namespace platform {

namespace {

// Far above any chain of parents: ids are finite, and a parent is always
// older than its child, so a chain never loops.
const int kMaxChain = 1 << 16;
// How often a chain broken by a parent's end is read again.
const int kChainReadings = 3;

enum class Chain { kReaches, kMisses, kBroken };

Chain walk(long pid, unsigned long long startTime, long ancestor,
           unsigned long long ancestorStartTime) {
  ProcessStat stat;
  std::string buffer;
  // A missing, ended or replaced starting process is a final miss, not a broken chain: reading
  // again cannot bring it back.
  if (!readProcessStat(pid, &stat, &buffer) || stat.ended() || stat.startTime != startTime) {
    return Chain::kMisses;
  }
  long parent = stat.parent;
  for (int step = 0; step < kMaxChain && parent > 0; ++step) {
    if (parent == ancestor && ancestorStartTime == 0) return Chain::kReaches;
    if (!readProcessStat(parent, &stat, &buffer)) return Chain::kBroken;
    if (parent == ancestor) {
      return stat.startTime == ancestorStartTime ? Chain::kReaches : Chain::kMisses;
    }
    parent = stat.parent;
  }
  return Chain::kMisses;
}

}  // namespace

bool descendsFrom(long pid, unsigned long long startTime, long ancestor,
                  unsigned long long ancestorStartTime) {
  if (pid <= 0 || startTime == 0 || ancestor <= 0) return false;
  for (int reading = 0; reading < kChainReadings; ++reading) {
    Chain chain = walk(pid, startTime, ancestor, ancestorStartTime);
    if (chain != Chain::kBroken) return chain == Chain::kReaches;
  }
  return false;
}

// Ended processes stay in the map as links that a chain may pass through, but are not reported
// themselves.
std::vector<ProcessIdentity> descendantsOf(long ancestor) {
  std::map<long, ProcessStat> seen;
  ProcessStat stat;
  std::string buffer;
  for (long pid : processIds()) {
    if (readProcessStat(pid, &stat, &buffer)) seen[pid] = stat;
  }
  std::vector<ProcessIdentity> found;
  for (const auto& process : seen) {
    if (process.second.ended()) continue;
    long parent = process.second.parent;
    // With ancestor 100, process 200 under 150 under 100 steps from 150 to 100 and is reported. A
    // parent absent from the pass becomes 0, which ends the walk without a match.
    for (int step = 0; step < kMaxChain && parent > 0 && parent != ancestor; ++step) {
      auto above = seen.find(parent);
      parent = above == seen.end() ? 0 : above->second.parent;
    }
    if (parent == ancestor) found.push_back({process.first, process.second.startTime});
  }
  return found;
}

}  // namespace platform
}  // namespace quorvanta
