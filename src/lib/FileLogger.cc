#include "lib/FileLogger.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/FileSystem.h"
#include "platform/Threads.h"
#include "zthread/Guard.h"

namespace quorvanta {

namespace {

const unsigned kNewFileMode = 0640;

const char* levelWord(int level) {
  switch (level) {
    case 1: return "FATAL";
    case 2: return "ERROR";
    case 3: return "WARN";
    case 4: return "INFO";
    default: return "DEBUG";
  }
}

}  // namespace

FileLogger::FileLogger(const char* fileName, int level, int maxSizeMB)
    : level_(level), fileName_(fileName ? fileName : ""), maxSizeMB_(maxSizeMB) {
  ZThread::Guard<ZThread::FastMutex> guard(lock_);
  // An empty name opens nothing: the logger then drops every line.
  if (!fileName_.empty()) open();
}

FileLogger::~FileLogger() { close(); }

void FileLogger::open() {
  file_.reset(platform::openRegularFileForAppending(fileName_, kNewFileMode));
  openError_ = file_.valid() ? 0 : errno;
  lineCut_ = false;
}

int FileLogger::openError() {
  ZThread::Guard<ZThread::FastMutex> guard(lock_);
  return openError_;
}

void FileLogger::close() {
  ZThread::Guard<ZThread::FastMutex> guard(lock_);
  file_.reset();
}

std::string FileLogger::prefix(int level, const char* file, int line) {
  time_t now = currentTime();
  struct tm local;
  localtime_r(&now, &local);
  char buffer[1024];
  memset(buffer, 0, sizeof(buffer));
  // snprintf truncates an over-long prefix (only an extreme source path).
  if (isDebugEnabled()) {
    snprintf(buffer, sizeof(buffer),
             "|%s\t|%.4d-%.2d-%.2d|%.2d:%.2d:%.2d|Thread[%6li]|[%s:%d]|\t",
             levelWord(level), local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec,
             static_cast<long>(platform::currentThreadId()), file ? file : "", line);
  } else {
    snprintf(buffer, sizeof(buffer), "|%s\t|%.4d-%.2d-%.2d|%.2d:%.2d:%.2d|\t|\t|\t",
             levelWord(level), local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec);
  }
  return buffer;
}

void FileLogger::write(const std::string& message, int level, const char* file, int line) {
  ZThread::Guard<ZThread::FastMutex> guard(lock_);
  if (!file_.valid()) return;
  std::string text = lineCut_ ? "\n" : "";
  text.append(prefix(level, file, line)).append(message).push_back('\n');
  size_t written = 0;
  bool whole = file_.writeAll(text.data(), text.size(), &written);
  // Nothing written leaves the file as it was, cut or not.
  if (written > 0) lineCut_ = !whole;
  rollOver();
}

void FileLogger::rollOver() {
  const int64_t size = file_.size();
  const int64_t limit = static_cast<int64_t>(maxSizeMB_) * (INT64_C(1) << 20);
  if (size < 0 || size <= limit) return;

  const std::string oldName = fileName_ + ".old";
  platform::removeFile(oldName);
  // When the file cannot be moved aside, keep appending to it: the current
  // log is never emptied. Once moved, the name is reopened for appending, so
  // a file put there meanwhile is not emptied either.
  if (!platform::renameFile(fileName_, oldName)) return;
  open();
}

}  // namespace quorvanta
