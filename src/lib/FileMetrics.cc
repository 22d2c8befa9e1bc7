#include "lib/FileMetrics.h"

#include <cstdint>
#include <vector>

#include "lib/CksumCrc.h"
#include "lib/Exception.h"
#include "lib/MemoryGate.h"
#include "lib/RegexSearch.h"
#include "minignulib/md5.h"
#include "platform/FreeMemory.h"
#include "platform/ReadableFile.h"

namespace quorvanta {

namespace {

const size_t kBlockSize = 16384;
const int64_t kMd5SizeLimit = 67108864;
// The most that a read takes from a file that tells no size (procfs), and
// the largest text that the pattern functions hold in memory.
const int64_t kReadLimit = 67108864;
// A text at least this large gives its memory back when it is freed.
const int64_t kReturnMemoryFrom = int64_t{1} << 20;
const uint32_t kFileTypeMask = 0xF000;
const uint32_t kRegularFile = 0x8000;

const std::string& pathArgument(const MetricCommand& command) { return command.args_[0]; }

// The most bytes that reads of the opened file take: its size at the open,
// so a file that grows meanwhile ends there. A file that tells no size is
// read to its end, but at most one block past kReadLimit, so that
// readPastCap tells one that reads on without end.
int64_t readBound(const platform::ReadableFile& file) {
  return file.sizeAtOpen() > 0 ? file.sizeAtOpen() : kReadLimit + kBlockSize;
}

// Opens a regular file for one read of its bytes, up to readBound.
bool openForReading(const std::string& path, platform::ReadableFile& file) {
  if (!file.open(path)) return false;
  file.limitReads(readBound(file));
  return true;
}

// Whether a file that told no size gave more than kReadLimit bytes: what
// was read is then not the whole file.
bool readPastCap(const platform::ReadableFile& file) {
  return file.sizeAtOpen() == 0 && file.bytesRead() > kReadLimit;
}

// Feeds the opened file to the consumer in blocks; false when a read fails.
template <typename Consumer>
bool readBlocks(platform::ReadableFile& file, Consumer consume) {
  std::vector<char> block(kBlockSize);
  while (true) {
    long count = file.read(block.data(), block.size());
    if (count < 0) return false;
    if (count == 0) return true;
    consume(block.data(), static_cast<size_t>(count));
  }
}

// Appends the file's lines to *text without their line ends ("\n" or
// "\r\n"), read in pieces so that no long line is held twice; false when a
// read fails.
bool appendJoinedLines(platform::ReadableFile& file, std::string* text) {
  std::string piece;
  bool midLine = false;  // the last piece ended inside a line
  while (file.readLinePiece(&piece, kBlockSize)) {
    const bool lineEnd = piece.back() == '\n';
    if (lineEnd) {
      piece.pop_back();
      if (!piece.empty() && piece.back() == '\r') {
        piece.pop_back();
      } else if (piece.empty() && midLine && !text->empty() && text->back() == '\r') {
        text->pop_back();  // the "\r" of a "\r\n" split between pieces
      }
    }
    text->append(piece);
    midLine = !lineEnd;
  }
  return file.error() == 0;
}

// Gives freed memory back once a large text is gone.
struct ReturnFreeMemory {
  bool large;
  ~ReturnFreeMemory() {
    if (large) platform::returnFreeMemory();
  }
};

// Searches the pattern (argument 1) in the file's lines joined without their
// line ends: true on a match, whose text goes to *match when given. The
// text is held whole, under the gate of whole-file texts, so that
// concurrent requests hold a bounded amount of memory. A file larger than
// kReadLimit, or one that tells no size and reads on past it, fails.
bool searchFileText(const MetricCommand& command, std::string* match) {
  if (command.args_.size() < 2) {
    throw InvalidArgException(__FILE__, __LINE__, "Agruments missing.", 0);
  }
  platform::ReadableFile file;
  if (!openForReading(pathArgument(command), file) || file.sizeAtOpen() > kReadLimit) {
    throw ProcessingException(__FILE__, __LINE__, "Failed to open file.", 0);
  }
  // The most that the text can hold, reserved at once: a text grown step by
  // step would hold up to twice its share.
  const int64_t size = readBound(file);
  MemoryGate::Hold hold(MemoryGate::wholeFileTexts(), size);
  ReturnFreeMemory returnAfter{size >= kReturnMemoryFrom};
  std::string text;
  text.reserve(static_cast<size_t>(size));
  if (!appendJoinedLines(file, &text) || readPastCap(file)) {
    throw ProcessingException(__FILE__, __LINE__, "Failed to open file.", 0);
  }
  int length = 0;
  const char* found = regexSearch(text.c_str(), command.args_[1].c_str(), &length);
  if (found != nullptr && match != nullptr) match->assign(found, static_cast<size_t>(length));
  return found != nullptr;
}

}  // namespace

ResultInfo* FileMetrics::execute(const MetricCommand& command) {
  const std::string& function = command.function_;
  if (function == "exists") return exists(command);
  if (function == "time") return time(command);
  if (function == "size") return size(command);
  if (function == "regexp") return regexp(command);
  if (function == "regmatch") return regmatch(command);
  if (function == "cksum") return cksum(command);
  if (function == "md5sum") return md5sum(command);
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

ResultInfo* FileMetrics::exists(const MetricCommand& command) {
  if (command.args_.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Agruments missing.", 0);
  }
  platform::FileStatus status;
  bool regular = platform::fileStatus(pathArgument(command), &status) &&
                 (status.mode & kFileTypeMask) == kRegularFile;
  return new ResultInfo(int64_t{regular ? 1 : 0});
}

ResultInfo* FileMetrics::time(const MetricCommand& command) {
  if (command.args_.empty() || pathArgument(command).empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Agruments missing.", 0);
  }
  std::string mode = command.args_.size() > 1 ? command.args_[1] : std::string();
  platform::FileStatus status;
  if (platform::fileStatus(pathArgument(command), &status)) {
    if (mode.empty() || mode == "modify") return new ResultInfo(status.modifyTime);
    if (mode == "access") return new ResultInfo(status.accessTime);
    if (mode == "change") return new ResultInfo(status.changeTime);
  }
  throw ProcessingException(__FILE__, __LINE__, "Failed to get stat.", 0);
}

ResultInfo* FileMetrics::size(const MetricCommand& command) {
  if (command.args_.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "File name missing.", 0);
  }
  platform::FileStatus status;
  if (!platform::fileStatus(pathArgument(command), &status)) {
    throw ProcessingException(__FILE__, __LINE__, "Failed to get stat.", 0);
  }
  return new ResultInfo(status.size);
}

ResultInfo* FileMetrics::regexp(const MetricCommand& command) {
  std::string match;
  if (!searchFileText(command, &match) || match.empty()) return new ResultInfo("EOF");
  return new ResultInfo(match);
}

ResultInfo* FileMetrics::regmatch(const MetricCommand& command) {
  return new ResultInfo(int64_t{searchFileText(command, nullptr) ? 1 : 0});
}

ResultInfo* FileMetrics::cksum(const MetricCommand& command) {
  if (command.args_.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Arguments missing.", 0);
  }
  platform::ReadableFile file;
  CksumCrc crc;
  if (!openForReading(pathArgument(command), file) ||
      !readBlocks(file, [&](const char* bytes, size_t count) { crc.update(bytes, count); }) ||
      readPastCap(file)) {
    throw ProcessingException(__FILE__, __LINE__, "Failed to open file.", 0);
  }
  return new ResultInfo(static_cast<int64_t>(crc.finish()));
}

ResultInfo* FileMetrics::md5sum(const MetricCommand& command) {
  if (command.args_.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Agrument missing.", 0);
  }
  platform::FileStatus status;
  if (!platform::fileStatus(pathArgument(command), &status)) {
    throw SystemException(__FILE__, __LINE__, "Cannot stat() file", 0);
  }
  platform::ReadableFile file;
  bool opened = status.size <= kMd5SizeLimit && openForReading(pathArgument(command), file);
  if (status.size > kMd5SizeLimit || (opened && file.sizeAtOpen() > kMd5SizeLimit)) {
    throw ProcessingException(__FILE__, __LINE__,
                              "Will not calculate MD5 for files larger than 64M", 0);
  }
  md5_context context;
  md5_init(&context);
  if (!opened || !readBlocks(file, [&](const char* bytes, size_t count) {
        md5_update(&context, bytes, static_cast<int32_t>(count));
      })) {
    throw SystemException(__FILE__, __LINE__, "Failed to open file.", 0);
  }
  if (readPastCap(file)) {
    throw ProcessingException(__FILE__, __LINE__,
                              "Will not calculate MD5 for files larger than 64M", 0);
  }
  unsigned char digest[16];
  md5_final(&context, digest);

  static const char kHexDigits[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int k = 0; k < 16; ++k) {
    text[2 * k] = kHexDigits[digest[k] >> 4];
    text[2 * k + 1] = kHexDigits[digest[k] & 0x0F];
  }
  return new ResultInfo(text);
}

}  // namespace quorvanta
