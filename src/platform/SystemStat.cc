/*
 * Parses the kernel's stat and uptime texts by moving a pointer through the buffer, without
 * splitting it into strings. The parse functions work on text alone; the read functions load the
 * file into the caller's buffer and pass it on. readNumber moves the caller's pointer only when it
 * finds a number, which lets parseCpuFields take one field after another and stop at the first
 * that is missing.
 */
#include "platform/SystemStat.h"

#include <unistd.h>

#include <cctype>
#include <cstring>

#include "platform/ProcFs.h"

namespace quorvanta {
namespace platform {

namespace {

const char* skipBlanks(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  return p;
}

// Reads an unsigned decimal at p; false when there is none.
bool readNumber(const char** p, const char* end, uint64_t* value) {
  // Works on a copy, so that *p stays put when no digit follows the blanks.
  const char* q = skipBlanks(*p, end);
  if (q == end || !isdigit(static_cast<unsigned char>(*q))) return false;
  uint64_t number = 0;
  while (q < end && isdigit(static_cast<unsigned char>(*q))) {
    number = number * 10 + static_cast<uint64_t>(*q - '0');
    ++q;
  }
  *p = q;
  *value = number;
  return true;
}

// user nice system idle iowait irq softirq steal: busy and total ticks.
CpuTicks parseCpuFields(const char* p, const char* end) {
  uint64_t fields[8] = {0};
  // Fields the line does not have stay 0. Those after the eighth are left unread: they are guest
  // times, which would be counted twice.
  for (int i = 0; i < 8 && readNumber(&p, end, &fields[i]); ++i) {
  }
  CpuTicks ticks;
  for (uint64_t field : fields) ticks.total += field;
  // Both subtracted fields are part of the sum. For "10 0 5 80 5 0 0 0" the total is 100 and busy
  // is 100 - 80 - 5 = 15.
  ticks.busy = ticks.total - fields[3] - fields[4];
  return ticks;
}

bool startsWith(const char* p, const char* end, const char* word) {
  // The length is compared first, so memcmp never reads past the line.
  size_t length = strlen(word);
  return static_cast<size_t>(end - p) >= length && memcmp(p, word, length) == 0;
}

}  // namespace

bool parseSystemStat(const std::string& text, SystemStat* stat) {
  stat->processors.clear();
  stat->procsRunning = 0;
  bool sawTotal = false;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* lineEnd = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (lineEnd == nullptr) lineEnd = end;
    // The blank tells the summary line from the "cpuN" lines, which would otherwise match too.
    if (startsWith(p, lineEnd, "cpu ")) {
      stat->all = parseCpuFields(p + 4, lineEnd);
      sawTotal = true;
    } else if (startsWith(p, lineEnd, "cpu") && p + 3 < lineEnd &&
               isdigit(static_cast<unsigned char>(p[3]))) {
      const char* fields = p + 3;
      uint64_t ignoredNumber;
      // The processor's number has to be consumed here, or it would be summed as user time. It is
      // not kept: with cpu1 offline, cpu2 is stored at index 1.
      readNumber(&fields, lineEnd, &ignoredNumber);
      stat->processors.push_back(parseCpuFields(fields, lineEnd));
    } else if (startsWith(p, lineEnd, "procs_running ")) {
      const char* value = p + 14;
      uint64_t running = 0;
      if (readNumber(&value, lineEnd, &running)) stat->procsRunning = static_cast<int64_t>(running);
    }
    p = lineEnd + 1;
  }
  return sawTotal;
}

bool readSystemStat(SystemStat* stat, std::string* buffer) {
  return readProcFile("stat", buffer) && parseSystemStat(*buffer, stat);
}

int processorCount() {
  std::string buffer;
  SystemStat stat;
  if (readSystemStat(&stat, &buffer)) return static_cast<int>(stat.processors.size());
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

bool readUptimeMillis(int64_t* millis, std::string* buffer) {
  return readProcFile("uptime", buffer) && parseUptimeMillis(*buffer, millis);
}

bool parseUptimeMillis(const std::string& text, int64_t* millis) {
  const char* p = text.data();
  const char* end = p + text.size();
  uint64_t seconds = 0;
  if (!readNumber(&p, end, &seconds)) return false;
  uint64_t fraction = 0;
  int digits = 0;
  if (p < end && *p == '.') {
    for (++p; p < end && isdigit(static_cast<unsigned char>(*p)); ++p) {
      if (digits < 3) {
        fraction = fraction * 10 + static_cast<uint64_t>(*p - '0');
        ++digits;
      }
    }
  }
  // Pads to thousandths: "12.5" gives 500 and so 12500 ms. Digits after the third were dropped
  // without rounding, so "12.3456" gives 12345.
  for (; digits < 3; ++digits) fraction *= 10;
  *millis = static_cast<int64_t>(seconds * 1000 + fraction);
  return true;
}

}  // namespace platform
}  // namespace quorvanta
