#include "lib/RequestReplay.h"

#include <cerrno>
#include <memory>
#include <vector>

#include "lib/Exception.h"
#include "lib/ReplaySlots.h"
#include "lib/UnitTestTask.h"
#include "platform/Descriptor.h"
#include "platform/FileSystem.h"
#include "platform/ReadableFile.h"
#include "platform/ResolvedPath.h"
#include "zthread/Thread.h"

namespace quorvanta {

namespace {

// Tasks of one replay that run at once.
const int kMaxRunningTasks = 8;
// A piece is a line up to its line feed, or this many bytes of a longer one.
const size_t kMaxPiece = 4095;

[[noreturn]] void fail(int line, const char* message) {
  throw ProcessingException(__FILE__, line, message, 0);
}

// The message, ": " and why.
[[noreturn]] void failBecause(int line, const char* message, const std::string& why) {
  throw ProcessingException(__FILE__, line, (std::string(message) + ": " + why).c_str(), 0);
}

// Reads a file in pieces as a 4096-byte line reader gives them.
class PieceReader {
 public:
  bool open(const platform::ResolvedPath& path) { return file_.open(path); }

  // The next piece; false at the end. Throws when a read fails.
  bool next(std::string& piece) {
    piece.clear();
    while (piece.size() < kMaxPiece) {
      if (position_ == end_ && !fill()) return !piece.empty();
      char c = buffer_[position_++];
      piece += c;
      if (c == '\n') break;
    }
    return true;
  }

 private:
  bool fill() {
    long count = file_.read(buffer_, sizeof(buffer_));
    if (count < 0) fail(__LINE__, "Failed to read the request file.");
    position_ = 0;
    end_ = static_cast<size_t>(count);
    return count > 0;
  }

  platform::ReadableFile file_;
  char buffer_[16384];
  size_t position_ = 0;
  size_t end_ = 0;
};

}  // namespace

// The request file's directory is walked once, links on the way followed
// only under the rule (platform::ResolvedPath); the request is read and the
// result made through its descriptor, so that no one can swap a directory
// on the way between the two and have root write elsewhere.
void replayRequestFile(const std::string& path) {
  platform::ResolvedPath holder;
  platform::ResolvedPath request;
  std::string why;
  if (!holder.resolve(path, platform::LastLink::kKept, &why) ||
      !request.resolveIn(holder, holder.name(), platform::LastLink::kFollowed, &why)) {
    if (errno == EACCES || errno == ELOOP)
      failBecause(__LINE__, "Failed to open the request file", why);
    fail(__LINE__, "Input file does not exist.");
  }
  if (!request.exists()) fail(__LINE__, "Input file does not exist.");
  PieceReader reader;
  if (!reader.open(request)) fail(__LINE__, "Failed to open the request file.");
  // The result file may sit in a directory that others can write: it is
  // always a new file of its own, whatever the name held before.
  std::shared_ptr<platform::Descriptor> output = std::make_shared<platform::Descriptor>(
      platform::createFileInPlaceOf(holder.directory(), holder.name() + ".result"));
  if (!output->valid()) fail(__LINE__, "Failed to create the result file.");
  std::shared_ptr<ZThread::FastMutex> lock = std::make_shared<ZThread::FastMutex>();
  std::shared_ptr<ReplaySlots> slots = std::make_shared<ReplaySlots>(kMaxRunningTasks);

  std::string piece;
  while (reader.next(piece)) {
    slots->acquire();
    std::vector<std::string> requests(1, piece);
    ZThread::Thread thread(ZThread::Task(new UnitTestTask(requests, lock, output, slots)));
  }
}

}  // namespace quorvanta
