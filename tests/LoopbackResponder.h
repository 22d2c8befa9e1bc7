// A scripted TCP server on 127.0.0.1 for the tests of clients: service
// greetings, web pages, delegates. It serves one connection after another
// on a thread of its own and records what each connection received.
#ifndef QUORVANTA_TESTS_LOOPBACKRESPONDER_H_
#define QUORVANTA_TESTS_LOOPBACKRESPONDER_H_

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackClient.h"

namespace quorvanta {
namespace testing {

class LoopbackResponder {
 public:
  // What the server does when one connection has had its greeting and reply.
  enum class Ending {
    kWaitForPeer,  // read (and record) until the client closes
    kClose,        // close at once
    kReset,        // end sending, then close at once with a reset (SO_LINGER 0):
                   // the client's next write fails with EPIPE
  };

  struct Script {
    std::string greeting;    // sent at once in one write; "" sends nothing
    std::string reply;       // sent in one write once the trigger came
    std::string replyAfter;  // the trigger: received bytes that hold it; with both
                             // empty the server neither waits nor replies
    std::vector<std::string> later;  // after the reply, each in a write of its own
    int pauseMillis = 0;             // before each of those writes
    Ending ending = Ending::kWaitForPeer;
  };

  static Script greeting(const std::string& text, Ending ending = Ending::kWaitForPeer) {
    Script script;
    script.greeting = text;
    script.ending = ending;
    return script;
  }
  static Script replying(const std::string& reply, const std::string& after,
                         Ending ending = Ending::kClose) {
    Script script;
    script.reply = reply;
    script.replyAfter = after;
    script.ending = ending;
    return script;
  }
  // Accepts and never sends anything.
  static Script silent() { return Script(); }
  // Closes each connection as soon as it is accepted.
  static Script closing() { return greeting("", Ending::kClose); }

  explicit LoopbackResponder(const Script& script)
      : script_(script),
        listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
        wake_(::eventfd(0, EFD_CLOEXEC)) {
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof(address);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 128);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackResponder() {
    uint64_t one = 1;
    (void)::write(wake_, &one, sizeof(one));
    thread_.join();
    ::close(listener_);
    ::close(wake_);
  }

  LoopbackResponder(const LoopbackResponder&) = delete;
  LoopbackResponder& operator=(const LoopbackResponder&) = delete;

  int port() const { return port_; }

  // What connection number index (from 0) received, once the server is done
  // with it; "<none>" when it has not ended within ten seconds.
  std::string received(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ended_.wait_for(lock, std::chrono::seconds(10),
                         [&] { return finished_.size() > index; })) {
      return "<none>";
    }
    return finished_[index];
  }

  size_t connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_.size();
  }

 private:
  // Waits for the descriptor to become readable; false when told to stop.
  bool waitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return (fds[1].revents & POLLIN) == 0;
  }

  void serve() {
    while (waitReadable(listener_)) {
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string bytes = converse(connection);
      std::lock_guard<std::mutex> lock(mutex_);
      finished_.push_back(bytes);
      ended_.notify_all();
    }
  }

  // One connection by the script; returns what it received.
  std::string converse(int connection) {
    std::string bytes;
    bool open = sendAll(connection, script_.greeting);
    if (open && (!script_.reply.empty() || !script_.replyAfter.empty())) {
      while (open && (bytes.empty() || bytes.find(script_.replyAfter) == std::string::npos)) {
        open = receive(connection, bytes);
      }
      if (open) open = sendAll(connection, script_.reply);
      for (size_t k = 0; open && k < script_.later.size(); ++k) {
        open = pause(script_.pauseMillis) && sendAll(connection, script_.later[k]);
      }
    }
    if (script_.ending == Ending::kWaitForPeer) {
      while (open) open = receive(connection, bytes);
    } else if (script_.ending == Ending::kReset) {
      ::shutdown(connection, SHUT_WR);
      linger abort = {1, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    }
    ::close(connection);
    return bytes;
  }

  // Waits the time; false when told to stop meanwhile.
  bool pause(int millis) {
    pollfd wake = {wake_, POLLIN, 0};
    return ::poll(&wake, 1, millis) == 0;
  }

  bool sendAll(int connection, const std::string& text) {
    if (text.empty()) return true;
    return ::send(connection, text.data(), text.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(text.size());
  }

  // One receive appended to bytes; false when the peer closed or on stop.
  bool receive(int connection, std::string& bytes) {
    if (!waitReadable(connection)) return false;
    char buffer[65536];
    ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    bytes.append(buffer, static_cast<size_t>(n));
    return true;
  }

  const Script script_;
  int listener_;
  int wake_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<std::string> finished_;
  std::thread thread_;
};

}  // namespace testing
}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_LOOPBACKRESPONDER_H_
