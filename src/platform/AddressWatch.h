#ifndef QUORVANTA_PLATFORM_ADDRESSWATCH_H_
#define QUORVANTA_PLATFORM_ADDRESSWATCH_H_

#include <linux/netlink.h>

#include <string>
#include <vector>

#include "platform/LocalRoutes.h"

namespace quorvanta {
namespace platform {

// A range of addresses that became this host's, or left it.
struct AddressChange {
  enum Kind { kArrived, kDeparted };
  Kind kind;
  AddressRange range;
};

// A subscription to the kernel's notices of this host's IPv4 addresses and
// local routes (rtnetlink), told as arrivals and departures. The kernel
// filters the notices, so that other route changes (a router's full table)
// cost the subscriber nothing.
//
// Departures: an address or a local route removed; a route of another type
// added to the local table (in place of a local route, before one of the
// same range, or over part of a local range), broadcast routes aside unless
// they replace one; and the local routes of an interface that is deleted or
// moved to another network namespace, which leave without a notice of
// their own. Arrivals: local routes added to the tables the host's own
// lookups consult by default (local, main, default); those of other tables
// depart when removed, but give the host no address. A range removed that
// such a local route still covers arrives again right after its departure,
// and the local routes that a removed route of another type of the local
// table overlapped arrive again.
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
  // receiveBufferBytes of notices not read yet, then lists the local routes
  // there, which the first drain reports as arrivals: 0, or errno.
  int open(int receiveBufferBytes = kReceiveBufferBytes);
  // The subscription's descriptor, readable while notices wait; -1 unopened.
  int handle() const { return handle_; }

  // Appends the changes that the notices waiting tell, in their order,
  // without waiting for more. *lost becomes true when notices were lost
  // since the last read (the kernel found the queue full, or one did not fit
  // the buffer): the local routes are then listed again and reported as
  // arrivals after the rest. False, with error, when a read or that listing
  // fails.
  bool drain(std::vector<AddressChange>* changes, bool* lost, std::string* error);

 private:
  void read(const nlmsghdr& message, std::vector<AddressChange>* changes);
  void uncovered(const AddressRange& range, std::vector<AddressChange>* changes) const;
  void removed(const AddressRange& range, std::vector<AddressChange>* changes) const;
  bool relist(std::vector<AddressChange>* changes, std::string* error);

  int handle_ = -1;
  std::vector<char> buffer_;
  std::vector<LocalRoute> localRoutes_;
  std::vector<AddressChange> listed_;
};

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_ADDRESSWATCH_H_
