/*
 * Exchanges text with a peer over one TCP connection and reports failures as false plus a log
 * entry. connect opens the socket, the send methods share writeRequest and then read, and close or
 * the destructor ends the connection. The shared connected_ flag gates every exchange, so connect
 * has to succeed first. Socket results pass through failed, which also feeds the process-wide
 * time-out counter.
 */
#include "lib/TelnetClient.h"

#include <vector>

#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/StatsManager.h"
#include "lib/StringUtils.h"

namespace quorvanta {

namespace {

const int kTimedOut = -1;
const int32_t kReplyBufferSize = 49152;
const int32_t kBannerBufferSize = 2048;

// One read into a zero-filled buffer, leaving room for the terminator; the
// text read ends at its first zero byte. False when the read failed.
bool readOnceAsText(Socket& socket, int32_t bufferSize, std::string& text, int& result) {
  // At most bufferSize - 1 bytes are read, so the last zero stays in place and ends the text even
  // when the buffer fills up.
  std::vector<char> buffer(bufferSize, '\0');
  int32_t count = 0;
  // The code goes back to the caller because the time-out counting sits in a private member that
  // this free function cannot call.
  result = socket.readOnceWithTimeouts(buffer.data(), bufferSize - 1, &count);
  if (result < 0) return false;
  text = buffer.data();
  return true;
}

}  // namespace

TelnetClient::TelnetClient() : connected_(false) {}

TelnetClient::~TelnetClient() {
  socket_.close();
  connected_ = false;
}

// Every negative result is a failure, but -1 alone is counted. Call it once per result, or one
// time-out is counted twice.
bool TelnetClient::failed(int result) {
  if (result == kTimedOut) StatsManager::getInstance()->incrementAttributeTimeouts();
  return result < 0;
}

bool TelnetClient::connect(const std::string& host, uint16_t port) {
  // The arguments are not compared with the current peer: to reach another host, close first.
  if (connected_) return true;
  try {
    if (socket_.connect(host.c_str(), port, 0) >= 0) {
      connected_ = true;
      return true;
    }
    QV_LOG_ERROR("Failed to connect to " << host << ":" << port);
  } catch (const Exception&) {
    QV_LOG_DEBUG("######### Socket Exception! #########");
  }
  // A socket whose connect failed cannot connect again: start afresh next time.
  socket_.close();
  connected_ = false;
  return false;
}

bool TelnetClient::writeRequest(const std::string& request) {
  if (!connected_) return false;
  int32_t written = 0;
  if (failed(socket_.writeWithTimeouts(request.data(), static_cast<int32_t>(request.size()),
                                       &written))) {
    QV_LOG_ERROR("Failed to send request.");
    return false;
  }
  return true;
}

bool TelnetClient::sendRequest(const std::string& request, std::string& reply) {
  if (!writeRequest(request)) return false;
  // Read into a separate text so that a failed read leaves the caller's reply as it was.
  std::string received;
  int result = 0;
  if (!readOnceAsText(socket_, kReplyBufferSize, received, result)) {
    // Called for its counting; the failure itself is already known.
    failed(result);
    QV_LOG_ERROR("Failed to read response.");
    return false;
  }
  reply += received;
  QV_LOG_DEBUG("Received: " << maskPasswords("", reply));
  return true;
}

bool TelnetClient::sendRequestReadToEnd(const std::string& request, std::string& reply) {
  if (!writeRequest(request)) return false;
  std::vector<char> buffer(kReplyBufferSize, '\0');
  int32_t count = 0;
  socket_.setReceiveDeadline(socket_.timeoutMillis());
  const int result = socket_.readWithTimeouts(buffer.data(), kReplyBufferSize - 1, &count, true);
  // Reset before the result is judged, so both exits below leave the socket without this reply's
  // deadline.
  socket_.setReceiveDeadline(-1);
  // failed must stand first: with the operands swapped, a time-out after some bytes would go
  // uncounted. If 300 bytes come and then time runs out, the time-out is counted, the bytes are
  // appended and the call returns true.
  if (failed(result) && count == 0) {
    QV_LOG_ERROR("Failed to read response.");
    return false;
  }
  reply += buffer.data();
  QV_LOG_DEBUG("Received: " << maskPasswords("", reply));
  return true;
}

bool TelnetClient::sendAndCompare(const std::string& request, const std::string& expected) {
  // Starts empty because sendRequest appends; earlier text would shift the comparison.
  std::string reply;
  if (!sendRequest(request, reply)) return false;
  return startsWith(reply, expected);
}

bool TelnetClient::close(const std::string& command) {
  if (!connected_) return false;
  int32_t written = 0;
  bool sent = !failed(
      socket_.writeWithTimeouts(command.data(), static_cast<int32_t>(command.size()), &written));
  if (!sent) QV_LOG_ERROR("Failed to send close command.");
  // Runs whether or not the command was sent, so after a false result the client is still ready
  // for a new connect.
  socket_.close();
  connected_ = false;
  return sent;
}

bool TelnetClient::sendJmxRequest(const std::string& body, std::string& reply) {
  return sendWrapped("jmx", "Sending request to jmx delegate: ", body, reply);
}

bool TelnetClient::sendWmiRequest(const std::string& body, std::string& reply) {
  return sendWrapped("wmi", "Sending request to wmi delegate: ", body, reply);
}

bool TelnetClient::sendWrapped(const char* tag, const char* logText, const std::string& body,
                               std::string& reply) {
  const std::string open = std::string("<") + tag + ">";
  const std::string close = std::string("</") + tag + ">";
  // The body alone is masked; the tags are added around it for the log as they are for sending.
  QV_LOG_DEBUG(logText << open << maskPasswords("", body) << close);
  return sendRequest(open + body + close, reply);
}

bool TelnetClient::checkSshBanner() {
  // Nothing is written first because an SSH server sends its identification unasked. False covers
  // a missing connection and a failed read as well as the bare text.
  if (!connected_) return false;
  std::string banner;
  int result = 0;
  if (!readOnceAsText(socket_, kBannerBufferSize, banner, result)) {
    failed(result);
    QV_LOG_ERROR("Failed to read response.");
    return false;
  }
  QV_LOG_DEBUG("Received: " << maskPasswords("", banner));
  return banner != "SSH";
}

}  // namespace quorvanta
