// Runs part of a test in a network namespace of its own, so that it may use
// addresses other than loopback without touching the host's network. Needs
// root (CAP_SYS_ADMIN).
//
//   bool made = runInPrivateNetwork({"192.0.2.7"}, [&] { ... });
//   if (!made) GTEST_SKIP() << "no network namespace";
#ifndef QUORVANTA_TESTS_PRIVATENETWORK_H_
#define QUORVANTA_TESTS_PRIVATENETWORK_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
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

inline bool bringUp(int fd, const char* name) {
  ifreq entry;
  std::memset(&entry, 0, sizeof(entry));
  std::snprintf(entry.ifr_name, IFNAMSIZ, "%s", name);
  bool done = ::ioctl(fd, SIOCGIFFLAGS, &entry) == 0;
  entry.ifr_flags |= IFF_UP | IFF_RUNNING;
  return done && ::ioctl(fd, SIOCSIFFLAGS, &entry) == 0;
}

// Gives the interface (or its alias "name:n") the address and mask.
inline bool configureInterface(const std::string& name, const std::string& dotted,
                               const std::string& mask) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const std::string device = name.substr(0, name.find(':'));
  const bool done = bringUp(fd, device.c_str()) &&
                    (dotted.empty() || (setAddress(fd, name.c_str(), SIOCSIFADDR, dotted) &&
                                        setAddress(fd, name.c_str(), SIOCSIFNETMASK, mask)));
  ::close(fd);
  return done;
}

// Brings lo up and adds each address to it as an alias (lo:1, lo:2, ...) of
// prefix length 32.
inline bool configureLoopback(const std::vector<std::string>& addresses) {
  bool done = configureInterface("lo", "", "");
  for (size_t i = 0; done && i < addresses.size(); ++i) {
    done = configureInterface("lo:" + std::to_string(i + 1), addresses[i], "255.255.255.255");
  }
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

// Another host for a test in a private network: a network namespace of its
// own joined to the caller's by a veth pair, this end kNearAddress/24
// ("qvnear"), the other kAddress/24 ("qvfar"). Make it on the thread that
// runs in the private network; the other namespace, its interfaces and what
// runs there end with the object (processes started there aside).
class RemoteHost {
 public:
  static constexpr const char* kNearAddress = "198.51.100.1";
  static constexpr const char* kAddress = "198.51.100.2";

  RemoteHost() {
    std::thread maker([this] {
      if (::unshare(CLONE_NEWNET) != 0 || !privatenet::configureLoopback({})) return;
      network_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    });
    maker.join();
    made_ = network_ >= 0 && makeLink() &&
            privatenet::configureInterface("qvnear", kNearAddress, "255.255.255.0") &&
            addAddress(kAddress);
  }
  ~RemoteHost() {
    if (network_ >= 0) ::close(network_);
  }
  RemoteHost(const RemoteHost&) = delete;
  RemoteHost& operator=(const RemoteHost&) = delete;

  bool ready() const { return made_; }

  // Runs body on a thread of its own in the other namespace; the sockets it
  // makes and the processes it starts are there.
  void run(const std::function<void()>& body) const {
    std::thread there([this, &body] {
      if (::setns(network_, CLONE_NEWNET) == 0) body();
    });
    there.join();
  }

  // Gives the other end one more address of its network (a fail-over
  // moving an address there).
  bool addAddress(const std::string& dotted) const {
    bool done = false;
    const std::string alias = dotted == kAddress ? "qvfar" : "qvfar:" + std::to_string(++aliases_);
    run([&] { done = privatenet::configureInterface(alias, dotted, "255.255.255.0"); });
    return done;
  }

 private:
  // Appends an attribute to the message; nested ones are closed by endNest.
  static rtattr* addAttribute(nlmsghdr* message, unsigned short type, const void* data,
                              size_t size) {
    rtattr* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(message) +
                                                  NLMSG_ALIGN(message->nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    if (size > 0) std::memcpy(RTA_DATA(attribute), data, size);
    message->nlmsg_len = NLMSG_ALIGN(message->nlmsg_len) + RTA_ALIGN(attribute->rta_len);
    return attribute;
  }
  static void endNest(nlmsghdr* message, rtattr* nest) {
    nest->rta_len = static_cast<unsigned short>(reinterpret_cast<char*>(message) +
                                                message->nlmsg_len - reinterpret_cast<char*>(nest));
  }

  // The veth pair, its far end moved into the other namespace.
  bool makeLink() const {
    struct {
      nlmsghdr header;
      ifinfomsg link;
      char attributes[512];
    } request;
    std::memset(&request, 0, sizeof(request));
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    request.header.nlmsg_type = RTM_NEWLINK;
    request.header.nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
    nlmsghdr* message = &request.header;
    addAttribute(message, IFLA_IFNAME, "qvnear", sizeof("qvnear"));
    rtattr* info = addAttribute(message, IFLA_LINKINFO, nullptr, 0);
    addAttribute(message, IFLA_INFO_KIND, "veth", sizeof("veth"));
    rtattr* data = addAttribute(message, IFLA_INFO_DATA, nullptr, 0);
    const ifinfomsg peerLink = {};
    rtattr* peer = addAttribute(message, VETH_INFO_PEER, &peerLink, sizeof(peerLink));
    addAttribute(message, IFLA_IFNAME, "qvfar", sizeof("qvfar"));
    const uint32_t network = static_cast<uint32_t>(network_);
    addAttribute(message, IFLA_NET_NS_FD, &network, sizeof(network));
    endNest(message, peer);
    endNest(message, data);
    endNest(message, info);
    return changeNetwork(message);
  }

  int network_ = -1;
  bool made_ = false;
  mutable int aliases_ = 0;
};

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_PRIVATENETWORK_H_
