#ifndef QUORVANTA_SOCKET_H_
#define QUORVANTA_SOCKET_H_

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvanta {

// One IPv4 TCP endpoint: listening, accepted or outgoing.
//
// Reads and writes return the byte count, -1 on a time-out and -99 on any
// other failure; readOnce returns 0 when the peer has closed. The other
// operations return 0 or -1. Failures are logged here.
//
// A time-out is (seconds, microseconds), given per call or stored with
// setTimeouts; (0, 0) means the call does not wait before the system call.
//
// Ownership: a socket that opened or adopted its handle owns it and closes it
// exactly once. A copy shares the handle but never closes it: closing or
// destroying a copy only forgets the handle. The handle accepted by accept()
// belongs to the accepting socket until createAcceptedSocket hands it over.
class Socket {
 public:
  static constexpr int kNoHandle = -1;

  Socket();
  // Adopts an open, connected handle (owned from now on); peer may be null.
  Socket(int handle, const sockaddr_in* peer);
  Socket(const Socket& other);
  Socket& operator=(const Socket& other);
  virtual ~Socket();

  int create();
  void close();
  // Binds to the port on the IPv4 address text (null: all addresses) and listens.
  int listen(uint16_t port, const char* address);
  int listenOnService(const char* service, const char* protocol);
  // Waits for one connection; stores its handle and its peer address. A
  // receive time-out set on this socket, or a signal, ends the wait with -1,
  // unlogged; accepted connections inherit the system time-outs set here.
  int accept();
  // The connection last accepted, as a socket that owns it; null when there
  // is none to hand over (never accepted, or handed over already).
  std::unique_ptr<Socket> createAcceptedSocket();

  // Receives exactly length bytes; a close by the peer returns the bytes
  // received when closeAllowed, otherwise fails.
  int read(char* buffer, int32_t length, int32_t* count, bool closeAllowed, int seconds,
           int microseconds);
  // One receive of at most capacity bytes.
  int readOnce(char* buffer, int32_t capacity, int32_t* count, int seconds, int microseconds);
  // Receives until the delimiter has come number times or limit - 1 bytes
  // have come, never taking a byte past the last one; writes no terminator.
  int readUntilChar(char* buffer, char delimiter, int number, size_t limit, int32_t* count,
                    int seconds, int microseconds);
  // Receives until the terminator text has come or limit - 1 bytes have
  // come, never taking a byte past it; writes a zero byte after them.
  int readUntilString(char* buffer, const char* terminator, size_t limit, int32_t* count,
                      int seconds, int microseconds);
  // Sends all the bytes.
  int write(const char* bytes, int32_t length, int32_t* count, int seconds, int microseconds);

  // The same under the stored time-out.
  int readWithTimeouts(char* buffer, int32_t length, int32_t* count, bool closeAllowed);
  int readOnceWithTimeouts(char* buffer, int32_t capacity, int32_t* count);
  int readUntilCharWithTimeouts(char* buffer, char delimiter, int number, size_t limit,
                                int32_t* count);
  int writeWithTimeouts(const char* bytes, int32_t length, int32_t* count);

  // Outgoing connections. connect waits the configured time-out (the seconds
  // argument is not used), leaves the socket non-blocking and stores that
  // time-out; connectBlocking also sets it as the system send and receive
  // time-outs. Either may throw Exception when the configuration cannot be
  // had. On failure the socket stays open.
  int connect(const char* host, uint16_t port, int seconds);
  int connectBlocking(const char* host, uint16_t port);
  void applyConfiguredTimeout(const char* host);
  int applySocketTimeouts();
  // Bounds every receive and send on the handle by the system: a call that
  // waits longer fails as a time-out. 0 or -1.
  int setSystemTimeouts(int milliseconds);
  // The same for sends alone.
  int setSystemSendTimeout(int milliseconds);

  void setTimeouts(int seconds, int microseconds);
  // The stored time-out in milliseconds.
  int timeoutMillis() const;
  // Ends every later receive as a time-out (-1) once this many milliseconds
  // from now have passed, however slowly the bytes trickle in; a wait before
  // a receive ends there too. A negative count removes the deadline.
  void setReceiveDeadline(int milliseconds);
  // Whether a receive deadline is set and has passed.
  bool isPastReceiveDeadline() const;
  // which: 1 send buffer, 2 receive buffer, 3 both; the size is capped at 49152.
  int setBufferSize(int which, int size);
  int setLinger(int on, int seconds);
  int setKeepAlive(char flag);
  int getLocalHostName(std::string& name);
  // The dotted text of the peer address.
  int getPeerAddress(std::string& address);
  // The dotted IPv4 text of a host name or address.
  static int resolveHost(const char* host, std::string& address);

  // Platform hooks: asked before each send; run after a connect or accept,
  // and before a close.
  static bool isUsable(int handle);
  static void onOpen(int handle);
  static void onClose(int handle);

  int getHandle() const { return channel_; }
  bool ownsHandle() const { return ownsChannel_; }
  // The bound local port, or -1.
  int getLocalPort() const;
  // The handle's own address: 0, or -1 when it has none.
  int getLocalSocketAddress(sockaddr_in& local) const;
  const sockaddr_in& getPeerSocketAddress() const { return peer_; }
  int32_t getBytesRead() const { return bytesRead_; }
  int32_t getBytesWritten() const { return bytesWritten_; }
  int getTimeoutSeconds() const { return timeoutSeconds_; }
  int getTimeoutMicroseconds() const { return timeoutMicroseconds_; }
  int getConfiguredTimeout() const { return configuredTimeout_; }

 private:
  // Takes one received byte; true once the read is complete.
  typedef std::function<bool(char)> ByteMatcher;

  void copyFrom(const Socket& other);
  // recv with its flags, bounded by the receive deadline when there is one.
  ssize_t receive(void* buffer, size_t length, int flags = 0);
  void limitWaitToDeadline(int& seconds, int& microseconds) const;
  int millisecondsToDeadline() const;  // 0 once it has passed
  void closeAccepted();
  int readBytesUntil(char* buffer, size_t limit, int32_t* count, int seconds, int microseconds,
                     bool complete, const ByteMatcher& matcher, bool failureWithErrno);

  int channel_;
  int accepted_;
  int32_t bytesRead_;
  int32_t bytesWritten_;
  int timeoutSeconds_;
  int timeoutMicroseconds_;
  sockaddr_in peer_;
  int configuredTimeout_;
  bool ownsChannel_;
  bool ownsAccepted_;
  bool listening_;  // closing shuts it down first, to wake a blocked accept
  bool hasDeadline_;
  int64_t deadlineMicros_;  // on the monotonic clock
};

}  // namespace quorvanta

#endif  // QUORVANTA_SOCKET_H_
