#ifndef QUORVANTA_AGENT_MANAGER_TCPSENDERRECEIVER_H_
#define QUORVANTA_AGENT_MANAGER_TCPSENDERRECEIVER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quorvanta {

class Socket;

// Reads one request from an accepted connection and writes its answer in the
// same form. A request is a frame ("QVRP", a type byte, a 64-bit
// little-endian length, the payload) or a plain line of at most 2048 bytes.
// Every message handed out ends with one zero byte added by the reader.
class TcpSenderReceiver {
 public:
  static const int kMaxLineLength = 2048;
  static const int kHeaderLength = 13;

  TcpSenderReceiver() : framed_(true) {}
  virtual ~TcpSenderReceiver();

  // Appends the message (zero byte included) to the request.
  bool receive(Socket* socket, std::vector<char>& request);
  // Replaces the message with the next request's bytes and a zero byte.
  bool readMessage(Socket* socket, std::vector<char>& message);

  // Answers a framed request: the header with type 1, the text, a zero byte.
  bool sendFramedMessage(Socket* socket, const std::string& text);
  // Answers a plain request: the text and a zero byte.
  bool sendMessage(Socket* socket, const std::string& text);

  // Whether the last request read was a frame.
  bool isFramed() const { return framed_; }

  bool receiveString(Socket* socket, std::string& text);
  bool receiveRaw(Socket* socket, std::string& text);
  bool receiveRawBytes(Socket* socket, std::vector<char>& bytes);
  // One line of at most 2048 bytes, line feed included; no zero byte added.
  bool readRaw(Socket* socket, std::vector<char>& buffer);

 private:
  bool readLineRest(Socket* socket, std::vector<char>& message);
  bool readFrame(Socket* socket, std::vector<char>& message);
  bool readPayload(Socket* socket, uint64_t length, std::vector<char>& message);

  bool framed_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_TCPSENDERRECEIVER_H_
