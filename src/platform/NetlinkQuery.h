#ifndef QUORVANTA_PLATFORM_NETLINKQUERY_H_
#define QUORVANTA_PLATFORM_NETLINKQUERY_H_

#include <linux/netlink.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvanta {
namespace platform {

// Reads one datagram that the kernel sent on a netlink socket into buffer,
// passing over datagrams of other senders and retrying after a signal: its
// size, with *truncated set when it did not fit the buffer; or -1 with
// errno set.
long receiveFromKernel(int handle, std::vector<char>* buffer, bool* truncated);

// A netlink channel to the kernel for one protocol (NETLINK_ROUTE,
// NETLINK_SOCK_DIAG), over which requests are sent and their answers read.
//
// The socket is opened at the first query, with a receive time-out of one
// second (the kernel answers at once, so a query never waits without end),
// and kept for the next. After a failed query it is closed, since a late
// answer may still be on its way, and opened again at the next one.
//
// Threads: one thread at a time; the channel owns its socket.
class NetlinkQuery {
 public:
  // Called with each message of an answer, NLMSG_ERROR included.
  typedef std::function<void(const nlmsghdr& message)> Visitor;

  explicit NetlinkQuery(int protocol);
  ~NetlinkQuery();
  NetlinkQuery(const NetlinkQuery&) = delete;
  NetlinkQuery& operator=(const NetlinkQuery&) = delete;

  // Sends the request (its nlmsg_len bytes), after setting its sequence
  // number, and hands each message of its answer to visit: for a request
  // without NLM_F_DUMP the answer is one message; a dump's ends at
  // NLMSG_DONE (not handed on) or at an NLMSG_ERROR. Datagrams not sent by
  // the kernel, and messages of another sequence number, are passed over.
  // True when the whole answer was read, also when it is an NLMSG_ERROR
  // (the kernel refused the request, or the dump): visit reads its code.
  // False, with error naming the step ("socket", "receive time-out",
  // "request", "answer" or "dump") and the system's error text, when the
  // channel cannot be opened, the send or a receive fails or times out, a
  // datagram or message is truncated, or the NLMSG_DONE that ends a dump
  // carries an error (the dump broke off part way).
  bool exchange(nlmsghdr* request, const Visitor& visit, std::string* error);

 private:
  bool open(std::string* error);
  void close();
  // Reads one datagram into buffer_: its size, or -1 with error set.
  long receive(std::string* error);

  int protocol_;
  int handle_ = -1;
  uint32_t sequence_ = 0;
  std::vector<char> buffer_;
};

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_NETLINKQUERY_H_
