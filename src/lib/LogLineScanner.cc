#include "lib/LogLineScanner.h"

#include <algorithm>
#include <cstring>

#include "lib/StringUtils.h"
#include "platform/ReadableFile.h"

namespace quorvanta {

namespace {

// Bytes read at once; a short log line and the mark before it come in one
// read.
const size_t kBlock = 8192;
// Zero bytes at the end of a file are read backwards in blocks of this size
// and compared in pieces of kZeroPiece bytes.
const size_t kZeroBlock = size_t{1} << 20;
const size_t kZeroPiece = 65536;
const char kZeros[kZeroPiece] = {};
// Blanks kept before a line's text; more are dropped, so that the text
// still fills most of its first piece.
const size_t kMaxLeadingBlanks = 4096;

// Bytes that end a line or pad it: controls, blanks and DEL. Bytes of 128
// and above are text (UTF-8), so they stay.
bool isBlank(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte <= 32 || byte == 127;
}

// The answered text of a piece: up to its first zero byte, without the
// trailing blanks and line end.
std::string textOf(const std::string& piece) { return rtrimControlBytes(piece.c_str()); }

// The offset after the last byte other than zero among the first size bytes,
// 0 when all are zero.
size_t afterLastNonZero(const char* bytes, size_t size) {
  size_t end = size;
  while (end > 0) {
    const size_t piece = std::min(end, kZeroPiece);
    if (memcmp(bytes + end - piece, kZeros, piece) != 0) break;
    end -= piece;
  }
  while (end > 0 && bytes[end - 1] == 0) --end;
  return end;
}

// Where the mark begins among the bytes that end at its offset: after the
// line feed before their last non-blank byte. Without one, 0 when they are
// the whole window before the offset, else npos (the start lies before them).
size_t markStart(const char* bytes, size_t size, bool whole) {
  size_t k = size;
  while (k > 0 && isBlank(bytes[k - 1])) --k;
  const char* lineFeed = k > 0 ? static_cast<const char*>(memrchr(bytes, '\n', k - 1)) : nullptr;
  if (lineFeed != nullptr) return static_cast<size_t>(lineFeed - bytes) + 1;
  return whole ? 0 : std::string::npos;
}

}  // namespace

LogLineScanner::LogLineScanner(platform::ReadableFile& file, int64_t end)
    : file_(file), end_(end), buffer_(new char[kBlock]), bufferStart_(0), bufferLength_(0) {}

LogLineScanner::~LogLineScanner() = default;

size_t LogLineScanner::fetch(int64_t offset, const char** bytes) {
  if (offset < bufferStart_ || offset >= bufferStart_ + static_cast<int64_t>(bufferLength_)) {
    bufferStart_ = offset;
    bufferLength_ = 0;
    if (offset >= end_) return 0;
    const size_t size = static_cast<size_t>(std::min<int64_t>(kBlock, end_ - offset));
    const long count = file_.readAt(offset, buffer_.get(), size);
    if (count <= 0) return 0;
    bufferLength_ = static_cast<size_t>(count);
  }
  const size_t skip = static_cast<size_t>(offset - bufferStart_);
  *bytes = buffer_.get() + skip;
  return bufferLength_ - skip;
}

bool LogLineScanner::holds(int64_t offset, const std::string& bytes) {
  if (offset < static_cast<int64_t>(bytes.size())) return false;
  const int64_t start = offset - static_cast<int64_t>(bytes.size());
  for (size_t done = 0; done < bytes.size();) {
    const char* found = nullptr;
    const size_t count = std::min(fetch(start + static_cast<int64_t>(done), &found),
                                  bytes.size() - done);
    if (count == 0 || memcmp(found, bytes.data() + done, count) != 0) return false;
    done += count;
  }
  return true;
}

std::string LogLineScanner::bytesBefore(int64_t offset, size_t count) {
  const int64_t start = std::max<int64_t>(0, offset - static_cast<int64_t>(count));
  std::string bytes;
  while (start + static_cast<int64_t>(bytes.size()) < offset) {
    const char* found = nullptr;
    const int64_t at = start + static_cast<int64_t>(bytes.size());
    const size_t taken = std::min<size_t>(fetch(at, &found), static_cast<size_t>(offset - at));
    if (taken == 0) break;
    bytes.append(found, taken);
  }
  return bytes;
}

std::string LogLineScanner::markBefore(int64_t offset) {
  // The line just scanned is mostly still in the buffer, with the line feed
  // before it: then nothing is read again.
  const int64_t low = std::max<int64_t>(0, offset - static_cast<int64_t>(kMaxMark));
  const int64_t from = std::max(low, bufferStart_);
  if (offset >= from && offset <= bufferStart_ + static_cast<int64_t>(bufferLength_)) {
    const char* bytes = buffer_.get() + (from - bufferStart_);
    const size_t size = static_cast<size_t>(offset - from);
    const size_t start = markStart(bytes, size, from == low);
    if (start != std::string::npos) return std::string(bytes + start, size - start);
  }
  const std::string bytes = bytesBefore(offset, kMaxMark);
  return bytes.substr(markStart(bytes.data(), bytes.size(), true));
}

bool LogLineScanner::stillBlank(int64_t from, int64_t to) {
  const char* found = nullptr;
  const size_t count = std::min<size_t>(fetch(from, &found), static_cast<size_t>(to - from));
  return std::all_of(found, found + count, isBlank);
}

LogLineScanner::Result LogLineScanner::scan(int64_t position, int64_t blankFrom,
                                            int64_t budget) {
  Result result;
  result.rest = position;
  int64_t offset = blankFrom > position && stillBlank(position, blankFrom) ? blankFrom : position;
  int64_t blankRead = 0;
  std::string piece;  // the blanks kept before the text, then the text
  while (true) {
    const char* bytes = nullptr;
    const size_t count = fetch(offset, &bytes);
    if (count == 0) return result;  // kNothing
    size_t k = 0;
    bool allZero = true;
    for (; k < count && isBlank(bytes[k]); ++k) {
      if (bytes[k] == '\n') {
        result.rest = offset + static_cast<int64_t>(k) + 1;
        piece.clear();
      } else if (bytes[k] != 0 && piece.size() < kMaxLeadingBlanks) {
        piece += bytes[k];
      }
      allZero = allZero && bytes[k] == 0;
    }
    offset += static_cast<int64_t>(k);
    if (k < count) break;  // the line's first other byte
    blankRead += static_cast<int64_t>(count);
    if (blankRead >= budget) {
      result.outcome = kBudgetSpent;
      result.blankUntil = offset;
      return result;
    }
    if (allZero) {  // maybe a hole: go on where data may be
      const int64_t data = file_.nextData(offset);
      offset = data < 0 ? end_ : std::max(offset, data);
    }
  }
  int64_t written = offset;  // after the last byte other than zero
  while (piece.size() < kMaxPiece) {
    const char* bytes = nullptr;
    const size_t count = std::min(fetch(offset, &bytes), kMaxPiece - piece.size());
    if (count == 0) break;
    const char* lineFeed = static_cast<const char*>(memchr(bytes, '\n', count));
    const size_t taken = lineFeed != nullptr ? static_cast<size_t>(lineFeed - bytes) + 1 : count;
    piece.append(bytes, taken);
    offset += static_cast<int64_t>(taken);
    if (lineFeed != nullptr) {
      result.outcome = kLine;
      result.rest = offset;
      result.text = textOf(piece);
      return result;
    }
    size_t k = taken;
    while (k > 0 && bytes[k - 1] == 0) --k;
    if (k > 0) written = offset - static_cast<int64_t>(taken - k);
  }
  result.text = textOf(piece);
  // Zeros after the text and no line feed: a file written in place over
  // preallocated zeros, whose line is not written whole yet.
  if (piece.size() == kMaxPiece && written == offset) {
    result.outcome = kLine;
    result.rest = offset;
    return result;
  }
  result.outcome = kUnterminated;
  result.dataEnd = written;
  return result;
}

int64_t LogLineScanner::dataEnd() {
  int64_t low = std::max<int64_t>(0, end_ - kBlankBudget);
  if (low == end_ || file_.nextData(low) >= 0) return end_;
  // Only a hole from some offset in [0, low] on: find it by halving.
  int64_t high = low;
  low = 0;
  while (low < high) {
    const int64_t middle = low + (high - low) / 2;
    if (file_.nextData(middle) < 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return high;
}

int64_t LogLineScanner::beforeTrailingZeros(int64_t top, bool* bounded) {
  *bounded = true;
  const char* last = nullptr;
  if (top == 0 || fetch(top - 1, &last) == 0 || *last != 0) return top;
  std::unique_ptr<char[]> block(new char[kZeroBlock]);
  int64_t skipped = 0;
  while (top > 0) {
    if (skipped >= kMaxZeroSkip) {
      *bounded = false;
      return top;
    }
    const size_t size = static_cast<size_t>(
        std::min<int64_t>({static_cast<int64_t>(kZeroBlock), top, kMaxZeroSkip - skipped}));
    const int64_t start = top - static_cast<int64_t>(size);
    if (file_.readAt(start, block.get(), size) != static_cast<long>(size)) return top;
    const size_t end = afterLastNonZero(block.get(), size);
    if (end > 0) return start + static_cast<int64_t>(end);
    top = start;
    skipped += static_cast<int64_t>(size);
  }
  return 0;
}

int64_t LogLineScanner::afterLastLineFeed() {
  // Lines end where a trailing hole (a preallocated tail) or a trailing run
  // of zeros begins.
  bool bounded = true;
  int64_t top = beforeTrailingZeros(dataEnd(), &bounded);
  if (!bounded) return top;
  const int64_t dataTop = top;
  const int64_t low = std::max<int64_t>(0, top - kBlankBudget);
  while (top > low) {
    const int64_t start = std::max<int64_t>(low, top - static_cast<int64_t>(kBlock));
    const char* bytes = nullptr;
    const size_t count = std::min<size_t>(fetch(start, &bytes), static_cast<size_t>(top - start));
    if (count == 0) break;
    const void* lineFeed = memrchr(bytes, '\n', count);
    if (lineFeed != nullptr) {
      return start + (static_cast<const char*>(lineFeed) - bytes) + 1;
    }
    top = start;
  }
  return low == 0 ? 0 : dataTop;
}

}  // namespace quorvanta
