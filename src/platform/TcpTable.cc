#include "platform/TcpTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

// "   0: 0100007F:A3D5 00000000:0000 0A ..."
bool parseRow(const char* at, const char* end, TcpRow* row) {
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
  row->localPort = static_cast<uint16_t>(localPort);
  row->remotePort = static_cast<uint16_t>(remotePort);
  const uint32_t known = sizeof(kStateByKernelState) / sizeof(kStateByKernelState[0]);
  row->state = state < known ? kStateByKernelState[state] : 0;
  return true;
}

}  // namespace

bool getTcpTable(std::vector<TcpRow>* rows) {
  std::string content;
  if (!readAll(procRoot() + "/net/tcp", &content)) return false;
  const char* at = content.data();
  const char* end = at + content.size();
  while (at < end) {
    const char* lineEnd = static_cast<const char*>(memchr(at, '\n', end - at));
    if (lineEnd == nullptr) lineEnd = end;
    TcpRow row;
    if (parseRow(at, lineEnd, &row)) rows->push_back(row);
    at = lineEnd + 1;
  }
  return true;
}

}  // namespace platform
}  // namespace quorvanta
