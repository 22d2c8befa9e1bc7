#include "platform/AddressHistory.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <system_error>

#include "platform/ListenerConnections.h"
#include "platform/LocalRoutes.h"

namespace quorvanta {
namespace platform {

namespace {

const SocketOwner kNoOwner{SocketOwner::kNotFound, 0, "no owner noted"};
const AddressRange kEveryAddress{{0}, 0};
const uint32_t kLargestStamp = 32768;
// Changes kept while no listener is watched; more count as lost notices.
const size_t kMostKept = 1024;

ConnectionOrigin uncertain(const std::string& why) {
  return ConnectionOrigin{ConnectionOrigin::kUncertain, kNoOwner, why};
}

bool inAny(const std::vector<AddressRange>& ranges, const in_addr& address) {
  for (const AddressRange& range : ranges) {
    if (range.contains(address)) return true;
  }
  return false;
}

// What left of the range that arrived with the address, when the address
// is not the host's now: the part the route taken now covers (a route that
// hides part of a local range), or the address alone when that cannot be
// told.
AddressRange unnoticedDeparture(const in_addr& address, const AddressRange& arrivedIn) {
  AddressRange matched;
  std::string error;
  if (!routeRangeTo(address, &matched, &error) || !matched.contains(address)) {
    return AddressRange{address, 32};
  }
  return matched.prefixLength >= arrivedIn.prefixLength ? matched : arrivedIn;
}

}  // namespace

// The notes of the connection's own socket come first; those taken while a
// connection with its ends was half-open are told by the ends alone. A
// half-open connection whose peer was found here was made here, even when
// its handshake ended after the departure was counted, unless a note of
// the socket itself says otherwise.
const AddressHistory::Note* AddressHistory::applicableNote(const std::vector<Note>& notes,
                                                           uint64_t cookie, uint32_t stamp) {
  bool ownNoted = false;
  for (const Note& note : notes) {
    if (note.cookie == 0 || note.cookie != cookie) continue;
    if (stamp < note.stampsBelow) return &note;
    ownNoted = true;
  }
  for (const Note& note : notes) {
    if (note.cookie != 0) continue;
    const bool madeHere = note.origin.owner.status == SocketOwner::kFound && !ownNoted;
    if (stamp < note.stampsBelow || madeHere) return &note;
  }
  return nullptr;
}

AddressHistory::Key AddressHistory::keyOf(const ConnectionEnds& ends) {
  return Key(ends.peer.sin_addr.s_addr, ends.peer.sin_port, ends.local.sin_addr.s_addr,
             ends.local.sin_port);
}

AddressHistory::AddressHistory(bool inBackground, int receiveBufferBytes) {
  subscribeError_ = notices_.open(receiveBufferBytes);
  if (subscribeError_ != 0 || !inBackground) return;
  wakeWatcher_ = ::eventfd(0, EFD_CLOEXEC);
  if (wakeWatcher_ < 0) return;
  try {
    watcher_ = std::thread(&AddressHistory::watchInBackground, this);
  } catch (const std::system_error&) {
    // Without the thread, notices are still read before every origin.
  }
}

AddressHistory::~AddressHistory() {
  if (watcher_.joinable()) {
    const uint64_t one = 1;
    while (::write(wakeWatcher_, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    watcher_.join();
  }
  if (wakeWatcher_ >= 0) ::close(wakeWatcher_);
}

void AddressHistory::setDepartureListener(const DepartureListener& listener) {
  std::lock_guard<std::mutex> hold(mutex_);
  departureListener_ = listener;
}

// Counts each departure as it comes, so that a connection made after it is
// never taken for one made before.
void AddressHistory::watchInBackground() {
  pollfd waits[2] = {{notices_.handle(), POLLIN, 0}, {wakeWatcher_, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(waits, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || waits[1].revents != 0) return;
    std::lock_guard<std::mutex> hold(mutex_);
    readNoticesLocked();
  }
}

void AddressHistory::watch(int listeningSocket, const sockaddr_in& address) {
  std::lock_guard<std::mutex> hold(mutex_);
  listener_ = listeningSocket;
  listening_ = address;
  int buffer = 0;
  socklen_t length = sizeof(buffer);
  if (::getsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &buffer, &length) != 0) buffer = 0;
  // SO_RCVLOWAT below a quarter of the buffer leaves the buffer as it is.
  maxStamp_ = std::max<uint32_t>(2, std::min<uint32_t>(kLargestStamp, buffer / 4));
  if (!setListenerStampLocked(stamp_)) return;
  readNoticesLocked();
  changeLocked(changedBeforeWatch_, lostBeforeWatch_);
  changedBeforeWatch_.clear();
  lostBeforeWatch_ = false;
}

void AddressHistory::unwatch() {
  std::lock_guard<std::mutex> hold(mutex_);
  listener_ = -1;
}

bool AddressHistory::setListenerStampLocked(uint32_t stamp) {
  const int value = static_cast<int>(stamp);
  if (::setsockopt(listener_, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof(value)) == 0) return true;
  broken_ = std::string("connections cannot be stamped: ") + std::strerror(errno);
  return false;
}

void AddressHistory::readNoticesLocked() {
  if (subscribeError_ != 0 || !broken_.empty()) return;
  std::vector<AddressChange> changes;
  bool lost = false;
  std::string error;
  if (!notices_.drain(&changes, &lost, &error)) lost = true;
  if (changes.empty() && !lost) return;
  if (listener_ < 0) {
    changedBeforeWatch_.insert(changedBeforeWatch_.end(), changes.begin(), changes.end());
    lostBeforeWatch_ = lostBeforeWatch_ || lost || changedBeforeWatch_.size() > kMostKept;
    if (changedBeforeWatch_.size() > kMostKept) changedBeforeWatch_.clear();
    return;
  }
  changeLocked(changes, lost);
}

// An arrival that a later change of the batch took back is not recorded:
// the range is gone. Any other is the host's after the departures of the
// batch, and takes the stamp they brought, even when one of them came
// after it: only a departure of its own range takes it away again.
void AddressHistory::changeLocked(const std::vector<AddressChange>& changes, bool lost,
                                  bool unnoticed) {
  std::vector<AddressRange> departed;
  for (const AddressChange& change : changes) {
    if (change.kind == AddressChange::kDeparted) departed.push_back(change.range);
  }
  if (!departed.empty() || lost) departLocked(departed, lost, unnoticed);
  // From the end, so that the departures after each arrival are known.
  std::set<std::pair<uint32_t, int> > departedLater;
  for (size_t i = changes.size(); i-- > 0;) {
    const AddressRange& range = changes[i].range;
    const std::pair<uint32_t, int> key(range.first().s_addr, range.prefixLength);
    if (changes[i].kind == AddressChange::kDeparted) {
      departedLater.insert(key);
    } else if (departedLater.count(key) == 0) {
      recordArrivalLocked(range, stamp_);
    }
  }
}

// The stamp changes before anything else, so that the connections made
// while the rest is done are told apart. When the stamps run out they start
// again at 1, and every connection made so far is uncertain.
void AddressHistory::departLocked(const std::vector<AddressRange>& ranges, bool lost,
                                  bool unnoticed) {
  const bool restart = stamp_ >= maxStamp_;
  const uint32_t next = restart ? 1 : stamp_ + 1;
  if (!setListenerStampLocked(next)) return;
  stamp_ = next;
  if (restart) {
    departures_.clear();
    for (auto& arrival : addressArrivals_) arrival.second = stamp_;
    for (RangeStamp& arrival : rangeArrivals_) arrival.stamp = stamp_;
  } else if (lost) {
    // The ranges listed again arrive anew with this batch.
    departures_.clear();
    departures_.push_back(RangeStamp{kEveryAddress, stamp_});
    addressArrivals_.clear();
    rangeArrivals_.clear();
  } else {
    for (const AddressRange& range : ranges) recordDepartureLocked(range);
  }
  const uint32_t stampsBelow = restart ? std::numeric_limits<uint32_t>::max() : stamp_;
  const size_t connections = noteConnectionsLocked(ranges, lost || restart, stampsBelow, unnoticed);
  if (departureListener_) {
    departureListener_(lost ? std::vector<AddressRange>() : ranges, connections);
  }
}

void AddressHistory::recordArrivalLocked(const AddressRange& range, uint32_t stamp) {
  if (range.prefixLength == 32) {
    addressArrivals_[range.base.s_addr] = stamp;
    return;
  }
  for (RangeStamp& arrival : rangeArrivals_) {
    if (arrival.range == range) {
      arrival.stamp = stamp;
      return;
    }
  }
  rangeArrivals_.push_back(RangeStamp{range, stamp});
}

// What arrived with the range is of no use once it left.
void AddressHistory::recordDepartureLocked(const AddressRange& range) {
  if (range.prefixLength == 32) addressArrivals_.erase(range.base.s_addr);
  rangeArrivals_.erase(
      std::remove_if(rangeArrivals_.begin(), rangeArrivals_.end(),
                     [&](const RangeStamp& arrival) { return arrival.range == range; }),
      rangeArrivals_.end());
  for (RangeStamp& departure : departures_) {
    if (departure.range == range) {
      departure.stamp = stamp_;
      return;
    }
  }
  departures_.push_back(RangeStamp{range, stamp_});
}

size_t AddressHistory::noteConnectionsLocked(const std::vector<AddressRange>& departed,
                                             bool everyOther, uint32_t stampsBelow,
                                             bool unnoticed) {
  std::vector<ListenerConnection> connections;
  std::string error;
  if (!listListenerConnections(listening_, &connections, &error)) {
    // Unnoted, every connection made so far is uncertain.
    departures_.clear();
    departures_.push_back(RangeStamp{kEveryAddress, stamp_});
    return 0;
  }
  // Notes of connections no longer in the table are of no use any more.
  std::map<Key, std::vector<Note> > kept;
  std::vector<ConnectionEnds> fromDeparted;
  std::vector<uint64_t> cookies;
  for (const ListenerConnection& connection : connections) {
    const Key key = keyOf(connection.ends);
    const auto noted = notes_.find(key);
    if (noted != notes_.end()) {
      for (const Note& note : noted->second) {
        if (note.cookie == 0 || note.cookie == connection.cookie) kept[key].push_back(note);
      }
    }
    if (inAny(departed, connection.ends.peer.sin_addr)) {
      fromDeparted.push_back(connection.ends);
      cookies.push_back(connection.cookie);
    } else if (everyOther) {
      const std::string why = "notices of address changes were lost, or their count started again";
      kept[key].push_back(Note{connection.cookie, stampsBelow, uncertain(why)});
    }
  }
  notes_.swap(kept);
  std::vector<SocketOwner> owners;
  const bool searched = searchPeerSocketOwners(fromDeparted, &owners, &error);
  for (size_t i = 0; i < fromDeparted.size(); ++i) {
    // Found late, a departure may have come before the connection: its
    // peer not found here may be remote.
    const bool late = unnoticed && owners[i].status == SocketOwner::kNotFound;
    const ConnectionOrigin origin =
        !searched ? uncertain("its peer's socket could not be looked for: " + error)
        : late    ? uncertain("its address left this host without a notice")
                  : ConnectionOrigin{ConnectionOrigin::kMadeWhileLocal, owners[i], ""};
    notes_[keyOf(fromDeparted[i])].push_back(Note{cookies[i], stampsBelow, origin});
  }
  return fromDeparted.size();
}

uint32_t AddressHistory::lastDepartureOfLocked(const in_addr& address) const {
  uint32_t last = 0;
  for (const RangeStamp& departure : departures_) {
    if (departure.range.contains(address)) last = std::max(last, departure.stamp);
  }
  return last;
}

uint32_t AddressHistory::lastArrivalOfLocked(const in_addr& address, AddressRange* range) const {
  const auto own = addressArrivals_.find(address.s_addr);
  uint32_t last = 0;
  if (own != addressArrivals_.end()) {
    last = own->second;
    *range = AddressRange{address, 32};
  }
  for (const RangeStamp& arrival : rangeArrivals_) {
    if (arrival.range.contains(address) && arrival.stamp > last) {
      last = arrival.stamp;
      *range = arrival.range;
    }
  }
  return last;
}

uint32_t AddressHistory::takeStamp(int connection) {
  int stamp = 0;
  socklen_t length = sizeof(stamp);
  if (::getsockopt(connection, SOL_SOCKET, SO_RCVLOWAT, &stamp, &length) != 0) return 0;
  const int one = 1;
  if (stamp != 1) ::setsockopt(connection, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof(one));
  return stamp > 0 ? static_cast<uint32_t>(stamp) : 0;
}

ConnectionOrigin AddressHistory::originOf(int connection, const ConnectionEnds& ends,
                                          uint32_t stamp) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (subscribeError_ != 0) {
    return uncertain(std::string("address changes cannot be watched: ") +
                     std::strerror(subscribeError_));
  }
  readNoticesLocked();
  if (!broken_.empty()) return uncertain(broken_);
  if (listener_ < 0 && (lostBeforeWatch_ || !changedBeforeWatch_.empty())) {
    return uncertain("addresses changed while the listener was not watched");
  }
  // Not the host's now, it was when it last arrived: when no departure was
  // counted since, it left without a notice (its interface deleted, a route
  // that hides it), and its departure is counted now.
  const in_addr& address = ends.peer.sin_addr;
  AddressRange arrivedIn;
  const uint32_t arrived = lastArrivalOfLocked(address, &arrivedIn);
  if (arrived != 0 && arrived >= lastDepartureOfLocked(address) && listener_ >= 0) {
    changeLocked({AddressChange{AddressChange::kDeparted, unnoticedDeparture(address, arrivedIn)}},
                 false, true);
  }
  std::vector<Note> notes;
  const auto noted = notes_.find(keyOf(ends));
  if (noted != notes_.end()) {
    notes.swap(noted->second);
    notes_.erase(noted);
  }
  const Note* note =
      notes.empty() ? nullptr : applicableNote(notes, socketCookie(connection), stamp);
  if (note != nullptr) return note->origin;
  if (stamp < lastDepartureOfLocked(ends.peer.sin_addr)) {
    return uncertain("its address left this host after it connected, and it was not found then");
  }
  int state = 0;
  const int error = tcpStateOf(connection, &state);
  if (error != 0) return uncertain(std::string("state of the connection: ") + std::strerror(error));
  // Closed by a reset, it left the socket table before any departure could
  // note it.
  if (state == TCP_CLOSE) return uncertain("the connection was reset by its peer");
  return ConnectionOrigin{ConnectionOrigin::kRemote, kNoOwner, ""};
}

}  // namespace platform
}  // namespace quorvanta
