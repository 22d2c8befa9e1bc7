/*
 * Tells framed requests from plain lines by their first four bytes and reads the rest as that form
 * needs. readMessage goes on to readLineRest for a line, or to readFrame and readPayload for a
 * frame, and notes the form in framed_, which tells the caller which send method matches. The raw
 * readers skip this detection, leave framed_ alone and add no zero byte. A null socket counts as
 * an empty success when reading and as a failure when sending.
 */
#include "agent_manager/TcpSenderReceiver.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "agent_manager/ValueElementEncoderDecoder.h"
#include "lib/LogManager.h"
#include "lib/Utils.h"
#include "quorvanta/Socket.h"

namespace quorvanta {

namespace {

const char kMagic[4] = {'Q', 'V', 'R', 'P'};
const int kMagicLength = 4;
// The largest int32_t, so a piece of an accepted payload fits the cast in readPayload.
const uint64_t kMaxPayloadLength = 0x7fffffff;
// Payloads are read in pieces and the buffer grows with what has arrived, so
// a declared length costs nothing until its bytes are there.
const uint64_t kFirstPayloadPiece = 64 * 1024;

std::string logForm(const std::string& text) { return ValueElementEncoderDecoder::logForm(text); }

// Receives at most limit - 1 bytes, stopping after the first line feed; the
// count, or -1 after logging the failure text.
int readUntilLineFeed(Socket* socket, char* buffer, size_t limit, const char* failure) {
  int32_t count = 0;
  int received = socket->readUntilCharWithTimeouts(buffer, '\n', 1, limit, &count);
  if (received < 0) {
    QV_LOG_ERROR(failure);
    return -1;
  }
  return received;
}

}  // namespace

TcpSenderReceiver::~TcpSenderReceiver() {}

bool TcpSenderReceiver::receive(Socket* socket, std::vector<char>& request) {
  std::vector<char> message;
  bool ok = readMessage(socket, message);
  if (!ok || message.empty()) {
    QV_LOG_DEBUG("Received2 failed");
  }
  // readMessage clears its buffer on failure, so nothing is added to the request then.
  request.insert(request.end(), message.begin(), message.end());
  return ok;
}

bool TcpSenderReceiver::readMessage(Socket* socket, std::vector<char>& message) {
  message.clear();
  if (socket == nullptr) return true;

  // Room for the longest line and its zero byte, so readLineRest can continue in place behind the
  // first four bytes.
  message.resize(kMaxLineLength + 1);
  int received =
      readUntilLineFeed(socket, &message[0], kMagicLength + 1, "Failed to read from socket.");
  if (received < 0) {
    message.clear();
    return false;
  }
  QV_LOG_DEBUG("received = " << received);
  // The line ended before four bytes: "ok\n" gives received = 3 and a message of four bytes with
  // the zero byte.
  if (received < kMagicLength) {
    framed_ = false;
    message.resize(received);
    message.push_back('\0');
    return true;
  }
  QV_LOG_DEBUG("received == size");
  if (memcmp(&message[0], kMagic, kMagicLength) != 0) {
    framed_ = false;
    return readLineRest(socket, message);
  }
  return readFrame(socket, message);
}

bool TcpSenderReceiver::readLineRest(Socket* socket, std::vector<char>& message) {
  int length = kMagicLength;
  // In "abc\n" the fourth byte already ends the line; reading on would wait for input that belongs
  // to no part of it.
  if (message[kMagicLength - 1] != '\n') {
    // The limit is 2048 - 4 + 1 = 2045, so at most 2044 bytes follow the first four and the line
    // stays within 2048.
    int received = readUntilLineFeed(socket, &message[kMagicLength],
                                     kMaxLineLength - kMagicLength + 1,
                                     "Failed to receive non-header message payload.");
    if (received < 0) {
      message.clear();
      return false;
    }
    length += received;
  }
  // Drops the unused tail, so that the zero byte lands directly behind the text.
  message.resize(length);
  message.push_back('\0');
  return true;
}

bool TcpSenderReceiver::readFrame(Socket* socket, std::vector<char>& message) {
  char header[kHeaderLength - kMagicLength];
  int32_t count = 0;
  if (socket->readWithTimeouts(header, sizeof(header), &count, false) < 0) {
    QV_LOG_ERROR("Failed to read from socket.");
    message.clear();
    return false;
  }
  QV_LOG_DEBUG("received = " << sizeof(header));
  // Set once the header is in, so a failed header read leaves the previous value, while a later
  // payload failure still counts as a frame.
  framed_ = true;
  uint64_t wireLength;
  // Copied bytewise because the length starts at an odd offset, where a direct 64-bit read could
  // be misaligned.
  memcpy(&wireLength, header + 1, sizeof(wireLength));  // header[0]: type, not interpreted
  uint64_t length = fromLittleEndian64(wireLength);
  QV_LOG_DEBUG("payloadSize = " << length);
  // The range is tested first because readPayload relies on it for its casts. A length of 0 passes
  // and yields just the zero byte.
  if (length > kMaxPayloadLength || !readPayload(socket, length, message)) {
    QV_LOG_ERROR("Failed to receive message payload.");
    message.clear();
    return false;
  }
  return true;
}

bool TcpSenderReceiver::readPayload(Socket* socket, uint64_t length, std::vector<char>& message) {
  message.clear();
  try {
    uint64_t received = 0;
    message.resize(1);  // the zero byte after the payload
    while (received < length) {
      // Each piece is at least 64 KiB and otherwise as large as what has arrived, which doubles
      // the buffer. A length of 200000 is read as 65536, 65536 and then 131072 cut to 68928.
      uint64_t piece = std::max(kFirstPayloadPiece, received);
      if (piece > length - received) piece = length - received;
      // The bytes added are zero, and the next piece starts on the old final byte, so just the
      // last one remains as terminator.
      message.resize(received + piece + 1);
      int32_t count = 0;
      if (socket->readWithTimeouts(&message[received], static_cast<int32_t>(piece), &count,
                                   false) < 0)
        return false;
      received += piece;
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes an ordinary failure, which readFrame logs before it clears the
    // partial payload.
    return false;
  }
  return true;
}

// Header, text and zero byte go out in one write, so the peer gets the
// answer in as few segments as it fits.
bool TcpSenderReceiver::sendFramedMessage(Socket* socket, const std::string& text) {
  if (socket == nullptr) return false;
  char header[kHeaderLength];
  memcpy(header, kMagic, kMagicLength);
  header[kMagicLength] = 1;
  // Counts the text without its zero byte: "SUCCESS" declares 7, while 13 + 7 + 1 = 21 bytes are
  // sent.
  uint64_t wireLength = toLittleEndian64(text.size());
  memcpy(header + kMagicLength + 1, &wireLength, sizeof(wireLength));
  std::string bytes;
  bytes.reserve(kHeaderLength + text.size() + 1);
  bytes.append(header, kHeaderLength);
  bytes.append(text.c_str(), text.size() + 1);  // with the zero byte
  int32_t count = 0;
  if (socket->writeWithTimeouts(bytes.data(), static_cast<int32_t>(bytes.size()), &count) ==
      static_cast<int>(bytes.size())) {
    QV_LOG_DEBUG("Message sent: " << logForm(text));
    return true;
  }
  // A count below 13 means the header itself did not go out whole; this only selects the log text.
  if (count < kHeaderLength) {
    QV_LOG_ERROR("Failed to send message header");
  } else {
    QV_LOG_ERROR("Failed to send message");
  }
  return false;
}

bool TcpSenderReceiver::sendMessage(Socket* socket, const std::string& text) {
  if (socket == nullptr) return false;
  // A plain answer carries no length, so the zero byte is what marks its end.
  const int32_t length = static_cast<int32_t>(text.size() + 1);  // with the zero byte
  int32_t count = 0;
  if (socket->writeWithTimeouts(text.c_str(), length, &count) != length) {
    QV_LOG_ERROR("Failed to send message");
    return false;
  }
  QV_LOG_DEBUG("Message sent: " << logForm(text));
  return true;
}

bool TcpSenderReceiver::receiveString(Socket* socket, std::string& text) {
  std::vector<char> message;
  bool ok = readMessage(socket, message);
  // The terminator is copied too: a line "ok\n" makes a string of size 4.
  text.assign(message.begin(), message.end());
  if (ok) {
    QV_LOG_DEBUG("Received1: " << logForm(text));
  } else {
    QV_LOG_DEBUG("Received1 failed: " << logForm(text));
  }
  return ok;
}

bool TcpSenderReceiver::receiveRaw(Socket* socket, std::string& text) {
  std::vector<char> bytes;
  bool ok = readRaw(socket, bytes);
  text.assign(bytes.begin(), bytes.end());
  if (ok) {
    QV_LOG_DEBUG("receiveRaw: " << logForm(text));
  } else {
    QV_LOG_DEBUG("receiveRaw failed");
  }
  return ok;
}

bool TcpSenderReceiver::receiveRawBytes(Socket* socket, std::vector<char>& bytes) {
  std::vector<char> read;
  bool ok = readRaw(socket, read);
  if (ok) {
    // Appends, where receiveRaw replaces, and leaves the caller's bytes untouched on failure.
    bytes.insert(bytes.end(), read.begin(), read.end());
  } else {
    QV_LOG_DEBUG("receiveRaw failed");
  }
  return ok;
}

bool TcpSenderReceiver::readRaw(Socket* socket, std::vector<char>& buffer) {
  buffer.clear();
  if (socket == nullptr) return true;
  buffer.resize(kMaxLineLength + 1);
  int received =
      readUntilLineFeed(socket, &buffer[0], kMaxLineLength + 1, "Failed to read from socket.");
  // Receiving 0 bytes is a success with an empty buffer; a negative result also empties it but
  // returns false.
  buffer.resize(received < 0 ? 0 : received);
  return received >= 0;
}

}  // namespace quorvanta
