// Runs part of a test in a network namespace of its own, so that it may use
// addresses other than loopback without touching the host's network. Needs
// root (CAP_SYS_ADMIN).
//
//   bool made = runInPrivateNetwork({"192.0.2.7"}, [&] { ... });
//   if (!made) GTEST_SKIP() << "no network namespace";
#ifndef QUORVANTA_TESTS_PRIVATENETWORK_H_
#define QUORVANTA_TESTS_PRIVATENETWORK_H_

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/NetlinkQuery.h"

namespace quorvanta {

namespace privatenet {

inline bool setAddress(int fd, const char* name, unsigned long request, const std::string& dotted) {
  ifreq entry;
  std::memset(&entry, 0, sizeof(entry));
  std::snprintf(entry.ifr_name, IFNAMSIZ, "%s", name);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  if (::inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) != 1) return false;
  std::memcpy(&entry.ifr_addr, &address, sizeof(address));
  return ::ioctl(fd, request, &entry) == 0;
}

// Brings lo up and adds each address to it as an alias (lo:1, lo:2, ...) of
// prefix length 32.
inline bool configureLoopback(const std::vector<std::string>& addresses) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq loopback;
  std::memset(&loopback, 0, sizeof(loopback));
  std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
  bool done = ::ioctl(fd, SIOCGIFFLAGS, &loopback) == 0;
  loopback.ifr_flags |= IFF_UP | IFF_RUNNING;
  done = done && ::ioctl(fd, SIOCSIFFLAGS, &loopback) == 0;
  for (size_t i = 0; done && i < addresses.size(); ++i) {
    const std::string alias = "lo:" + std::to_string(i + 1);
    done = setAddress(fd, alias.c_str(), SIOCSIFADDR, addresses[i]) &&
           setAddress(fd, alias.c_str(), SIOCSIFNETMASK, "255.255.255.255");
  }
  ::close(fd);
  return done;
}

}  // namespace privatenet

// Sends an rtnetlink request that changes the network (the calling thread's
// namespace); true once the kernel has acknowledged it without error.
inline bool changeNetwork(nlmsghdr* request) {
  request->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
  platform::NetlinkQuery channel(NETLINK_ROUTE);
  int code = -1;
  std::string error;
  const bool answered = channel.exchange(
      request,
      [&code](const nlmsghdr& answer) {
        if (answer.nlmsg_type == NLMSG_ERROR) {
          code = static_cast<const nlmsgerr*>(NLMSG_DATA(&answer))->error;
        }
      },
      &error);
  return answered && code == 0;
}

// The rtnetlink request that removes an address of lo (prefix length 32).
struct LoopbackAddressRemoval {
  explicit LoopbackAddressRemoval(const std::string& dotted) {
    std::memset(this, 0, sizeof(*this));
    header.nlmsg_len = sizeof(*this);
    header.nlmsg_type = RTM_DELADDR;
    header.nlmsg_flags = NLM_F_REQUEST;
    address.ifa_family = AF_INET;
    address.ifa_prefixlen = 32;
    address.ifa_index = ::if_nametoindex("lo");
    localHeader.rta_type = IFA_LOCAL;
    localHeader.rta_len = RTA_LENGTH(sizeof(in_addr));
    ::inet_pton(AF_INET, dotted.c_str(), &local);
  }

  nlmsghdr header;
  ifaddrmsg address;
  rtattr localHeader;
  in_addr local;
};

// Removes an address that configureLoopback added, as an operator or a
// fail-over does; sockets on it stay.
inline bool removeLoopbackAddress(const std::string& dotted) {
  LoopbackAddressRemoval message(dotted);
  return changeNetwork(&message.header);
}

// Runs body on a thread of its own that first moves into a new network
// namespace, whose loopback is up and also carries the addresses given. The
// sockets that thread makes and the processes it starts see that network
// alone; the rest of the test process keeps its own. False, body not run,
// when the namespace cannot be made.
inline bool runInPrivateNetwork(const std::vector<std::string>& addresses,
                                const std::function<void()>& body) {
  bool made = false;
  std::thread worker([&] {
    made = ::unshare(CLONE_NEWNET) == 0 && privatenet::configureLoopback(addresses);
    if (made) body();
  });
  worker.join();
  return made;
}

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_PRIVATENETWORK_H_
