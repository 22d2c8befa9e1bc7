#include "lib/LdapClient.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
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

// Two bytes of tag and length before the value (values under 128 bytes).
std::string ber(char tag, const std::string& value) {
  return std::string(1, tag) + static_cast<char>(value.size()) + value;
}

// What a directory server answers to the root-entry search (message 1): the
// entry with its two naming contexts, then the end of the search.
std::string rootEntryAnswer() {
  const std::string message = ber(0x02, "\x01");
  const std::string contexts = ber(0x04, "dc=quorvanta,dc=test") + ber(0x04, "o=second");
  const std::string attribute = ber(0x30, ber(0x04, "namingContexts") + ber(0x31, contexts));
  const std::string entry = ber(0x64, ber(0x04, "") + ber(0x30, attribute));
  const std::string done = ber(0x65, ber(0x0a, std::string(1, '\0')) + ber(0x04, "") + ber(0x04, ""));
  return ber(0x30, message + entry) + ber(0x30, message + done);
}

class LdapClientTest : public testing::LoggedTest {};

// Against slapd where scripts/install-deps could install it; without it, a
// responder that answers the root-entry search as slapd does stands in.
TEST_F(LdapClientTest, ReadsTheNamingContextsOfADirectoryServer) {
  std::unique_ptr<Slapd> slapd;
  std::unique_ptr<LoopbackResponder> standIn;
  int port = 0;
  if (::access(kSlapd, X_OK) == 0) {
    slapd.reset(new Slapd());
    ASSERT_NE(0, slapd->port()) << slapd->output();
    port = slapd->port();
  } else {
    std::cout << "[ NOTE     ] " << kSlapd
              << " is not installed (scripts/install-deps installs it): a stand-in "
                 "responder answers the root-entry search\n";
    RecordProperty("directory_server", "stand-in responder");
    standIn.reset(new LoopbackResponder(
        LoopbackResponder::replying(rootEntryAnswer(), "", LoopbackResponder::Ending::kWaitForPeer)));
    port = standIn->port();
  }

  LdapClient client;
  ASSERT_TRUE(client.queryNamingContexts("127.0.0.1", port)) << log_.all();
  EXPECT_EQ((std::vector<std::string>{"dc=quorvanta,dc=test", "o=second"}), client.getValues());
}

// A second query of one client first closes the connection of the one
// before: the responder serves one connection at a time, so a connection left
// open would hold the second query until its time limit.
TEST_F(LdapClientTest, ASecondQueryEndsTheConnectionOfTheFirst) {
  LoopbackResponder server(
      LoopbackResponder::replying(rootEntryAnswer(), "", LoopbackResponder::Ending::kWaitForPeer));
  LdapClient client;
  for (int query = 0; query < 2; ++query) {
    ASSERT_TRUE(client.queryNamingContexts("127.0.0.1", server.port())) << query << log_.all();
    EXPECT_EQ((std::vector<std::string>{"dc=quorvanta,dc=test", "o=second"}), client.getValues());
  }
  EXPECT_NE("<none>", server.received(0));  // ended by the client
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
