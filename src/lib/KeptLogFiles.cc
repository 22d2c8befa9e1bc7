/*
 * Counts the log files kept open against a cap and lets a background thread close idle ones. A
 * file takes a place at its first successful keep and holds it through use and later keeps, until
 * letGo or a sweep gives it back. The count, the idle set and each file's slot_ change together
 * under one lock.
 */
#include "lib/KeptLogFiles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "lib/FollowedLogFile.h"
#include "lib/LogManager.h"
#include "platform/Clocks.h"
#include "platform/OpenFileLimit.h"

namespace quorvanta {

namespace {

std::atomic<int> capForTesting{-1};

// The most descriptors a process may hold when the limit tells none.
const int64_t kUnlimited = int64_t{1} << 20;
const int64_t kMostReserved = 1024;
const auto kSweepEvery = std::chrono::seconds(1);

int capOfLimit(int64_t limit) {
  if (limit < 0 || limit > kUnlimited) limit = kUnlimited;
  // A limit of 1024 reserves 256 and gives 768; from 4096 on the reserve stays 1024, so 9216 gives
  // 8192.
  return static_cast<int>(limit - std::min(kMostReserved, limit / 4));
}

}  // namespace

KeptLogFiles& KeptLogFiles::instance() {
  static KeptLogFiles* files = new KeptLogFiles();
  return *files;
}

void KeptLogFiles::setCapForTesting(int cap) { capForTesting = cap; }

int KeptLogFiles::cap() {
  std::lock_guard<std::mutex> guard(lock_);
  return capHeld();
}

int KeptLogFiles::capHeld() {
  const int forTesting = capForTesting;
  if (forTesting >= 0) return forTesting;
  // The computed cap is stored, so the limit is read and the warning logged only once.
  if (cap_ < 0) {
    const int64_t limit = platform::openFileLimit().soft;
    cap_ = capOfLimit(limit);
    if (cap_ < kWanted) {
      QV_LOG_WARN("The open-file limit (" << limit << ") lets the log readers keep " << cap_
                                          << " files open, not " << kWanted
                                          << " (4096 readers): a reader beyond them loses the"
                                          << " lines of a file rotated and removed before its"
                                          << " next request.");
    }
  }
  return cap_;
}

bool KeptLogFiles::keep(FollowedLogFile* file) {
  std::lock_guard<std::mutex> guard(lock_);
  // A file that already has its place skips the cap check and is not counted twice.
  if (!file->slot_) {
    if (held_ >= capHeld()) return false;
    ++held_;
    file->slot_ = true;
  }
  idle_.insert(file);
  if (!sweeping_) startSweeper();
  return true;
}

void KeptLogFiles::use(FollowedLogFile* file) {
  std::lock_guard<std::mutex> guard(lock_);
  idle_.erase(file);
}

void KeptLogFiles::letGo(FollowedLogFile* file) {
  std::lock_guard<std::mutex> guard(lock_);
  idle_.erase(file);
  if (!file->slot_) return;
  file->slot_ = false;
  --held_;
}

void KeptLogFiles::sweep() {
  const int64_t now = platform::monotonicMillis();
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = idle_.begin(); it != idle_.end();) {
    FollowedLogFile* file = *it;
    if (!file->sweep(now)) {
      ++it;
      continue;
    }
    it = idle_.erase(it);
    // Clearing the flag with the count keeps a later letGo of this file from giving the place back
    // again.
    file->slot_ = false;
    --held_;
  }
}

void KeptLogFiles::startSweeper() {
  sweeping_ = true;
  std::thread([this] {
    for (;;) {
      std::this_thread::sleep_for(kSweepEvery);
      sweep();
    }
  }).detach();
}

}  // namespace quorvanta
