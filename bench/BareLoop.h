// The reference server of the channel benchmarks: accepts, reads once, writes
// the given answer and closes, nothing more.
#ifndef QUORVANTA_BENCH_BARELOOP_H_
#define QUORVANTA_BENCH_BARELOOP_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "../tests/LoopbackClient.h"

namespace quorvanta {

class BareLoop {
 public:
  BareLoop() { handle_ = listenRaw(128, &port_); }
  ~BareLoop() { ::close(handle_); }
  BareLoop(const BareLoop&) = delete;
  BareLoop& operator=(const BareLoop&) = delete;

  int port() const { return port_; }

  // Serves count connections on a thread of its own.
  std::thread serve(int count, const std::string& answer) {
    return std::thread([this, count, answer] {
      char buffer[4096];
      for (int i = 0; i < count; ++i) {
        int connection = ::accept(handle_, nullptr, nullptr);
        if (connection < 0) continue;
        (void)::recv(connection, buffer, sizeof(buffer), 0);
        (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(connection);
      }
    });
  }

 private:
  int handle_;
  int port_ = -1;
};

}  // namespace quorvanta

#endif  // QUORVANTA_BENCH_BARELOOP_H_
