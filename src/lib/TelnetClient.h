#ifndef QUORVANTA_LIB_TELNETCLIENT_H_
#define QUORVANTA_LIB_TELNETCLIENT_H_

#include <cstdint>
#include <string>

#include "quorvanta/Socket.h"

namespace quorvanta {

// A request/reply client over one outgoing TCP connection: connect with the
// configured time-out (LocalSocketTimeoutMillisec for the host text
// "127.0.0.1", SocketTimeoutMillisec for any other), write a request as it
// is, read one reply. Every socket operation that times out is counted in
// the process-wide StatsManager (attributeTimeouts).
//
// Each user makes a client for one exchange on its own thread; a client is
// never shared. Destroying it closes the connection.
class TelnetClient {
 public:
  TelnetClient();
  virtual ~TelnetClient();

  // True at once when connected already; false, logged, when the connection
  // cannot be made or the configuration cannot be had.
  bool connect(const std::string& host, uint16_t port);
  // Writes exactly the request's bytes (none for an empty one), then reads
  // once, at most 49151 bytes, and appends what came up to its first zero
  // byte. False when not connected or a write or read fails; the connection
  // stays open for the caller to close.
  bool sendRequest(const std::string& request, std::string& reply);
  // Writes the request as sendRequest does, then reads until the peer
  // closes, 49151 bytes have come, or the connection's time-out has passed,
  // counted once for the whole reply; appends what came by then up to its
  // first zero byte. False when not connected, the write fails, or a read
  // failed or timed out before any byte came (a close before any byte gives
  // an empty reply). Callers whose peers keep the connection open after a
  // reply use sendRequest.
  bool sendRequestReadToEnd(const std::string& request, std::string& reply);
  // Whether the reply begins with the expected text.
  bool sendAndCompare(const std::string& request, const std::string& expected);
  // Writes the closing command and closes the connection; false when not
  // connected or the write fails (the connection is closed all the same).
  bool close(const std::string& command);
  // The body sent as "<jmx>" body "</jmx>" / "<wmi>" body "</wmi>".
  bool sendJmxRequest(const std::string& body, std::string& reply);
  bool sendWmiRequest(const std::string& body, std::string& reply);
  // Reads the peer's first reply (at most 2047 bytes); true when one could be
  // read, an empty one included, except the bare text "SSH". Writes nothing.
  bool checkSshBanner();

 protected:
  Socket socket_;
  bool connected_;

 private:
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;

  bool writeRequest(const std::string& request);
  bool sendWrapped(const char* tag, const char* logText, const std::string& body,
                   std::string& reply);
  // Counts a time-out result; true when the result is a failure.
  static bool failed(int result);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_TELNETCLIENT_H_
