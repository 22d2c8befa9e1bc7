// Keeps loopback benchmarks from timing the kernel's search for a free port.
//
// Every closed connection leaves a TIME_WAIT entry for 60 s on the side that
// closed first. Tens of thousands of them (earlier benchmarks, earlier rounds)
// make each new connect walk the port space, which then dominates a figure
// that is meant to time the server. Benchmarks of a server that opens one
// connection per request use exchangeWithReset, which ends each connection
// without leaving such an entry on either side, and start once the earlier
// entries have expired.
#ifndef QUORVANTA_BENCH_PORTSPACE_H_
#define QUORVANTA_BENCH_PORTSPACE_H_

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "../tests/LoopbackClient.h"

namespace quorvanta {

// The TCP connections in TIME_WAIT in this network namespace; -1 if unknown.
inline long timeWaitConnections() {
  std::ifstream in("/proc/net/sockstat");
  std::string word;
  while (in >> word) {
    if (word == "tw") {
      long count = -1;
      in >> count;
      return count;
    }
  }
  return -1;
}

// Waits until at most `limit` connections are in TIME_WAIT, or 65 s (their
// 60 s lifetime and some slack) have passed; returns the count it ends at.
inline long waitForTimeWaitsToExpire(long limit = 1000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(65);
  long count = timeWaitConnections();
  while (count > limit && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    count = timeWaitConnections();
  }
  return count;
}

// One request on a new connection to a server that answers and closes
// first: sends it, reads the answer to its end, then resets the connection
// (the server's side is already closed, so nothing is lost), so neither
// side keeps a TIME_WAIT entry. Returns the answer; empty on failure.
inline std::string exchangeWithReset(int port, const std::string& request) {
  int fd = connectRaw(port);
  if (fd < 0) return std::string();
  timeval limit = {20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::string answer;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) answer.append(buffer, n);
  }
  linger reset = {1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  ::close(fd);
  return answer;
}

}  // namespace quorvanta

#endif  // QUORVANTA_BENCH_PORTSPACE_H_
