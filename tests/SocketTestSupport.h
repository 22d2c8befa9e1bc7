// Shared pieces of the socket tests: a recording logger installed per test,
// and loopback endpoints driven with plain system calls from the test side.
#ifndef QUORVANTA_TESTS_SOCKETTESTSUPPORT_H_
#define QUORVANTA_TESTS_SOCKETTESTSUPPORT_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "LoopbackClient.h"
#include "RecordingLogger.h"
#include "lib/ConfiguratorObjAccess.h"
#include "quorvanta/Socket.h"

namespace quorvanta {
namespace testing {

// Installs a RecordingLogger for each test.
class LoggedTest : public ::testing::Test {
 protected:
  RecordingLogger log_;
  ScopedLogger installed_{&log_};
};

inline bool isOpenDescriptor(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

inline bool isCloseOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

inline bool isNonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

using ::quorvanta::connectRaw;

inline void sendRaw(int fd, const std::string& bytes) {
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(fd, bytes.data(), bytes.size(), 0));
}

// A port on 127.0.0.1 where nothing listens: bound, never listening, by a
// socket held for the life of the process, so a connect to it is refused and
// no other socket (of any process) is given the port meanwhile.
inline int unusedPort() {
  static const int port = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }();
  return port;
}

// Loads the process-wide configuration from a file holding the given
// GeneralProperties entries ("<prop>...</prop>"); removed at the end of the scope.
class ScopedConfiguration {
 public:
  explicit ScopedConfiguration(const std::string& entries = "") {
    ConfiguratorObjAccess::deleteInstance();
    std::string path = dir_.file("agent.xml");
    writeFile(
        path,
        "<quorvanta_agentd_config><GeneralProperties>"
        "<prop><key>ManagerPort</key><value>8044</value></prop>" +
            entries + "</GeneralProperties></quorvanta_agentd_config>\n");
    ConfiguratorObjAccess::getInstance()->initialize(path);
  }
  ~ScopedConfiguration() { ConfiguratorObjAccess::deleteInstance(); }

  static std::string entry(const std::string& key, const std::string& value) {
    return "<prop><key>" + key + "</key><value>" + value + "</value></prop>";
  }

 private:
  TempDir dir_;
};

// A Socket listening on 127.0.0.1 at a port of the system's choice.
class LoopbackServerTest : public LoggedTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, server_.create());
    ASSERT_EQ(0, server_.listen(0, "127.0.0.1"));
    port_ = server_.getLocalPort();
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    for (int fd : clients_) ::close(fd);
  }

  // Connects a raw client and accepts it; the client's descriptor is closed at the end.
  std::unique_ptr<Socket> acceptClient(int* clientFd) {
    int fd = connectRaw(port_);
    EXPECT_GE(fd, 0);
    clients_.push_back(fd);
    if (clientFd != nullptr) *clientFd = fd;
    EXPECT_EQ(0, server_.accept());
    return server_.createAcceptedSocket();
  }

  // Closes a client early (it is not closed again at the end).
  void closeClient(int fd) {
    for (int& open : clients_) {
      if (open == fd) open = -1;
    }
    ::close(fd);
  }

  Socket server_;
  int port_ = 0;
  std::vector<int> clients_;
};

}  // namespace testing
}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_SOCKETTESTSUPPORT_H_
