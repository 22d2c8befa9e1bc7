// The IPv4 TCP table from procfs: a fixture of every state, and the rows of
// connections the test opens.
#include "platform/TcpTable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "LoopbackClient.h"
#include "platform/ProcFs.h"
#include "TempDir.h"

namespace quorvanta {
namespace platform {
namespace {

TEST(TcpTableTest, KernelStatesMapToTableStates) {
  TempDir proc;
  std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n";
  // Kernel states 01..0C, then one the table has no number for.
  const int expected[] = {kTcpStateEstablished, kTcpStateSynSent,   kTcpStateSynReceived,
                          kTcpStateFinWait1,    kTcpStateFinWait2,  kTcpStateTimeWait,
                          kTcpStateClosed,      kTcpStateCloseWait, kTcpStateLastAck,
                          kTcpStateListen,      kTcpStateClosing,   kTcpStateSynReceived,
                          0};
  for (int state = 1; state <= 13; ++state) {
    char line[200];
    snprintf(line, sizeof(line),
             "%4d: 0100007F:1F90 0200007F:%04X %02X 00000000:00000000 00:00000000 00000000     0"
             "        0 1234 1 0000000000000000 100 0 0 10 0\n",
             state - 1, 40000 + state, state);
    table += line;
  }
  table += "garbage line\n  99: 0100007F";  // cut short: not a row
  proc.write("net/tcp", table);
  setProcRoot(proc.path());
  std::vector<TcpRow> rows;
  bool read = getTcpTable(&rows);
  setProcRoot("");
  ASSERT_TRUE(read);
  ASSERT_EQ(13u, rows.size());
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(expected[i], rows[i].state) << i;
    EXPECT_EQ(8080, rows[i].localPort);
    EXPECT_EQ(40001 + i, rows[i].remotePort);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), rows[i].localAddress);
    EXPECT_EQ(htonl(0x7F000002), rows[i].remoteAddress);
  }

  setProcRoot(proc.file("missing"));
  EXPECT_FALSE(getTcpTable(&rows));
  setProcRoot("");
}

// A socket listed twice, as a read of the live table can list it while other
// sockets come and go, counts once; sockets that share their ends do not
// (listeners sharing a port, each with its inode).
TEST(TcpTableTest, ASocketListedAgainCountsOnce) {
  const std::string header =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n";
  auto line = [](const char* ends, const char* state, int inode) {
    return std::string("   0: ") + ends + " " + state +
           " 00000000:00000000 00:00000000 00000000     0        0 " + std::to_string(inode) +
           " 1 0000000000000000 100 0 0 10 0\n";
  };
  const std::string established = line("0100007F:1F90 0100007F:A000", "01", 501);
  const std::string waiting = line("0100007F:1F90 0100007F:A001", "06", 0);
  TempDir proc;
  proc.write("net/tcp", header + line("0100007F:1F90 00000000:0000", "0A", 500) +
                            line("0100007F:1F90 00000000:0000", "0A", 502) + established +
                            waiting + established + waiting);
  setProcRoot(proc.path());
  std::vector<TcpRow> rows;
  ASSERT_TRUE(getTcpTable(&rows));
  setProcRoot("");
  ASSERT_EQ(4u, rows.size());
  EXPECT_EQ(kTcpStateListen, rows[0].state);
  EXPECT_EQ(kTcpStateListen, rows[1].state);
  EXPECT_EQ(kTcpStateEstablished, rows[2].state);
  EXPECT_EQ(kTcpStateTimeWait, rows[3].state);
}

TEST(TcpTableTest, ConnectionsOpenedHere) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(0);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, listen(listener, 8));
  socklen_t length = sizeof(address);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const uint16_t port = ntohs(address.sin_port);
  // The clients' own ports: another process may connect to this listener
  // too, and only the connections opened here are counted.
  std::vector<int> clients;
  std::vector<uint16_t> clientPorts;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(connectRaw(port));
    ASSERT_GE(clients.back(), 0);
    length = sizeof(address);
    getsockname(clients.back(), reinterpret_cast<sockaddr*>(&address), &length);
    clientPorts.push_back(ntohs(address.sin_port));
  }
  auto isClient = [&](uint16_t p) {
    return std::find(clientPorts.begin(), clientPorts.end(), p) != clientPorts.end();
  };

  std::vector<TcpRow> rows;
  ASSERT_TRUE(getTcpTable(&rows));
  auto count = [&](int state, bool local) {
    return std::count_if(rows.begin(), rows.end(), [&](const TcpRow& row) {
      if (row.state != state) return false;
      if (state == kTcpStateListen) return row.localPort == port;
      return local ? row.localPort == port && isClient(row.remotePort)
                   : row.remotePort == port && isClient(row.localPort);
    });
  };
  EXPECT_EQ(1, count(kTcpStateListen, true));
  EXPECT_EQ(2, count(kTcpStateEstablished, true));   // the accepted ends
  EXPECT_EQ(2, count(kTcpStateEstablished, false));  // the clients
  for (int fd : clients) close(fd);
  close(listener);
}

}  // namespace
}  // namespace platform
}  // namespace quorvanta
