#include "lib/LdapClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoopbackResponder.h"
#include "ManagerProcess.h"
#include "RecordingLogger.h"
#include "SocketTestSupport.h"
#include "TempDir.h"

namespace quorvanta {
namespace {

using testing::LoopbackResponder;

const char kSlapd[] = "/usr/sbin/slapd";

// A real directory server on loopback: slapd in the foreground with a
// temporary configuration of two naming contexts, each an LDIF database.
class Slapd {
 public:
  Slapd() {
    dir_.write("a/.keep", "");
    dir_.write("b/.keep", "");
    dir_.write("slapd.conf",
               "include /etc/ldap/schema/core.schema\n"
               "pidfile " +
                   dir_.file("slapd.pid") +
                   "\n"
                   "database ldif\nsuffix \"dc=quorvanta,dc=test\"\ndirectory " +
                   dir_.file("a") +
                   "\n"
                   "database ldif\nsuffix \"o=second\"\ndirectory " +
                   dir_.file("b") + "\n");
    // The port is free a moment before slapd binds it; try again on a clash.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) start();
  }

  int port() const { return port_; }
  std::string output() const { return process_ ? process_->err() : ""; }

 private:
  void start() {
    int port = qvtest::freeLoopbackPort();
    process_.reset(new qvtest::ChildProcess(
        {kSlapd, "-d", "0", "-h", "ldap://127.0.0.1:" + std::to_string(port) + "/", "-f",
         dir_.file("slapd.conf")},
        {}, dir_.path()));
    bool listening = qvtest::waitUntil(
        [&] {
          int fd = testing::connectRaw(port);
          if (fd >= 0) ::close(fd);
          return fd >= 0 || process_->wait(0) != -1;
        },
        20000);
    if (listening && process_->wait(0) == -1) port_ = port;
  }

  TempDir dir_;
  std::unique_ptr<qvtest::ChildProcess> process_;
  int port_ = 0;
};

class LdapClientTest : public testing::LoggedTest {};

TEST_F(LdapClientTest, ReadsTheNamingContextsOfARealDirectoryServer) {
  ASSERT_EQ(0, ::access(kSlapd, X_OK)) << "slapd is installed by scripts/install-deps";
  Slapd slapd;
  ASSERT_NE(0, slapd.port()) << slapd.output();

  LdapClient client;
  ASSERT_TRUE(client.queryNamingContexts("127.0.0.1", slapd.port())) << log_.all();
  EXPECT_EQ((std::vector<std::string>{"dc=quorvanta,dc=test", "o=second"}), client.getValues());
}

// Each failure logs its own line and leaves the client to release what it got.
TEST_F(LdapClientTest, FailuresAreLoggedAndAnsweredFalse) {
  // A search result with no entry: SearchResultDone, success, for message 1.
  const std::string doneOnly("\x30\x0c\x02\x01\x01\x65\x07\x0a\x01\x00\x04\x00\x04\x00", 14);
  LoopbackResponder empty(
      LoopbackResponder::replying(doneOnly, "", LoopbackResponder::Ending::kWaitForPeer));
  LoopbackResponder silent(LoopbackResponder::silent());
  LoopbackResponder closing(LoopbackResponder::closing());
  struct Case {
    const char* server;
    int port;
    std::string line;
  } cases[] = {
      {"nothing listens", testing::unusedPort(),
       "LDAP - serching failed [127.0.0.1] [Can't contact LDAP server]"},
      {"closes at once", closing.port(),
       "LDAP - serching failed [127.0.0.1] [Can't contact LDAP server]"},
      {"never answers", silent.port(), "LDAP - serching failed [127.0.0.1] [Timed out]"},
      {"answers no entry", empty.port(), "LDAP - empty sort result. [127.0.0.1] [Success]"},
  };
  for (const Case& c : cases) {
    log_.clear();
    {
      LdapClient client;
      EXPECT_FALSE(client.queryNamingContexts("127.0.0.1", c.port)) << c.server;
      EXPECT_TRUE(client.getValues().empty()) << c.server;
    }
    EXPECT_TRUE(log_.has("DEBUG", c.line)) << c.server << "\n" << log_.all();
  }
}

}  // namespace
}  // namespace quorvanta
