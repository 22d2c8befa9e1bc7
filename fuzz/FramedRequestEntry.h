// The request reader of the framed protocol, fed through a socket pair: the
// input is what a peer sends before it closes its direction. The first byte
// picks the receive form (the listener's, the text form, the raw line);
// the rest is the peer's bytes. A request that was read is answered, and the
// answer read back from the peer's end is checked for its form.
#ifndef QUORVANTA_FUZZ_FRAMEDREQUESTENTRY_H_
#define QUORVANTA_FUZZ_FRAMEDREQUESTENTRY_H_

#include <sys/socket.h>
#include <unistd.h>

#include "../tests/LoopbackClient.h"
#include "FuzzSupport.h"
#include "agent_manager/TcpSenderReceiver.h"
#include "quorvanta/Socket.h"

namespace qvfuzz {

// Sends what fits into the socket's buffer without waiting; the rest of a
// very long input is dropped, as if the peer had closed there.
inline size_t sendAndClose(int fd, const uint8_t* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  return sent;
}

inline std::string readAll(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

inline void checkAnswer(const std::string& wire, const std::string& answer, bool framed) {
  const std::string expected = framed ? quorvanta::framedAnswer(answer) : answer + '\0';
  check(wire == expected, "the answer goes back in the form of the request");
}

// A frame's message is its whole declared payload; a line's is a prefix of
// what was sent, at most 2048 bytes. Both end with the added zero byte.
inline void checkRequest(const std::string& peer, const std::vector<char>& request, bool framed) {
  check(!request.empty() && request.back() == '\0', "a message ends with the added zero byte");
  const std::string message(request.begin(), request.end() - 1);
  if (framed) {
    check(peer.size() >= 13 && peer.compare(0, 4, "QVRP") == 0, "a frame begins with its header");
    uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(peer[5 + i]);
    check(length == message.size() && peer.compare(13, length, message) == 0,
          "a frame's message is its declared payload");
  } else {
    check(message.size() <= 2048 && peer.compare(0, message.size(), message) == 0,
          "a line is a prefix of what was sent");
  }
}

inline int fuzzFramedRequest(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  LoggingEverything logging;
  const int form = data[0] % 3;
  int fds[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socket pair");
  const std::string peer = asText(data + 1, sendAndClose(fds[0], data + 1, size - 1));
  {
    quorvanta::Socket connection(fds[1], nullptr);  // owns fds[1]
    connection.setTimeouts(2, 0);
    quorvanta::TcpSenderReceiver receiver;
    bool ok = false;
    if (form == 0) {
      std::vector<char> request;
      ok = receiver.receive(&connection, request);
      if (ok) checkRequest(peer, request, receiver.isFramed());
    } else if (form == 1) {
      std::string text;
      ok = receiver.receiveString(&connection, text);
    } else {
      std::string text;
      ok = receiver.receiveRaw(&connection, text);
      if (ok) {
        check(text.size() <= 2048 && peer.compare(0, text.size(), text) == 0,
              "a raw line is a prefix of what was sent");
      }
    }
    if (ok) {
      const std::string answer = "FAILURE! Unable to create processor for the given request";
      bool framed = receiver.isFramed();
      check(framed ? receiver.sendFramedMessage(&connection, answer)
                   : receiver.sendMessage(&connection, answer),
            "the answer is written");
      checkAnswer(readAll(fds[0]), answer, framed);
    }
  }
  ::close(fds[0]);
  return 0;
}

}  // namespace qvfuzz

#endif  // QUORVANTA_FUZZ_FRAMEDREQUESTENTRY_H_
