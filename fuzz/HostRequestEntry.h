// The test host's request reader and answerer, fed through a socket pair:
// the input, its file names confined as for the request road
// (MetricRequestEntry.h), is what a client sends before it closes its
// direction. The request read must be what was sent up to the first line
// feed, at most one read's worth; the answer that comes back must be the
// answerer's, whole. Log metrics reach their groups here, one per request
// text, as in the host.
#ifndef QUORVANTA_FUZZ_HOSTREQUESTENTRY_H_
#define QUORVANTA_FUZZ_HOSTREQUESTENTRY_H_

#include <thread>

#include "FramedRequestEntry.h"
#include "MetricRequestEntry.h"

namespace qvfuzz {

// Everything the peer sends until it closes, waiting for it.
inline std::string readToEnd(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

inline int fuzzHostRequest(const uint8_t* data, size_t size) {
  MetricEngine& engine = MetricEngine::instance();
  // A host of its own for each input: log groups kept from earlier inputs
  // would fill the host's table and make runs depend on their order.
  quorvanta::RequestAnswerer answerer(quorvanta::StatsManager::getInstance());
  LoggingEverything logging;
  const std::string input = confinePaths(asText(data, size), engine.root());
  int fds[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socket pair");
  const std::string sent = input.substr(
      0, sendAndClose(fds[0], reinterpret_cast<const uint8_t*>(input.data()), input.size()));
  {
    quorvanta::Socket connection(fds[1], nullptr);  // owns fds[1]
    std::string request;
    if (quorvanta::readHostRequest(connection, request)) {
      const std::string line = sent.substr(0, sent.find('\n'));
      check(request.size() <= static_cast<size_t>(quorvanta::kMaxHostRequest) &&
                line.compare(0, request.size(), request) == 0 &&
                request.find('\n') == std::string::npos,
            "the request is what was sent, up to its line feed");
      const std::string answer = answerer.answer(request);
      std::string received;
      std::thread client([&] { received = readToEnd(fds[0]); });
      int32_t written = 0;
      connection.write(answer.data(), static_cast<int32_t>(answer.size()), &written, 0, 0);
      ::shutdown(fds[1], SHUT_WR);
      client.join();
      check(received == answer, "the answer comes back whole");
    }
  }
  ::close(fds[0]);
  return 0;
}

}  // namespace qvfuzz

#endif  // QUORVANTA_FUZZ_HOSTREQUESTENTRY_H_
