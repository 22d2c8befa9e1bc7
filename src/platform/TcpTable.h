#ifndef QUORVANTA_PLATFORM_TCPTABLE_H_
#define QUORVANTA_PLATFORM_TCPTABLE_H_

#include <cstdint>
#include <vector>

namespace quorvanta {
namespace platform {

// Connection states, numbered as the IPv4 TCP table numbers them.
const int kTcpStateClosed = 1;
const int kTcpStateListen = 2;
const int kTcpStateSynSent = 3;
const int kTcpStateSynReceived = 4;
const int kTcpStateEstablished = 5;
const int kTcpStateFinWait1 = 6;
const int kTcpStateFinWait2 = 7;
const int kTcpStateCloseWait = 8;
const int kTcpStateClosing = 9;
const int kTcpStateLastAck = 10;
const int kTcpStateTimeWait = 11;
const int kTcpStateDeleteTcb = 12;

// One IPv4 TCP connection. Addresses as the kernel keeps them (network byte
// order); ports in host byte order.
struct TcpRow {
  int state = 0;
  uint32_t localAddress = 0;
  uint16_t localPort = 0;
  uint32_t remoteAddress = 0;
  uint16_t remotePort = 0;
};

// The IPv4 TCP connections of <procfs>/net/tcp, each once, with the kernel's
// states mapped to the numbers above (a state the kernel adds beyond them is
// 0).
// False, with errno set, when the table cannot be read.
bool getTcpTable(std::vector<TcpRow>* rows);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_TCPTABLE_H_
