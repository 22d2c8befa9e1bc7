// Helpers for tests of who may use the channels of the manager and the test
// host: clients from given addresses, the manager's configuration, and a
// server held stopped while the network changes under it.
#ifndef QUORVANTA_TESTS_PEERCHANNELS_H_
#define QUORVANTA_TESTS_PEERCHANNELS_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "ManagerProcess.h"
#include "WaitUntil.h"
#include "agent_manager/ValueElementEncoderDecoder.h"

namespace qvtest {

inline sockaddr_in ipv4Address(const std::string& dotted, int port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, dotted.c_str(), &address.sin_addr);
  return address;
}

// A client connected to to:port, bound to the source address first unless
// it is empty; -1 on failure.
inline int connectBetween(const std::string& source, const std::string& to, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in from = ipv4Address(source, 0);
  const sockaddr_in server = ipv4Address(to, port);
  if (fd < 0 ||
      (!source.empty() &&
       ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof(from)) != 0) ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the request, closes the sending side unless keepOpen, and reads the
// answer until the server closes (20 s at most).
inline std::string exchangeBetween(const std::string& source, const std::string& to, int port,
                                   const std::string& request, bool keepOpen = false) {
  int fd = connectBetween(source, to, port);
  if (fd < 0) return "";
  timeval limit = {20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  if (!keepOpen) ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) answer.append(buffer, n);
  ::close(fd);
  return answer;
}

// How often part occurs in text.
inline size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A configuration of the manager listening on all addresses of the
// namespace, with a marker; values in Base64 for the wire.
inline std::string managerDocument(int port, const std::string& dir, const std::string& marker,
                                   bool encoded, const std::string& servers) {
  auto value = [encoded](const std::string& text) {
    return encoded ? quorvanta::ValueElementEncoderDecoder::base64Encode(text) : text;
  };
  std::string text = "<?xml version=\"1.0\" ?><quorvanta_agentd_config><GeneralProperties>";
  const Properties properties = {{"ManagerIp", "0.0.0.0"},
                                 {"ManagerPort", std::to_string(port)},
                                 {"ManagerLogFile", dir + "/manager.log"},
                                 {"ManagerDebugLevel", "5"},
                                 {"Server", servers},
                                 {"Marker", marker}};
  for (const auto& property : properties) {
    text += "<prop><key>" + property.first + "</key><value>" + value(property.second) +
            "</value></prop>";
  }
  return text + "</GeneralProperties></quorvanta_agentd_config>";
}

// Stops a process until proceed() or the end of the scope.
class StoppedProcess {
 public:
  explicit StoppedProcess(pid_t pid) : pid_(pid), stopped_(::kill(pid, SIGSTOP) == 0) {}
  ~StoppedProcess() { proceed(); }

  // True once the process is stopped (its state in /proc reads T).
  bool waitStopped() const {
    return stopped_ && waitUntil([this] {
             const std::string stat = readFile("/proc/" + std::to_string(pid_) + "/stat");
             const std::string::size_type name = stat.rfind(')');
             return name != std::string::npos && stat.compare(name, 3, ") T") == 0;
           });
  }

  void proceed() {
    if (stopped_) ::kill(pid_, SIGCONT);
    stopped_ = false;
  }

 private:
  pid_t pid_;
  bool stopped_;
};

}  // namespace qvtest

#endif  // QUORVANTA_TESTS_PEERCHANNELS_H_
