#ifndef QUORVANTA_LIB_LOGLINESCANNER_H_
#define QUORVANTA_LIB_LOGLINESCANNER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvanta {
namespace platform {
class ReadableFile;
}  // namespace platform

// Finds the next non-empty line of an open log file after the offset where a
// reader rests, reading by offset up to a fixed end (the size at the open).
// Whole blank lines before it are consumed. Blanks and zero bytes before a
// line's first other byte are not its text: zeros are dropped, blanks kept
// (up to 4096 of them).
// Holes are skipped without reading them, and one scan reads at most
// kBlankBudget bytes of blanks and zeros. A line comes in pieces of at most
// kMaxPiece bytes. One object per request, over a file the caller owns.
class LogLineScanner {
 public:
  static constexpr size_t kMaxPiece = 65535;
  static constexpr int64_t kBlankBudget = int64_t{4} << 20;
  // The most bytes of a mark, kept before a resting offset to tell the same
  // contents again.
  static constexpr size_t kMaxMark = 4096;
  // The most zero bytes that afterLastLineFeed skips at the end.
  static constexpr int64_t kMaxZeroSkip = int64_t{1} << 30;

  enum Outcome {
    kLine,          // a line with its line feed, or a full piece of a longer one
    kUnterminated,  // the last line, still without its line feed (only zeros after it)
    kNothing,       // no further non-empty line up to the end
    kBudgetSpent,   // the budget ran out in blank bytes before the end
  };
  struct Result {
    Outcome outcome = kNothing;
    // kLine and kUnterminated: the text, cut at a zero byte, without its
    // trailing blanks and line end.
    std::string text;
    // kLine: the offset after the piece. Otherwise the offset after the
    // last line feed consumed, where the unanswered line begins.
    int64_t rest = 0;
    // kBudgetSpent: the bytes from rest up to here are blanks and zeros.
    int64_t blankUntil = 0;
    // kUnterminated: the offset after the line's last byte other than zero
    // (zeros that follow it are not written yet).
    int64_t dataEnd = 0;
  };

  LogLineScanner(platform::ReadableFile& file, int64_t end);
  ~LogLineScanner();
  LogLineScanner(const LogLineScanner&) = delete;
  LogLineScanner& operator=(const LogLineScanner&) = delete;

  // True when the bytes just before offset are these (also when none).
  bool holds(int64_t offset, const std::string& bytes);
  // The mark of an offset: the bytes from the start of the last non-blank
  // line before it up to it (blank lines after that line included), at most
  // the kMaxMark bytes before it; empty at 0. Read from the bytes of the
  // last scan when they hold its start (the line just scanned, say).
  std::string markBefore(int64_t offset);
  // Scans from position; a previous scan that spent its budget found the
  // bytes up to blankFrom blank, and this one goes on from there unless
  // they changed. What is left of a request's budget may be given (at least
  // one block is read).
  Result scan(int64_t position, int64_t blankFrom, int64_t budget = kBlankBudget);
  // Where a first request rests. The end of the data: before a hole that
  // runs to the end, and before the zero bytes that end the file (written
  // beforehand, to be written over in place), read backwards by blocks,
  // outside the blank budget, up to kMaxZeroSkip of them; with more, the
  // offset where that skip stopped. Then the offset after the last line
  // feed among the kBlankBudget bytes before the end of the data; 0 when the
  // file is that short and holds none, else the end of the data.
  int64_t afterLastLineFeed();

 private:
  // The up to count bytes before offset.
  std::string bytesBefore(int64_t offset, size_t count);
  // The offset after the last byte other than zero before top; *bounded
  // false when kMaxZeroSkip zeros were skipped without finding one.
  int64_t beforeTrailingZeros(int64_t top, bool* bounded);
  // The buffered bytes from offset on (a block is read when the buffer does
  // not hold offset); 0 at the end or on a failure.
  size_t fetch(int64_t offset, const char** bytes);
  // Where the hole that runs to the end begins (found by halving, without
  // reading); the end when the last kBlankBudget bytes hold data.
  int64_t dataEnd();
  // False when a non-blank byte lies between the offsets (one block checked).
  bool stillBlank(int64_t from, int64_t to);

  platform::ReadableFile& file_;
  int64_t end_;
  std::unique_ptr<char[]> buffer_;
  int64_t bufferStart_;
  size_t bufferLength_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_LOGLINESCANNER_H_
