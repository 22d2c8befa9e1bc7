// What the soak programs share: the state of a process under soak read from
// /proc, and the tally of unexpected answers merged over the clients.
#ifndef QUORVANTA_SOAK_SOAKSUPPORT_H_
#define QUORVANTA_SOAK_SOAKSUPPORT_H_

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/ManagerProcess.h"

namespace qvsoak {

struct Sample {
  size_t descriptors = 0;
  long residentKiB = 0;
  long threads = 0;
};

inline long statusField(const std::string& status, const char* name) {
  const std::string key = std::string("\n") + name + ":";
  size_t at = status.find(key);
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + key.size());
}

inline Sample sample(pid_t pid) {
  Sample s;
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    ++s.descriptors;
  }
  const std::string status = qvtest::readFile("/proc/" + std::to_string(pid) + "/status");
  s.residentKiB = statusField(status, "VmRSS");
  s.threads = statusField(status, "Threads");
  return s;
}

// The processes whose parent is pid, zombies included, as "pid (name) state".
inline std::vector<std::string> childrenOf(pid_t pid) {
  std::vector<std::string> children;
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator("/proc", ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    const std::string stat = qvtest::readFile(it->path().string() + "/stat");
    // pid (comm) state ppid ...; comm may hold blanks and parentheses.
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 4 >= stat.size()) continue;
    char state = stat[nameEnd + 2];
    if (std::atol(stat.c_str() + nameEnd + 4) == pid) {
      children.push_back(stat.substr(0, nameEnd + 1) + " " + state);
    }
  }
  return children;
}

// Unexpected answers, merged over the clients; the first few kept.
struct Tally {
  std::vector<long> count;
  long failures = 0;
  std::vector<std::string> firstFailures;
  std::mutex lock;

  explicit Tally(size_t kinds) : count(kinds, 0) {}

  void fail(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock);
    ++failures;
    if (firstFailures.size() < 10) firstFailures.push_back(what);
  }

  void add(const std::vector<long>& counted) {
    std::lock_guard<std::mutex> guard(lock);
    for (size_t k = 0; k < count.size(); ++k) count[k] += counted[k];
  }

  // False, with the first failures printed, when there were any.
  bool report() const {
    if (failures == 0) return true;
    std::printf("FAILED: %ld unexpected answers, the first ones:\n", failures);
    for (const std::string& f : firstFailures) std::printf("  %s\n", f.c_str());
    return false;
  }
};

// Runs `requests` requests spread over `clients` threads. Each thread picks
// the kind of each request by the weights (kinds of them), from a random
// sequence of its own, and makes it with send(kind, random); the kinds made
// are counted in the tally.
template <typename Send>
void runMixed(long requests, int clients, unsigned seed, const int* weights, size_t kinds,
              Tally& tally, Send send) {
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    const long share = requests / clients + (c < requests % clients ? 1 : 0);
    threads.emplace_back([=, &tally] {
      std::mt19937 random(seed * 31 + c);
      std::discrete_distribution<int> pick(weights, weights + kinds);
      std::vector<long> made(kinds, 0);
      for (long i = 0; i < share; ++i) {
        const int kind = pick(random);
        ++made[kind];
        send(kind, random);
      }
      tally.add(made);
    });
  }
  for (std::thread& t : threads) t.join();
}

inline std::string printable(const std::string& text) {
  std::string shown;
  for (char c : text.substr(0, 120)) shown += (c >= 32 && c < 127) ? c : '.';
  return shown;
}

// Whether the process is back to its level after warm-up: the same open
// descriptors, and resident memory within what allocator caches may keep.
inline bool backToWarmLevel(const Sample& warm, const Sample& end) {
  std::printf("  open descriptors: %zu after warm-up, %zu at the end\n", warm.descriptors,
              end.descriptors);
  std::printf("  resident memory:  %ld KiB after warm-up, %ld KiB at the end\n", warm.residentKiB,
              end.residentKiB);
  bool ok = true;
  if (end.descriptors != warm.descriptors) {
    std::printf("FAILED: open descriptors changed\n");
    ok = false;
  }
  if (end.residentKiB > warm.residentKiB + warm.residentKiB / 10 + 2048) {
    std::printf("FAILED: resident memory grew\n");
    ok = false;
  }
  return ok;
}

}  // namespace qvsoak

#endif  // QUORVANTA_SOAK_SOAKSUPPORT_H_
