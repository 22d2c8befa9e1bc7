#include "platform/AddressLocality.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PrivateNetwork.h"

namespace quorvanta {
namespace {

using platform::AddressLocality;

AddressLocality::Status statusOf(const std::string& dotted) {
  in_addr address;
  EXPECT_EQ(1, ::inet_pton(AF_INET, dotted.c_str(), &address)) << dotted;
  const AddressLocality locality = platform::localityOf(address);
  EXPECT_EQ("", locality.detail) << dotted;
  return locality.status;
}

// Removes the local route of the address from the routing table, as the
// host does for the addresses of an interface taken down.
bool deleteLocalRoute(const std::string& dotted) {
  struct {
    nlmsghdr header;
    rtmsg route;
    rtattr destinationHeader;
    in_addr destination;
  } message;
  std::memset(&message, 0, sizeof(message));
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = RTM_DELROUTE;
  message.route.rtm_family = AF_INET;
  message.route.rtm_dst_len = 32;
  message.route.rtm_table = RT_TABLE_LOCAL;
  message.route.rtm_type = RTN_LOCAL;
  message.route.rtm_scope = RT_SCOPE_NOWHERE;  // any scope
  message.destinationHeader.rta_type = RTA_DST;
  message.destinationHeader.rta_len = RTA_LENGTH(sizeof(in_addr));
  ::inet_pton(AF_INET, dotted.c_str(), &message.destination);
  return changeNetwork(&message.header);
}

// Gives lo the address local with a peer at the other end (a point-to-point
// address: its IFA_ADDRESS is the peer's).
bool addPointToPointAddress(const std::string& local, const std::string& peer) {
  struct {
    nlmsghdr header;
    ifaddrmsg address;
    rtattr localHeader;
    in_addr local;
    rtattr peerHeader;
    in_addr peer;
  } message;
  std::memset(&message, 0, sizeof(message));
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = RTM_NEWADDR;
  message.header.nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
  message.address.ifa_family = AF_INET;
  message.address.ifa_prefixlen = 32;
  message.address.ifa_index = ::if_nametoindex("lo");
  message.localHeader.rta_type = IFA_LOCAL;
  message.localHeader.rta_len = RTA_LENGTH(sizeof(in_addr));
  ::inet_pton(AF_INET, local.c_str(), &message.local);
  message.peerHeader.rta_type = IFA_ADDRESS;
  message.peerHeader.rta_len = RTA_LENGTH(sizeof(in_addr));
  ::inet_pton(AF_INET, peer.c_str(), &message.peer);
  return changeNetwork(&message.header);
}

// In a namespace whose loopback also carries 192.0.2.7.
TEST(AddressLocality, InterfaceAddressesAndLocalRoutesAreThisHosts) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const bool made = runInPrivateNetwork({"192.0.2.7"}, [] {
    const struct {
      const char* address;
      AddressLocality::Status status;
    } cases[] = {
        {"127.0.0.1", AddressLocality::kLocal},
        {"127.8.9.10", AddressLocality::kLocal},  // a local route, on no interface
        {"192.0.2.7", AddressLocality::kLocal},
        {"192.0.2.8", AddressLocality::kRemote},  // no route at all
        {"198.51.100.1", AddressLocality::kRemote},
    };
    for (const auto& c : cases) EXPECT_EQ(c.status, statusOf(c.address)) << c.address;

    // On an interface but no longer in the routing table: still this host's,
    // and of a point-to-point address, only its own end is.
    ASSERT_TRUE(deleteLocalRoute("192.0.2.7"));
    EXPECT_EQ(AddressLocality::kLocal, statusOf("192.0.2.7"));
    ASSERT_TRUE(addPointToPointAddress("192.0.2.20", "192.0.2.21"));
    ASSERT_TRUE(deleteLocalRoute("192.0.2.20"));
    ASSERT_TRUE(deleteLocalRoute("192.0.2.21"));  // lo also delivers the peer's to itself
    EXPECT_EQ(AddressLocality::kLocal, statusOf("192.0.2.20"));
    EXPECT_EQ(AddressLocality::kRemote, statusOf("192.0.2.21"));
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

}  // namespace
}  // namespace quorvanta
