#ifndef QUORVANTA_PLATFORM_ADDRESSHISTORY_H_
#define QUORVANTA_PLATFORM_ADDRESSHISTORY_H_

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/AddressWatch.h"
#include "platform/SocketOwner.h"

namespace quorvanta {
namespace platform {

// Where a connection came from, by the history of this host's addresses,
// for a connection whose peer address is not this host's now.
struct ConnectionOrigin {
  enum Kind {
    kRemote,          // its address was not this host's since it was made
    kMadeWhileLocal,  // made while its address was this host's
    kUncertain,       // the history cannot tell
  };
  Kind kind;
  SocketOwner owner;   // kMadeWhileLocal: its peer's socket when the address left
  std::string detail;  // kUncertain: why
};

// The history of this host's IPv4 addresses for the connections of one
// listening socket.
//
// When an address or a local route leaves the host, the history at once
// counts a departure: the listening socket's SO_RCVLOWAT becomes the count
// plus one, and each connection it accepts from then on inherits that
// value, its stamp. It then notes which of the listener's connections
// (queued, half-open or accepted) came from the address, and who owned
// their peers' sockets: one dump of the listener's sockets and two of the
// sockets connected to its port. A connection stamped before the departure
// was made while the address was this host's and is judged by that note; one
// stamped after it came from elsewhere, since a socket of this host can
// neither send from an address the host no longer has nor end a handshake
// from it. Only a connection made between a departure and the moment the
// history takes note (microseconds, unless the process is stopped) is taken
// for one made before.
//
// When notices were lost (the kernel found their queue full), every
// connection made until then is uncertain.
//
// Threads: a watcher thread of its own takes the notices as they come; the
// other operations may be called from any thread.
class AddressHistory {
 public:
  // Called on the thread that took note of departures, with the ranges that
  // left (empty when notices were lost) and how many connections came from
  // them; for a log line.
  typedef std::function<void(const std::vector<AddressRange>& departed, size_t connections)>
      DepartureListener;

  // Subscribes now, in the calling thread's network namespace: make it
  // before the listening socket opens, so no connection predates it. A
  // subscription that fails leaves every origin uncertain. Without
  // inBackground no watcher thread runs, and notices are read only when
  // originOf or watch is called (for tests).
  explicit AddressHistory(bool inBackground = true,
                          int receiveBufferBytes = AddressWatch::kReceiveBufferBytes);
  // Stops and joins the watcher.
  ~AddressHistory();
  AddressHistory(const AddressHistory&) = delete;
  AddressHistory& operator=(const AddressHistory&) = delete;

  void setDepartureListener(const DepartureListener& listener);

  // The listening socket, once it listens (its descriptor stays the
  // caller's), and its address (INADDR_ANY for all addresses). Departures
  // noticed before are counted and noted now.
  void watch(int listeningSocket, const sockaddr_in& address);
  // Lets go of the listening socket: call before closing it.
  void unwatch();

  // The stamp of a connection the listener accepted; sets the connection's
  // SO_RCVLOWAT back to 1. Every accepted connection must pass here before
  // it is read. 0 when it cannot be read.
  uint32_t takeStamp(int connection);

  // The origin of a connection accepted on the listener (its descriptor,
  // ends and stamp) from an address that is not this host's now; first
  // reads the notices waiting, so an address that left before the call is
  // known. What was noted of the connection is then forgotten: each
  // connection is asked about once.
  ConnectionOrigin originOf(int connection, const ConnectionEnds& ends, uint32_t stamp);

 private:
  // What a departure noted of one connection, for connections stamped below
  // stampsBelow: its socket's cookie (0 while it was half-open) tells it
  // from a later connection with the same ends.
  struct Note {
    uint64_t cookie;
    uint32_t stampsBelow;
    ConnectionOrigin origin;
  };
  // A departure, with the first stamp given after it; an arrival, with the
  // stamp in force once its batch of notices was counted.
  struct RangeStamp {
    AddressRange range;
    uint32_t stamp;
  };
  // (peer address, peer port, local address, local port), network order.
  typedef std::tuple<uint32_t, uint16_t, uint32_t, uint16_t> Key;
  static Key keyOf(const ConnectionEnds& ends);
  // The note that tells the origin of a connection with this cookie and
  // stamp, or null.
  static const Note* applicableNote(const std::vector<Note>& notes, uint64_t cookie,
                                    uint32_t stamp);

  void watchInBackground();
  void readNoticesLocked();
  // Counts the departures among the changes (all addresses when notices
  // were lost), notes the connections from them and records the arrivals.
  // Unnoticed departures (found out later) leave the connections whose
  // peers are not found uncertain.
  void changeLocked(const std::vector<AddressChange>& changes, bool lost, bool unnoticed = false);
  void departLocked(const std::vector<AddressRange>& ranges, bool lost, bool unnoticed);
  void recordArrivalLocked(const AddressRange& range, uint32_t stamp);
  bool setListenerStampLocked(uint32_t stamp);
  // Notes the connections from the departed ranges, and with everyOther
  // every other one as uncertain, for connections stamped below
  // stampsBelow; how many came from the ranges.
  size_t noteConnectionsLocked(const std::vector<AddressRange>& departed, bool everyOther,
                               uint32_t stampsBelow, bool unnoticed);
  void recordDepartureLocked(const AddressRange& range);
  uint32_t lastDepartureOfLocked(const in_addr& address) const;
  // The stamp of the range that arrived last with the address, and that
  // range; 0 for an address that never arrived.
  uint32_t lastArrivalOfLocked(const in_addr& address, AddressRange* range) const;

  std::mutex mutex_;
  AddressWatch notices_;
  int subscribeError_ = 0;
  int listener_ = -1;
  sockaddr_in listening_ = {};
  // The stamp the listener gives now, and the highest it may give: a
  // larger SO_RCVLOWAT could grow the buffers of the connections.
  uint32_t stamp_ = 1;
  uint32_t maxStamp_ = 1;
  // Set when stamping failed: every origin is uncertain from then on.
  std::string broken_;
  std::vector<AddressChange> changedBeforeWatch_;
  bool lostBeforeWatch_ = false;
  std::vector<RangeStamp> departures_;
  // The stamp in force when each local range last became this host's; an
  // address that is not the host's now, with no departure counted since, left
  // without a notice. Addresses apart from wider ranges, for a quick lookup.
  std::unordered_map<uint32_t, uint32_t> addressArrivals_;
  std::vector<RangeStamp> rangeArrivals_;
  // Oldest first: a connection noted again by a later departure keeps the
  // earlier note for the stamps it covers.
  std::map<Key, std::vector<Note> > notes_;
  DepartureListener departureListener_;
  int wakeWatcher_ = -1;
  std::thread watcher_;
};

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_ADDRESSHISTORY_H_
