/*
 * Sends route queries to the kernel over one NetlinkQuery channel and reads the answers message by
 * message through a callback. The test runs in a private network with known loopback addresses: it
 * dumps the local routes, provokes an error, removes an address and dumps again. Using the same
 * channel throughout shows that neither a finished dump nor an error leaves anything behind that
 * spoils the next query.
 */
#include "platform/NetlinkQuery.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "PrivateNetwork.h"

namespace quorvanta {
namespace {

using platform::NetlinkQuery;

// The kernel reads this as one block, the route part directly behind the header, so the order of
// the fields matters.
struct RouteDump {
  nlmsghdr header;
  rtmsg route;
};

RouteDump routeDump() {
  RouteDump message;
  std::memset(&message, 0, sizeof(message));
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = RTM_GETROUTE;
  // The dump flag asks for the whole table; without it the request would be a lookup of a single
  // route.
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.route.rtm_family = AF_INET;
  return message;
}

// The destinations of the local routes in a route dump's messages.
std::set<std::string> localDestinations(NetlinkQuery& channel, std::string* error) {
  std::set<std::string> found;
  RouteDump message = routeDump();
  const bool answered = channel.exchange(
      &message.header,
      [&found](const nlmsghdr& answer) {
        const rtmsg* route = static_cast<const rtmsg*>(NLMSG_DATA(&answer));
        // The type is tested first because only a route message holds an rtmsg; the pointer must
        // not be read for another type.
        if (answer.nlmsg_type != RTM_NEWROUTE || route->rtm_type != RTN_LOCAL) return;
        // Signed, because RTA_NEXT subtracts the padded attribute length and may take it below
        // zero, which RTA_OK then treats as the end.
        int left = static_cast<int>(RTM_PAYLOAD(&answer));
        for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, left);
             attribute = RTA_NEXT(attribute, left)) {
          char text[INET_ADDRSTRLEN] = "";
          if (attribute->rta_type == RTA_DST &&
              ::inet_ntop(AF_INET, RTA_DATA(attribute), text, sizeof(text)) != nullptr) {
            found.insert(text);
          }
        }
      },
      error);
  // A failed exchange may already have delivered some routes; an empty set keeps a partial list
  // from passing as the full one.
  if (!answered) found.clear();
  return found;
}

// A dump's answer comes in many messages and ends at NLMSG_DONE; an error
// answer is handed on; one channel serves query after query.
TEST(NetlinkQuery, DumpsErrorsAndQueriesInTurn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const bool made = runInPrivateNetwork({"192.0.2.7", "192.0.2.8"}, [] {
    NetlinkQuery channel(NETLINK_ROUTE);
    std::string error;
    const std::set<std::string> local = localDestinations(channel, &error);
    EXPECT_EQ("", error);
    for (const char* address : {"127.0.0.1", "192.0.2.7", "192.0.2.8"}) {
      EXPECT_EQ(1u, local.count(address)) << address;
    }

    // Removing an address that is not there: the kernel answers an error.
    LoopbackAddressRemoval removal("192.0.2.9");
    // Asks for an answer on success too. That acknowledgement is also an NLMSG_ERROR message, with
    // code 0, so the code and not the type tells failure from success.
    removal.header.nlmsg_flags |= NLM_F_ACK;
    int answers = 0;
    int code = 0;
    EXPECT_TRUE(channel.exchange(
        &removal.header,
        [&](const nlmsghdr& answer) {
          ++answers;
          if (answer.nlmsg_type == NLMSG_ERROR) {
            code = static_cast<const nlmsgerr*>(NLMSG_DATA(&answer))->error;
          }
        },
        &error))
        << error;
    EXPECT_EQ(1, answers);
    // The kernel reports errors as negated errno values.
    EXPECT_EQ(-EADDRNOTAVAIL, code);

    ASSERT_TRUE(removeLoopbackAddress("192.0.2.8"));
    const std::set<std::string> after = localDestinations(channel, &error);
    EXPECT_EQ("", error);
    EXPECT_EQ(1u, after.count("192.0.2.7"));
    EXPECT_EQ(0u, after.count("192.0.2.8"));
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

}  // namespace
}  // namespace quorvanta
