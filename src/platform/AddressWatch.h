#ifndef QUORVANTA_PLATFORM_ADDRESSWATCH_H_
#define QUORVANTA_PLATFORM_ADDRESSWATCH_H_

#include <netinet/in.h>

#include <string>
#include <vector>

namespace quorvanta {
namespace platform {

// A range of IPv4 addresses: base/prefixLength.
struct AddressRange {
  in_addr base;
  int prefixLength;  // 0 to 32

  bool contains(const in_addr& address) const;
};

// A subscription to the kernel's notices of IPv4 addresses and local routes
// leaving this host (rtnetlink). The kernel filters the notices, so that
// other route changes (a router's full table) cost the subscriber nothing.
//
// Threads: one at a time; the watch owns its socket.
class AddressWatch {
 public:
  static const int kReceiveBufferBytes = 1 << 20;

  AddressWatch() = default;
  ~AddressWatch();
  AddressWatch(const AddressWatch&) = delete;
  AddressWatch& operator=(const AddressWatch&) = delete;

  // Subscribes in the calling thread's network namespace, with room for
  // receiveBufferBytes of notices not read yet: 0, or errno.
  int open(int receiveBufferBytes = kReceiveBufferBytes);
  // The subscription's descriptor, readable while notices wait; -1 unopened.
  int handle() const { return handle_; }

  // Reads the notices waiting, without waiting for more. Each address or
  // local route that left adds its range to departed (so does a route of
  // another type added to the local table, broadcast routes aside); *lost
  // becomes true when notices were lost since the last read (the kernel
  // found the queue full), or one did not fit the buffer. False, with
  // error, when a read fails otherwise.
  bool drain(std::vector<AddressRange>* departed, bool* lost, std::string* error);

 private:
  int handle_ = -1;
  std::vector<char> buffer_;
};

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_ADDRESSWATCH_H_
