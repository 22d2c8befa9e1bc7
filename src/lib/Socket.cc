/*
 * Wraps one TCP over IPv4 handle: opening, listening, accepting, timed reads and writes, socket
 * options and name resolution. A server calls create, listen, accept and then
 * createAcceptedSocket, which moves the accepted handle into an object of its own. Ownership flags
 * decide which object closes a handle, so copies only borrow. A transfer with a time-out first
 * waits for readiness; reads then go through receive, which applies a deadline that successive
 * reads on the object share. Transfers return a byte count, -1 for a time-out or -99 for other
 * failures.
 */
#include "quorvanta/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/LogManager.h"
#include "lib/Utils.h"
#include "lib/win32/SocketOps.h"
#include "platform/Clocks.h"
#include "platform/SocketErrors.h"
#include "zthread/FastMutex.h"
#include "zthread/Guard.h"

namespace quorvanta {

namespace {

// At this cap a wait is 100000000 * 1000000 = 10^14 microseconds, which is why limitWaitToDeadline
// computes in 64 bits.
const int kMaxWaitSeconds = 100000000;
// A full second is still allowed in this half, so (2, 5000000) is capped to (2, 1000000), three
// seconds in total.
const int kMaxWaitMicroseconds = 1000000;
// Larger requests to setBufferSize are cut to this without an error.
const int kMaxBufferSize = 49152;
// Compared as a whole text in resolveHost, which fails for it before any lookup.
const char kRefusedHost[] = "CMIYTZN_ZZEBVGDG_YERSRQJBX_GU_JAK_AZM_KJ_CLOFL";

// Held for the whole of every host resolution. Never destroyed: threads may
// still resolve while the process exits.
ZThread::FastMutex& resolveHostMutex() {
  // C++ initialises a local static once even when threads race here, so they all lock the same
  // mutex.
  static ZThread::FastMutex* mutex = new ZThread::FastMutex();
  return *mutex;
}

// Clamps each half separately, with no carry from microseconds into seconds. The reads raise
// negatives to 0; write and setTimeouts keep them, so the wait itself has to judge them.
void capWait(int& seconds, int& microseconds, bool raiseNegatives) {
  if (seconds > kMaxWaitSeconds) seconds = kMaxWaitSeconds;
  if (microseconds > kMaxWaitMicroseconds) microseconds = kMaxWaitMicroseconds;
  if (raiseNegatives) {
    if (seconds < 0) seconds = 0;
    if (microseconds < 0) microseconds = 0;
  }
}

bool isDottedQuad(const std::string& text) {
  if (text.find_first_not_of("0123456789.") != std::string::npos) return false;
  int parts = 0;
  size_t start = 0;
  // The loop also runs with start equal to the size, to catch an empty last part: for "1.2.3."
  // start reaches 6, dot becomes 6 too, and the equality test rejects the text. Empty text fails
  // the same way.
  while (start <= text.size()) {
    size_t dot = text.find('.', start);
    if (dot == std::string::npos) dot = text.size();
    if (dot == start) return false;  // An empty part.
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

// Longest proper prefix of the terminator that is also a suffix, for each
// prefix length: lets a match resume after a mismatch ("ab" in "aab").
std::vector<size_t> fallbackTable(const std::string& terminator) {
  // The first entry stays 0 because one byte has no shorter non-empty prefix. A terminator of CR
  // LF CR LF gives 0, 0, 1, 2.
  std::vector<size_t> table(terminator.size(), 0);
  size_t matched = 0;
  for (size_t i = 1; i < terminator.size(); ++i) {
    while (matched > 0 && terminator[i] != terminator[matched]) matched = table[matched - 1];
    if (terminator[i] == terminator[matched]) ++matched;
    table[i] = matched;
  }
  return table;
}

// The wait before a transfer: 0 when ready, 1 when the wait failed in a way
// that leaves the transfer to try anyway, else the transfer's result (-1 on a
// time-out, -99 on an interrupted or refused wait). The time-out message
// shows the given pair.
int waitBeforeTransfer(int handle, short events, int seconds, int microseconds,
                       int shownSeconds, int shownMicroseconds) {
  int rc = SocketOps::wait(handle, events, seconds, microseconds, nullptr);
  // Fetched right after the wait, before logging can change it.
  int error = SocketOps::lastError();
  if (rc > 0) return 0;
  if (rc == 0) {
    QV_LOG_ERROR("Select() timed out after " << shownSeconds << " sec " << shownMicroseconds
                                             << " ms.");
    return -1;
  }
  if (platform::isInterruptedError(error) || platform::isInvalidArgumentError(error)) {
    QV_LOG_ERROR("Select() failed");
    return -99;
  }
  return 1;
}

// The result of a failed receive: -1 when it would have waited (a time-out),
// else -99.
int failedReceive(int error, int seconds, int microseconds, bool logErrno) {
  if (platform::isInterruptedError(error)) {
    QV_LOG_ERROR("Read() interupted by a signal.");
    return -99;
  }
  // receive reports a passed deadline as EAGAIN, so that ends up here as a time-out too.
  if (platform::isWouldBlockError(error)) {
    QV_LOG_ERROR("Read() timed out after " << seconds << " sec " << microseconds << " ms.");
    return -1;
  }
  if (logErrno) {
    QV_LOG_ERROR("Read failed with errno = " << error);
  } else {
    QV_LOG_ERROR("Read failed.");
  }
  return -99;
}

}  // namespace

// Opens nothing: the object has no handle until create or a copy gives it one. The other
// constructors delegate here and then set only what differs.
Socket::Socket()
    : channel_(kNoHandle),
      accepted_(kNoHandle),
      bytesRead_(0),
      bytesWritten_(0),
      timeoutSeconds_(0),
      timeoutMicroseconds_(0),
      configuredTimeout_(0),
      ownsChannel_(false),
      ownsAccepted_(false),
      listening_(false),
      hasDeadline_(false),
      deadlineMicros_(0) {
  std::memset(&peer_, 0, sizeof(peer_));
}

// Adopts a handle that is already open and closes it later; kNoHandle makes an object that owns
// nothing. A null peer leaves the address at zero.
Socket::Socket(int handle, const sockaddr_in* peer) : Socket() {
  channel_ = handle;
  ownsChannel_ = handle != kNoHandle;
  if (peer != nullptr) peer_ = *peer;
}

Socket::Socket(const Socket& other) : Socket() { copyFrom(other); }

Socket& Socket::operator=(const Socket& other) {
  // Without this test, self-assignment would close the channel and then copy the cleared handle
  // back.
  if (this == &other) return *this;
  // Owned handles must be closed before copyFrom overwrites their numbers, or nothing could close
  // them afterwards.
  close();
  closeAccepted();
  copyFrom(other);
  return *this;
}

// Handles that were only borrowed through a copy are forgotten here and stay open for their owner.
Socket::~Socket() {
  close();
  closeAccepted();
}

// Copies the handle numbers but clears both ownership flags, so a handle has a single closer. A
// copy is usable only while the owner keeps the handle open: after that the system may give the
// same number to something else.
void Socket::copyFrom(const Socket& other) {
  channel_ = other.channel_;
  accepted_ = other.accepted_;
  bytesRead_ = other.bytesRead_;
  bytesWritten_ = other.bytesWritten_;
  timeoutSeconds_ = other.timeoutSeconds_;
  timeoutMicroseconds_ = other.timeoutMicroseconds_;
  peer_ = other.peer_;
  listening_ = other.listening_;
  hasDeadline_ = other.hasDeadline_;
  deadlineMicros_ = other.deadlineMicros_;
  ownsChannel_ = false;
  ownsAccepted_ = false;
}

// An existing channel, owned or borrowed, is kept and counts as success, which lets the connect
// methods call this first in every case.
int Socket::create() {
  if (channel_ != kNoHandle) return 0;
  int handle = SocketOps::openStreamSocket();
  if (handle < 0) {
    int error = SocketOps::lastError();
    QV_LOG_FATAL("Failed to create socket. errno=" << error);
    errno = error;  // for the caller, whatever logging did to it
    return -1;
  }
  channel_ = handle;
  ownsChannel_ = true;
  return 0;
}

// A second call does nothing, because the first one resets the handle.
void Socket::close() {
  if (channel_ == kNoHandle) return;
  if (ownsChannel_) {
    // The hook runs while the handle is still open. A borrowed channel skips both the hook and the
    // system close.
    onClose(channel_);
    QV_LOG_DEBUG("Closing channel " << channel_ << ", Time = " << timeText());
    // listening_ is passed on here, so it may be cleared only afterwards.
    SocketOps::closeSocket(channel_, listening_);
  }
  channel_ = kNoHandle;
  ownsChannel_ = false;
  listening_ = false;
}

// A connection accepted here and never handed over is closed with its acceptor.
void Socket::closeAccepted() {
  if (ownsAccepted_ && accepted_ != kNoHandle) SocketOps::closeSocket(accepted_, false);
  accepted_ = kNoHandle;
  ownsAccepted_ = false;
}

// Needs a channel from create. Options come before bind and bind before the system listen, as the
// socket API requires for them to take effect. A null address binds to every interface; other text
// must be dotted IPv4, as no name is resolved here.
int Socket::listen(uint16_t port, const char* address) {
  // Set on the listener before it listens, because accepted connections inherit the receive buffer
  // and TCP settles its window scale during the handshake.
  if (setBufferSize(2, kMaxBufferSize) != 0) return -1;
  // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
  int reuse = 1;
  if (::setsockopt(channel_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0) {
    int error = SocketOps::lastError();
    QV_LOG_FATAL("Failed to set sockopt to REUSEADDR. errno=" << error);
    errno = error;  // for the caller, whatever logging did to it
    return -1;
  }
  sockaddr_in local;
  std::memset(&local, 0, sizeof(local));
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  int bound = -1;
  if (address == nullptr || ::inet_pton(AF_INET, address, &local.sin_addr) == 1) {
    bound = ::bind(channel_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  } else {
    // inet_pton returns 0 for malformed text without setting errno, so the shared failure path
    // below needs a value set by hand.
    errno = EINVAL;
  }
  if (bound != 0) {
    int error = SocketOps::lastError();
    QV_LOG_FATAL("Failed to bind. errno=" << error);
    errno = error;  // for the caller, whatever logging did to it
    return -1;
  }
  // The kernel cuts the backlog to its own limit, so INT_MAX asks for the longest queue it
  // permits.
  if (::listen(channel_, INT_MAX) != 0) {
    int error = SocketOps::lastError();
    QV_LOG_FATAL("Failed to listen. errno=" << error);
    errno = error;  // for the caller, whatever logging did to it
    return -1;
  }
  // Set only once every step has succeeded. After a failure the channel stays open until close or
  // the destructor.
  listening_ = true;
  return 0;
}

int Socket::listenOnService(const char* service, const char* protocol) {
  servent entry;
  servent* found = nullptr;
  // The strings that entry points to live in this array, so it must last as long as found is used.
  char scratch[1024];
  if (service != nullptr) {
    ::getservbyname_r(service, protocol, &entry, scratch, sizeof(scratch), &found);
  }
  // found is null for a null service, an unknown one and a failed lookup, so one test covers all
  // three.
  if (found == nullptr) {
    QV_LOG_FATAL("Couldn't find service: " << (service != nullptr ? service : ""));
    return -1;
  }
  // s_port is in network byte order, while listen takes host order and converts it itself.
  if (listen(ntohs(static_cast<uint16_t>(found->s_port)), nullptr) != 0) {
    QV_LOG_FATAL("Failed to listen");
    return -1;
  }
  return 0;
}

// Parks the new connection in accepted_ until createAcceptedSocket takes it. Accepting again
// before that closes the parked one. A failed accept changes neither the parked connection nor
// peer_, since the address is first written to a local.
int Socket::accept() {
  sockaddr_in peer;
  std::memset(&peer, 0, sizeof(peer));
  int handle = SocketOps::accept(channel_, &peer);
  if (handle < 0) {
    int error = SocketOps::lastError();
    // A receive time-out set on the listener, or a signal, ends a wait
    // without a connection: no failure of its own.
    if (!platform::isWouldBlockError(error) && !platform::isInterruptedError(error)) {
      QV_LOG_ERROR("Failed to accept. errno=" << error);
    }
    return -1;
  }
  closeAccepted();
  accepted_ = handle;
  ownsAccepted_ = true;
  peer_ = peer;
  // The hook gets the accepted handle, not the listener's, and runs once the state is stored.
  onOpen(handle);
  return 0;
}

// Moves ownership into the new object; clearing both fields keeps closeAccepted from closing the
// same handle. Returns null when nothing is parked, as on a second call after one accept, or on a
// copy that only borrows. Time-outs and deadline are not passed on: the new object starts without
// them.
std::unique_ptr<Socket> Socket::createAcceptedSocket() {
  if (!ownsAccepted_ || accepted_ == kNoHandle) return nullptr;
  std::unique_ptr<Socket> connection(new Socket(accepted_, &peer_));
  accepted_ = kNoHandle;
  ownsAccepted_ = false;
  return connection;
}

// Loops over partial receives until length bytes are in; only an end of stream with closeAllowed
// gives a shorter success. count follows each piece, so after a failure it still tells how much of
// the buffer is filled: 4 of 10 bytes and then silence give -1 with count 4.
int Socket::read(char* buffer, int32_t length, int32_t* count, bool closeAllowed, int seconds,
                 int microseconds) {
  if (count != nullptr) *count = 0;
  // The capped copies are for waiting; the given pair still decides whether to wait at all and is
  // what the messages show.
  int waitSeconds = seconds;
  int waitMicroseconds = microseconds;
  capWait(waitSeconds, waitMicroseconds, true);
  int32_t remaining = length;
  while (remaining > 0) {
    if (seconds != 0 || microseconds != 0) {
      // Without a deadline each round gets the full time-out again, so the pair limits the silence
      // between pieces, not the whole read. With one, the pair shrinks from round to round.
      limitWaitToDeadline(waitSeconds, waitMicroseconds);
      int rc = SocketOps::wait(channel_, POLLIN, waitSeconds, waitMicroseconds, nullptr);
      int error = SocketOps::lastError();
      if (rc == 0) {
        QV_LOG_ERROR("Select() timed out after " << seconds << " sec " << microseconds
                                                 << " ms. errno=" << error);
        return -1;
      }
      if (rc < 0) {
        QV_LOG_ERROR("Select() failed. errno=" << error);
        // An interrupted wait starts over here, whereas it ends readOnce. Errors other than the
        // two tested fall through to the receive, whose result decides.
        if (platform::isInterruptedError(error)) continue;
        if (platform::isInvalidArgumentError(error)) return -99;
      }
    }
    // The piece goes right after the bytes already read: with length 10 and remaining 6 it lands
    // at offset 4.
    ssize_t received = receive(buffer + (length - remaining), remaining);
    if (received > 0) {
      bytesRead_ += static_cast<int32_t>(received);
      remaining -= static_cast<int32_t>(received);
      if (count != nullptr) *count = length - remaining;
      continue;
    }
    if (received < 0) {
      int error = SocketOps::lastError();
      if (platform::isInterruptedError(error)) {
        QV_LOG_ERROR("Read() interrupted by a signal");
        continue;
      }
      if (platform::isWouldBlockError(error)) {
        QV_LOG_ERROR("Read() timed out after " << seconds << " sec " << microseconds << " ms.");
        return -1;
      }
      QV_LOG_ERROR("Read failed.");
      return -99;
    }
    // A receive of 0 bytes for a positive size means the peer has closed its side. With
    // closeAllowed the bytes so far are a normal result, possibly 0.
    if (count != nullptr) *count = length - remaining;
    if (closeAllowed) {
      QV_LOG_DEBUG("Connection was closed by client.");
      return length - remaining;
    }
    QV_LOG_ERROR("Connection went down before all bytes were read.");
    return -99;
  }
  return length;
}

// Makes a single receive and returns whatever it brings, so fewer bytes than capacity is normal
// and 0 means end of stream or no capacity. A signal during the wait ends it with -99.
int Socket::readOnce(char* buffer, int32_t capacity, int32_t* count, int seconds,
                     int microseconds) {
  if (count != nullptr) *count = 0;
  if (seconds != 0 || microseconds != 0) {
    int waitSeconds = seconds;
    int waitMicroseconds = microseconds;
    capWait(waitSeconds, waitMicroseconds, true);
    limitWaitToDeadline(waitSeconds, waitMicroseconds);
    QV_LOG_DEBUG("readOnce: using Select. _channel [" << channel_ << "] tv_sec [" << waitSeconds
                                                      << "], tv_usec [" << waitMicroseconds
                                                      << "]");
    int waited = waitBeforeTransfer(channel_, POLLIN, waitSeconds, waitMicroseconds,
                                    waitSeconds, waitMicroseconds);
    if (waited < 0) return waited;
  }
  // A negative capacity would turn into a huge size_t, so it becomes 0.
  ssize_t received = receive(buffer, capacity > 0 ? capacity : 0);
  if (received < 0) return failedReceive(SocketOps::lastError(), seconds, microseconds, false);
  bytesRead_ += static_cast<int32_t>(received);
  if (count != nullptr) *count = static_cast<int32_t>(received);
  return static_cast<int>(received);
}

// The reads that stop after a delimiter. Each round looks at what has arrived
// (waiting for one byte at least, as a receive would) and takes exactly the
// bytes up to where the read completes, so what follows stays for the next
// read, in two calls however many bytes came. A given time-out bounds the
// wait before every round, so a peer that stops mid-line cannot hold the
// reader, and a non-blocking socket does not fail on a byte still in flight.
int Socket::readBytesUntil(char* buffer, size_t limit, int32_t* count, int seconds,
                           int microseconds, bool complete, const ByteMatcher& matcher,
                           bool failureWithErrno) {
  if (count != nullptr) *count = 0;
  int waitSeconds = seconds;
  int waitMicroseconds = microseconds;
  capWait(waitSeconds, waitMicroseconds, true);
  size_t received = 0;
  // Starts positive so that a loop that never runs, because the read is already complete or limit
  // is below 2, counts as success with 0 bytes.
  ssize_t last = 1;
  // Keeps one byte of the buffer free for the null that readUntilString adds: a limit of 10 admits
  // 9 bytes. The sum is used because limit - 1 would wrap around for a limit of 0.
  while (!complete && received + 1 < limit) {
    if (seconds != 0 || microseconds != 0) {
      limitWaitToDeadline(waitSeconds, waitMicroseconds);
      int waited = waitBeforeTransfer(channel_, POLLIN, waitSeconds, waitMicroseconds, seconds,
                                      microseconds);
      if (waited < 0) return waited;
    }
    // Peeking copies the bytes but leaves them queued. With limit 10 and 3 bytes received, it asks
    // for at most 6.
    last = receive(buffer + received, limit - 1 - received, MSG_PEEK);
    if (last <= 0) break;
    size_t wanted = 0;
    // Stops just past the completing byte: if "ab;cd" is peeked and one ';' is sought, wanted ends
    // at 3 and "cd" stays queued. The matcher keeps its state between rounds, so a terminator
    // split over two arrivals is still found.
    while (wanted < static_cast<size_t>(last) && !complete) {
      complete = matcher(buffer[received + wanted++]);
    }
    // The bytes looked at are there for this, the connection's one reader.
    last = receive(buffer + received, wanted, 0);
    if (last <= 0) break;
    received += static_cast<size_t>(last);
  }
  // An end of stream is no failure: it returns the bytes that came before it. A positive result
  // therefore does not prove that the delimiter was seen, and neither does a full buffer.
  if (last < 0) {
    return failedReceive(SocketOps::lastError(), seconds, microseconds, failureWithErrno);
  }
  bytesRead_ += static_cast<int32_t>(received);
  if (count != nullptr) *count = static_cast<int32_t>(received);
  return static_cast<int>(received);
}

// Stops after the given number of delimiters and keeps the last one in the buffer, without adding
// a null. With ';' and number 2, "a;b;c" yields "a;b;" and returns 4. A number of 0 or less reads
// nothing.
int Socket::readUntilChar(char* buffer, char delimiter, int number, size_t limit,
                          int32_t* count, int seconds, int microseconds) {
  int seen = 0;
  ByteMatcher countDelimiters = [&seen, delimiter, number](char byte) {
    if (byte == delimiter) ++seen;
    return seen >= number;
  };
  return readBytesUntil(buffer, limit, count, seconds, microseconds, number <= 0,
                        countDelimiters, true);
}

// The terminator stays in the text and in the returned length. A null or empty terminator
// completes at once with 0 bytes.
int Socket::readUntilString(char* buffer, const char* terminator, size_t limit, int32_t* count,
                            int seconds, int microseconds) {
  const std::string wanted(terminator != nullptr ? terminator : "");
  const std::vector<size_t> fallback = fallbackTable(wanted);
  size_t matched = 0;
  // matched is how much of the terminator the input currently ends with. For "aab" and input
  // "aaab" it goes 1, 2, then the third 'a' falls back to 1 and rises to 2 again, and 'b'
  // completes it at 3. After that readBytesUntil feeds no more bytes.
  ByteMatcher matchTerminator = [&](char byte) {
    while (matched > 0 && byte != wanted[matched]) matched = fallback[matched - 1];
    if (byte == wanted[matched]) ++matched;
    return matched == wanted.size();
  };
  int result = readBytesUntil(buffer, limit, count, seconds, microseconds, wanted.empty(),
                              matchTerminator, false);
  // A failed read leaves an empty string. With a limit of 0 there is no byte to write to.
  if (limit > 0) buffer[result > 0 ? result : 0] = '\0';
  return result;
}

// Loops over partial sends until all bytes are handed to the system. count grows with each send,
// so after a failure it tells how many bytes went out before it. The receive deadline plays no
// part here.
int Socket::write(const char* bytes, int32_t length, int32_t* count, int seconds,
                  int microseconds) {
  if (count != nullptr) *count = 0;
  int waitSeconds = seconds;
  int waitMicroseconds = microseconds;
  capWait(waitSeconds, waitMicroseconds, false);
  int32_t remaining = length;
  int32_t sent = 0;
  while (remaining > 0) {
    if (seconds != 0 || microseconds != 0) {
      QV_LOG_DEBUG("write: using select. _channel [" << channel_ << "] tv_sec [" << waitSeconds
                                                     << "], tv_usec [" << waitMicroseconds
                                                     << "]");
      int waited = waitBeforeTransfer(channel_, POLLOUT, waitSeconds, waitMicroseconds,
                                      seconds, microseconds);
      if (waited < 0) return waited;
      if (waited > 0) QV_LOG_ERROR("Select failed with error");
    }
    // Asked before every send, so a connection judged unusable partway through is closed and the
    // rest is not sent.
    if (!isUsable(channel_)) {
      close();
      return -99;
    }
    ssize_t written = SocketOps::send(channel_, bytes + (length - remaining), remaining);
    if (written <= 0) {
      int error = SocketOps::lastError();
      QV_LOG_DEBUG("BytesWritten <= 0.");
      if (written < 0) {
        QV_LOG_DEBUG("BytesWritten < 0.");
        if (platform::isInterruptedError(error)) {
          QV_LOG_DEBUG("EINTR or EWOULDBLOCK");
          continue;
        }
        if (platform::isWouldBlockError(error)) {
          QV_LOG_DEBUG("EINTR or EWOULDBLOCK");
          // Without a wait of our own, the socket's send time-out has run out.
          if (seconds == 0 && microseconds == 0) return -1;
          // With a pair given, the next round waits for writability before it sends again.
          continue;
        }
        QV_LOG_ERROR("write failed.");
        return -99;
      }
      if (count != nullptr) *count = sent;
      QV_LOG_DEBUG("Connection went down before all bytes were read.");
      return -99;
    }
    sent += static_cast<int32_t>(written);
    remaining -= static_cast<int32_t>(written);
    bytesWritten_ += static_cast<int32_t>(written);
    if (count != nullptr) *count = sent;
  }
  return sent;
}

// Uses the pair stored by setTimeouts, as the other WithTimeouts methods do. Until one is stored
// both halves are 0, and no wait precedes the transfer.
int Socket::readWithTimeouts(char* buffer, int32_t length, int32_t* count, bool closeAllowed) {
  return read(buffer, length, count, closeAllowed, timeoutSeconds_, timeoutMicroseconds_);
}

int Socket::readOnceWithTimeouts(char* buffer, int32_t capacity, int32_t* count) {
  return readOnce(buffer, capacity, count, timeoutSeconds_, timeoutMicroseconds_);
}

int Socket::readUntilCharWithTimeouts(char* buffer, char delimiter, int number, size_t limit,
                                      int32_t* count) {
  return readUntilChar(buffer, delimiter, number, limit, count, timeoutSeconds_,
                       timeoutMicroseconds_);
}

int Socket::writeWithTimeouts(const char* bytes, int32_t length, int32_t* count) {
  return write(bytes, length, count, timeoutSeconds_, timeoutMicroseconds_);
}

// connect stores the configured time-out through this method, so a pair set before connecting is
// replaced.
void Socket::setTimeouts(int seconds, int microseconds) {
  capWait(seconds, microseconds, false);
  timeoutSeconds_ = seconds;
  timeoutMicroseconds_ = microseconds;
}

// Computed in 64 bits, because the largest stored seconds times 1000 exceed an int; the result is
// cut to INT_MAX. Parts of a millisecond are dropped: (1, 2999) gives 1002.
int Socket::timeoutMillis() const {
  const int64_t millis = int64_t{timeoutSeconds_} * 1000 + timeoutMicroseconds_ / 1000;
  return static_cast<int>(std::min<int64_t>(millis, INT_MAX));
}

// Fixes a point in time rather than a span, so later reads share what is left: with 500 set and
// 300 spent in a first read, the next has 200. A negative value switches the deadline off; 0 makes
// it pass at once, and reads then take only what has already arrived.
void Socket::setReceiveDeadline(int milliseconds) {
  hasDeadline_ = milliseconds >= 0;
  deadlineMicros_ = platform::monotonicMicros() + int64_t{milliseconds} * 1000;
}

bool Socket::isPastReceiveDeadline() const { return hasDeadline_ && millisecondsToDeadline() == 0; }

// Rounds up so that 0 means only a passed deadline: with 1 microsecond left, (1 + 999) / 1000
// gives 1.
int Socket::millisecondsToDeadline() const {
  const int64_t left = deadlineMicros_ - platform::monotonicMicros();
  if (left <= 0) return 0;
  return static_cast<int>((left + 999) / 1000);
}

// Only ever shortens the pair: a two second wait with 1500 milliseconds left becomes (1, 500000),
// and a passed deadline gives (0, 0).
void Socket::limitWaitToDeadline(int& seconds, int& microseconds) const {
  if (!hasDeadline_) return;
  int64_t wait = static_cast<int64_t>(seconds) * 1000000 + microseconds;
  int64_t left = static_cast<int64_t>(millisecondsToDeadline()) * 1000;
  if (left >= wait) return;
  seconds = static_cast<int>(left / 1000000);
  microseconds = static_cast<int>(left % 1000000);
}

// Takes what has arrived without waiting, and waits only as long as the
// deadline leaves; a deadline that has passed reads as a time-out.
ssize_t Socket::receive(void* buffer, size_t length, int flags) {
  if (!hasDeadline_) return SocketOps::recv(channel_, buffer, length, flags);
  for (;;) {
    // MSG_DONTWAIT affects this one call and leaves the socket's own mode alone, so the wait below
    // is what limits the time.
    ssize_t received = SocketOps::recv(channel_, buffer, length, flags | MSG_DONTWAIT);
    if (received >= 0 || !platform::isWouldBlockError(SocketOps::lastError())) return received;
    // Recomputed each round, so neither signals nor false wake-ups extend the deadline. 2250
    // milliseconds left are waited for as (2, 250000).
    int left = millisecondsToDeadline();
    int ready =
        left > 0 ? SocketOps::wait(channel_, POLLIN, left / 1000, left % 1000 * 1000, nullptr) : 0;
    if (ready == 0) {
      // Makes a passed deadline look like a receive that would block, which the callers turn into
      // -1.
      errno = EAGAIN;
      return -1;
    }
    if (ready < 0 && !platform::isInterruptedError(SocketOps::lastError())) return -1;
  }
}

// which selects the send buffer (1), the receive buffer (2) or both (3). With 3 the send size is
// set first and stays changed if the receive size then fails.
int Socket::setBufferSize(int which, int size) {
  if (size > kMaxBufferSize) size = kMaxBufferSize;
  if (size <= 0) {
    QV_LOG_ERROR("Invalid argument=" << size << ". Must be > 0");
    errno = EINVAL;
    return -1;
  }
  if ((which == 1 || which == 3) &&
      ::setsockopt(channel_, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0) {
    const int error = SocketOps::lastError();
    QV_LOG_ERROR("setsockopt() SNDBUF = " << size << " failed!");
    errno = error;  // for the caller, whatever logging did to it
    return -1;
  }
  if ((which == 2 || which == 3) &&
      ::setsockopt(channel_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0) {
    const int error = SocketOps::lastError();
    QV_LOG_ERROR("setsockopt() RCVBUF = " << size << " failed!");
    errno = error;  // for the caller, whatever logging did to it
    return -1;
  }
  return 0;
}

int Socket::setLinger(int on, int seconds) {
  linger option;
  option.l_onoff = on;
  // With lingering on and 0 seconds, TCP drops unsent data and resets the connection on close.
  option.l_linger = on != 0 ? seconds : 0;
  if (::setsockopt(channel_, SOL_SOCKET, SO_LINGER, &option, sizeof(option)) == 0) return 0;
  if (on == 0) QV_LOG_ERROR("setsockopt() to NON-LINGER failed");
  return -1;
}

int Socket::setKeepAlive(char flag) {
  // The option is read as an int, so the char is widened and any nonzero value becomes 1.
  int value = flag != 0 ? 1 : 0;
  if (::setsockopt(channel_, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof(value)) == 0) return 0;
  QV_LOG_ERROR("setsockopt() to KEEP_ALIVE failed.");
  return -1;
}

int Socket::getLocalHostName(std::string& name) {
  char text[15];
  if (::gethostname(text, sizeof(text)) != 0) {
    int error = SocketOps::lastError();
    QV_LOG_ERROR("Failed to get localhost name. errno=" << error);
    return -1;
  }
  // POSIX does not promise a terminating null when the name is cut to fit, so the scan is bounded
  // by the array.
  name.assign(text, strnlen(text, sizeof(text)));
  return 0;
}

// Uses the address stored by accept or given to the constructor. Its text is already a dotted
// quad, so resolveHost returns it without a lookup, though it still takes the mutex.
int Socket::getPeerAddress(std::string& address) {
  char text[INET_ADDRSTRLEN];
  if (::inet_ntop(AF_INET, &peer_.sin_addr, text, sizeof(text)) == nullptr) return -1;
  return resolveHost(text, address);
}

// Writes address only on success, so a failure leaves the caller's text as it was.
int Socket::resolveHost(const char* host, std::string& address) {
  ZThread::Guard<ZThread::FastMutex> guard(resolveHostMutex());
  if (host == nullptr || *host == '\0' || std::strcmp(host, kRefusedHost) == 0) return -1;
  const std::string text(host);
  // Numeric text comes back as given, without a lookup and with its parts unchecked; makeAddress
  // later refuses one that is out of range.
  if (isDottedQuad(text)) {
    if (text.size() >= INET_ADDRSTRLEN) return -1;  // Leading zeros: no dotted IPv4 text.
    address = text;
    return 0;
  }
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* answers = nullptr;
  int rc = ::getaddrinfo(host, nullptr, &hints, &answers);
  if (rc != 0) {
    QV_LOG_ERROR("getaddrinfo failed with error: " << rc);
    return -1;
  }
  char dotted[INET_ADDRSTRLEN];
  // The AF_INET hint makes each answer a sockaddr_in, and a successful getaddrinfo gives at least
  // one; only the first is used. It points into the list, so it must be converted before the list
  // is freed.
  const sockaddr_in* first = reinterpret_cast<const sockaddr_in*>(answers->ai_addr);
  const char* converted = ::inet_ntop(AF_INET, &first->sin_addr, dotted, sizeof(dotted));
  ::freeaddrinfo(answers);
  if (converted == nullptr) {
    QV_LOG_ERROR("inet_ntoa failed.");
    return -1;
  }
  address = dotted;
  return 0;
}

bool Socket::isUsable(int) { return true; }

void Socket::onOpen(int) {}

void Socket::onClose(int) {}

// After listen with port 0, this tells which port the system chose.
int Socket::getLocalPort() const {
  sockaddr_in local;
  if (getLocalSocketAddress(local) != 0) return -1;
  return ntohs(local.sin_port);
}

int Socket::getLocalSocketAddress(sockaddr_in& local) const {
  socklen_t length = sizeof(local);
  // The family test keeps an address of another kind from being read as IPv4.
  if (::getsockname(channel_, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.sin_family != AF_INET) {
    return -1;
  }
  return 0;
}

}  // namespace quorvanta
