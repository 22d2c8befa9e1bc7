#include "lib/FileLogger.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/Threads.h"
#include "zthread/Guard.h"

namespace quorvanta {

namespace {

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
  if (!fileName_.empty()) open(std::ios_base::app);
}

FileLogger::~FileLogger() { close(); }

void FileLogger::open(std::ios_base::openmode mode) {
  stream_.open(fileName_.c_str(), std::ios_base::out | mode);
}

void FileLogger::close() {
  ZThread::Guard<ZThread::FastMutex> guard(lock_);
  closeStream();
}

void FileLogger::closeStream() {
  if (stream_.is_open()) {
    stream_.flush();
    stream_.close();
  }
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
  if (!stream_.is_open()) return;
  stream_ << prefix(level, file, line) << message << '\n';
  stream_.flush();
  rollOver();
}

void FileLogger::rollOver() {
  if (!stream_.is_open()) return;
  struct stat info;
  if (stat(fileName_.c_str(), &info) != 0) return;
  const long long limit = static_cast<long long>(maxSizeMB_) * (1LL << 20);
  if (static_cast<long long>(info.st_size) <= limit) return;

  const std::string oldName = fileName_ + ".old";
  std::remove(oldName.c_str());
  closeStream();
  // When the file cannot be moved aside, keep appending to it: the current
  // log is never emptied.
  if (std::rename(fileName_.c_str(), oldName.c_str()) == 0) {
    open(std::ios_base::trunc);
  } else {
    open(std::ios_base::app);
  }
}

}  // namespace quorvanta
