#include "agent_manager/Unzip.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "platform/FileTree.h"
#include "platform/FileSystem.h"

namespace quorvanta {

namespace {

const size_t kCopyBufferSize = 8192;
const size_t kNameBufferSize = 256;

// The part of an entry name after its last separator; empty for entries
// that name a directory or would step out of the target directory.
std::string outputName(const char* entryName) {
  std::string name(entryName);
  size_t cut = name.find_last_of("/\\");
  std::string base = (cut == std::string::npos) ? name : name.substr(cut + 1);
  if (base == "." || base == "..") return std::string();
  return base;
}

int readEntryName(unzFile archive, char* name, unz_file_info64* info) {
  int error = unzGetCurrentFileInfo64(archive, info, name, kNameBufferSize,
                                      nullptr, 0, nullptr, 0);
  // A name that does not fit would be left unterminated.
  if (error == UNZ_OK && info->size_filename >= kNameBufferSize) error = UNZ_BADZIPFILE;
  if (error != UNZ_OK) {
    std::printf("error %d with zipfile in unzGetCurrentFileInfo\n", error);
  }
  return error;
}

// Copies the open entry into the output file; 0 or the error that ended it.
int copyEntry(unzFile archive, FILE* output, char* buffer) {
  for (;;) {
    int read = unzReadCurrentFile(archive, buffer, kCopyBufferSize);
    if (read < 0) {
      std::printf("error %d with zipfile in unzReadCurrentFile\n", read);
      return read;
    }
    if (read == 0) return UNZ_OK;
    if (std::fwrite(buffer, 1, static_cast<size_t>(read), output) != static_cast<size_t>(read)) {
      std::printf("error in writing extracted file\n");
      return UNZ_ERRNO;
    }
  }
}

int closeEntry(unzFile archive) {
  int error = unzCloseCurrentFile(archive);
  if (error != UNZ_OK) std::printf("error %d with zipfile in unzCloseCurrentFile\n", error);
  return error;
}

}  // namespace

int unzipToDirectory(const std::string& archivePath, const std::string& targetDirectory) {
  unzFile archive = unzOpen64(platform::nativePath(archivePath).c_str());
  if (archive == nullptr) return kUnzipCannotOpenArchive;
  if (!platform::changeDirectory(targetDirectory)) {
    unzClose(archive);
    return kUnzipCannotEnterDirectory;
  }
  int error = extractAllEntries(archive);
  unzCloseCurrentFile(archive);
  unzClose(archive);
  return error == UNZ_OK ? kUnzipDone : kUnzipEntryFailed;
}

int extractAllEntries(unzFile archive) {
  unz_global_info64 info;
  int error = unzGetGlobalInfo64(archive, &info);
  if (error != UNZ_OK) {
    std::printf("error %d with zipfile in unzGetGlobalInfo \n", error);
    return error;
  }
  for (ZPOS64_T entry = 0; entry < info.number_entry; ++entry) {
    if (entry > 0) {
      error = unzGoToNextFile(archive);
      if (error != UNZ_OK) {
        std::printf("error %d with zipfile in unzGoToNextFile\n", error);
        return error;
      }
    }
    error = extractCurrentEntry(archive);
    if (error != UNZ_OK) return error;
  }
  return UNZ_OK;
}

int extractCurrentEntry(unzFile archive) {
  char entryName[kNameBufferSize];
  unz_file_info64 info;
  int error = readEntryName(archive, entryName, &info);
  if (error != UNZ_OK) return error;

  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBufferSize]);
  if (!buffer) {
    std::printf("Error allocating memory\n");
    return UNZ_INTERNALERROR;
  }
  std::string name = outputName(entryName);
  if (name.empty()) return UNZ_OK;

  error = unzOpenCurrentFilePassword(archive, nullptr);
  if (error != UNZ_OK) {
    std::printf("error %d with zipfile in unzOpenCurrentFilePassword\n", error);
    unzCloseCurrentFile(archive);
    return error;
  }
  FILE* output = std::fopen(name.c_str(), "wbe");
  if (output == nullptr) {
    std::printf("error opening %s\n", name.c_str());
    unzCloseCurrentFile(archive);
    return UNZ_ERRNO;
  }
  std::printf(" extracting: %s\n", name.c_str());
  error = copyEntry(archive, output, buffer.get());
  if (std::fclose(output) != 0 && error == UNZ_OK) {
    std::printf("error in writing extracted file\n");
    error = UNZ_ERRNO;
  }
  if (error != UNZ_OK) {
    unzCloseCurrentFile(archive);
    return error;
  }
  setFileDosDate(name, info.dosDate);
  return closeEntry(archive);
}

void setFileDosDate(const std::string& fileName, unsigned long dosDate) {
  unsigned long date = dosDate >> 16;
  unsigned long time = dosDate & 0xFFFF;
  struct tm local;
  std::memset(&local, 0, sizeof(local));
  local.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  local.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  local.tm_mday = static_cast<int>(date & 0x1F);
  local.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  local.tm_min = static_cast<int>((time >> 5) & 0x3F);
  local.tm_sec = static_cast<int>(time & 0x1F) * 2;
  local.tm_isdst = -1;
  std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1)) return;
  platform::setFileWriteTime(fileName, when);
}

}  // namespace quorvanta
