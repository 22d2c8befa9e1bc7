/*
 * Carries one request at a time to the kernel over a netlink socket and walks the messages of its
 * answer. An exchange opens the socket if need be, stamps the request with the next sequence
 * number, sends it, then reads datagrams into one reused buffer until the answer ends. The
 * messages handed to the visitor lie in that buffer, so the next datagram overwrites them. A
 * failure closes the socket, and the next exchange starts on a fresh one.
 */
#include "platform/NetlinkQuery.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvanta {
namespace platform {

namespace {

// Room for any datagram the kernel sends a reader with a buffer this large.
const size_t kBufferSize = 32768;

std::string failure(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

bool sendToKernel(int channel, const nlmsghdr& request, std::string* error) {
  sockaddr_nl kernel;
  // A port id left at zero addresses the kernel itself rather than another process.
  std::memset(&kernel, 0, sizeof(kernel));
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    // Sends nlmsg_len bytes from the header on, so the payload must follow the header in memory.
    sent = ::sendto(channel, &request, request.nlmsg_len, 0,
                    reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel));
  } while (sent < 0 && errno == EINTR);
  if (sent == static_cast<ssize_t>(request.nlmsg_len)) return true;
  *error = sent < 0 ? failure("request", errno) : "request: sent in part";
  return false;
}

// The error a dump ends with, carried in its NLMSG_DONE: 0 for none.
int dumpError(const nlmsghdr& done) {
  // A closing message too short to hold a code counts as success. The kernel sends the code as a
  // negated errno: -4 comes back as 4.
  if (done.nlmsg_len < NLMSG_LENGTH(sizeof(int))) return 0;
  int code;
  std::memcpy(&code, NLMSG_DATA(&done), sizeof(code));
  return code < 0 ? -code : 0;
}

}  // namespace

NetlinkQuery::NetlinkQuery(int protocol) : protocol_(protocol) {}

NetlinkQuery::~NetlinkQuery() { close(); }

bool NetlinkQuery::open(std::string* error) {
  if (handle_ >= 0) return true;
  handle_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, protocol_);
  if (handle_ < 0) {
    *error = failure("socket", errno);
    return false;
  }
  const timeval limit = {1, 0};
  if (::setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) {
    *error = failure("receive time-out", errno);
    // Resets handle_ too: otherwise the next open would return early and use a socket without a
    // time-out.
    close();
    return false;
  }
  buffer_.resize(kBufferSize);
  return true;
}

void NetlinkQuery::close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

long receiveFromKernel(int handle, std::vector<char>* buffer, bool* truncated) {
  for (;;) {
    sockaddr_nl sender;
    std::memset(&sender, 0, sizeof(sender));
    // The room offered is the vector's size, not its capacity, so the buffer must be resized
    // before the call.
    iovec part = {buffer->data(), buffer->size()};
    msghdr header;
    std::memset(&header, 0, sizeof(header));
    header.msg_name = &sender;
    header.msg_namelen = sizeof(sender);
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    const ssize_t received = ::recvmsg(handle, &header, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received < 0) return -1;
    if (sender.nl_pid != 0) continue;  // not from the kernel
    *truncated = (header.msg_flags & MSG_TRUNC) != 0;
    return static_cast<long>(received);
  }
}

long NetlinkQuery::receive(std::string* error) {
  bool truncated = false;
  const long received = receiveFromKernel(handle_, &buffer_, &truncated);
  if (received < 0) {
    *error =
        errno == EAGAIN || errno == EWOULDBLOCK ? "answer: timed out" : failure("answer", errno);
    return -1;
  }
  if (truncated) {
    *error = "answer: truncated";
    return -1;
  }
  return received;
}

bool NetlinkQuery::exchange(nlmsghdr* request, const Visitor& visit, std::string* error) {
  if (!open(error)) return false;
  request->nlmsg_seq = ++sequence_;
  // NLM_F_DUMP is made of two bits, so the whole mask is compared; one bit alone does not make a
  // dump.
  const bool dump = (request->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
  bool ended = false;
  bool ok = sendToKernel(handle_, *request, error);
  while (ok && !ended) {
    const long size = receive(error);
    ok = size >= 0;
    long left = size;
    // NLMSG_NEXT lowers left by the message's padded length: one of 18 bytes takes 20, so left may
    // end at -2 and has to be signed. Once it is used up without an end, the outer loop reads
    // another datagram.
    for (const nlmsghdr* message = reinterpret_cast<const nlmsghdr*>(buffer_.data());
         ok && !ended && left > 0; message = NLMSG_NEXT(message, left)) {
      if (!NLMSG_OK(message, left) ||
          (message->nlmsg_type == NLMSG_ERROR &&
           message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))) {
        *error = "answer: truncated message";
        ok = false;
      } else if (message->nlmsg_seq != request->nlmsg_seq) {
        continue;  // the late answer of an earlier query
      } else if (message->nlmsg_type == NLMSG_DONE) {
        const int code = dumpError(*message);
        if (code != 0) *error = failure("dump", code);
        ok = code == 0;
        ended = true;
      } else {
        visit(*message);
        ended = !dump || message->nlmsg_type == NLMSG_ERROR;
      }
    }
  }
  if (!ok) close();
  return ok;
}

}  // namespace platform
}  // namespace quorvanta
