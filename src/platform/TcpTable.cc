#include "platform/TcpTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "platform/HexDigits.h"
#include "platform/ProcFs.h"

namespace quorvanta {
namespace platform {

namespace {

// Big reads: the kernel walks its socket table afresh for every read call.
const size_t kReadSize = 256 * 1024;

// The kernel's TCP_* states (1 established ... 12 new SYN received).
const int kStateByKernelState[] = {0,
                                   kTcpStateEstablished,
                                   kTcpStateSynSent,
                                   kTcpStateSynReceived,
                                   kTcpStateFinWait1,
                                   kTcpStateFinWait2,
                                   kTcpStateTimeWait,
                                   kTcpStateClosed,
                                   kTcpStateCloseWait,
                                   kTcpStateLastAck,
                                   kTcpStateListen,
                                   kTcpStateClosing,
                                   kTcpStateSynReceived};

bool readAll(const std::string& path, std::string* content) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t used = 0;
  while (true) {
    content->resize(used + kReadSize);
    ssize_t count = read(fd, &(*content)[used], kReadSize);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      int error = errno;
      close(fd);
      content->resize(used);
      errno = error;
      return count == 0;
    }
    used += static_cast<size_t>(count);
  }
}

// Reads hexadecimal digits at *at up to a non-digit; false when there are none.
bool readHex(const char*& at, const char* end, uint32_t* value) {
  const char* start = at;
  uint32_t result = 0;
  for (int digit; at < end && (digit = hexDigitValue(*at)) >= 0; ++at) {
    result = (result << 4) | static_cast<uint32_t>(digit);
  }
  *value = result;
  return at != start;
}

bool skip(const char*& at, const char* end, char c) {
  if (at >= end || *at != c) return false;
  ++at;
  return true;
}

void skipBlanks(const char*& at, const char* end) {
  while (at < end && *at == ' ') ++at;
}

// The decimal number of the field'th blank-separated field from at; 0 when
// there is none.
uint64_t decimalField(const char* at, const char* end, int field) {
  for (int k = 0;; ++k) {
    skipBlanks(at, end);
    if (at >= end) return 0;
    if (k == field) break;
    while (at < end && *at != ' ') ++at;
  }
  uint64_t value = 0;
  while (at < end && *at >= '0' && *at <= '9') value = value * 10 + static_cast<uint64_t>(*at++ - '0');
  return value;
}

// "   0: 0100007F:A3D5 00000000:0000 0A 00000000:00000000 00:00000000 00000000
// 0 0 12345 ..."; *inode is the socket's inode (0 for one in TIME_WAIT).
bool parseRow(const char* at, const char* end, TcpRow* row, uint64_t* inode) {
  uint32_t slot, localPort, remotePort, state;
  skipBlanks(at, end);
  if (!readHex(at, end, &slot) || !skip(at, end, ':')) return false;
  skipBlanks(at, end);
  if (!readHex(at, end, &row->localAddress) || !skip(at, end, ':') ||
      !readHex(at, end, &localPort)) {
    return false;
  }
  skipBlanks(at, end);
  if (!readHex(at, end, &row->remoteAddress) || !skip(at, end, ':') ||
      !readHex(at, end, &remotePort)) {
    return false;
  }
  skipBlanks(at, end);
  if (!readHex(at, end, &state)) return false;
  *inode = decimalField(at, end, 5);  // after queues, timer, retransmits, uid, time-out
  row->localPort = static_cast<uint16_t>(localPort);
  row->remotePort = static_cast<uint16_t>(remotePort);
  const uint32_t known = sizeof(kStateByKernelState) / sizeof(kStateByKernelState[0]);
  row->state = state < known ? kStateByKernelState[state] : 0;
  return true;
}

}  // namespace

// The kernel lists its table afresh for every read call, resuming by count:
// when sockets come and go meanwhile, a later read can list again sockets
// an earlier one listed. A socket is its two ends and its inode.
bool getTcpTable(std::vector<TcpRow>* rows) {
  std::string content;
  if (!readAll(procRoot() + "/net/tcp", &content)) return false;
  std::set<std::tuple<uint32_t, uint16_t, uint32_t, uint16_t, uint64_t>> seen;
  const char* at = content.data();
  const char* end = at + content.size();
  while (at < end) {
    const char* lineEnd = static_cast<const char*>(memchr(at, '\n', end - at));
    if (lineEnd == nullptr) lineEnd = end;
    TcpRow row;
    uint64_t inode = 0;
    if (parseRow(at, lineEnd, &row, &inode) &&
        seen.emplace(row.localAddress, row.localPort, row.remoteAddress, row.remotePort, inode)
            .second) {
      rows->push_back(row);
    }
    at = lineEnd + 1;
  }
  return true;
}

}  // namespace platform
}  // namespace quorvanta
