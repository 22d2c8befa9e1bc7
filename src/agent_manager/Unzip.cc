/*
 * Extracts a zip archive flat into one directory, reading it through an open descriptor.
 * unzipToDirectory opens both and hands them to unzipDescriptor, which gives minizip the
 * DescriptorStream callbacks and enters the directory; extractAllEntries then walks the entries in
 * order and extractCurrentEntry writes each one. The first failing entry ends the run, and files
 * extracted before it stay. Inner functions pass on minizip's codes, which unzipDescriptor reduces
 * to the kUnzip results, while the target collects the identity of the files written.
 */
#include "agent_manager/Unzip.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "lib/LogManager.h"
#include "platform/FileSystem.h"
#include "platform/FileTree.h"

namespace quorvanta {

namespace {

const size_t kCopyBufferSize = 8192;
// Includes the terminator, so the longest entry name accepted is 255 bytes; readEntryName refuses
// longer ones.
const size_t kNameBufferSize = 256;

// The zip reader's file functions over an open descriptor: positioned reads
// of a file opened once, whatever happens to its name meanwhile.
struct DescriptorStream {
  const platform::Descriptor* file;
  uint64_t position;
  // Set by a failed read and not cleared again, so streamError keeps reporting it for this
  // archive.
  int error;
};

// The name is ignored: opaque is the DescriptorStream from unzipDescriptor, and returning it makes
// it the handle passed to the other callbacks.
voidpf ZCALLBACK openStream(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK readStream(voidpf, voidpf opened, void* buffer, uLong size) {
  DescriptorStream* stream = static_cast<DescriptorStream*>(opened);
  uLong done = 0;
  // readAt may deliver less than asked, so the loop goes on until the request is filled. End of
  // file (0) and an error (negative) both stop it and return what was read, but only the error is
  // recorded.
  while (done < size) {
    long count = stream->file->readAt(static_cast<char*>(buffer) + done, size - done,
                                      stream->position);
    if (count < 0) stream->error = 1;
    if (count <= 0) break;
    done += static_cast<uLong>(count);
    stream->position += static_cast<uint64_t>(count);
  }
  return done;
}

uLong ZCALLBACK writeStream(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tellStream(voidpf, voidpf opened) {
  return static_cast<DescriptorStream*>(opened)->position;
}

long ZCALLBACK seekStream(voidpf, voidpf opened, ZPOS64_T offset, int origin) {
  DescriptorStream* stream = static_cast<DescriptorStream*>(opened);
  uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
    base = stream->position;
  } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
    int64_t size = stream->file->size();
    if (size < 0) return -1;
    base = static_cast<uint64_t>(size);
  } else if (origin != ZLIB_FILEFUNC_SEEK_SET) {
    return -1;
  }
  // The unsigned sum wraps, so an offset made from -4 moves backwards: a base of 100 gives 96.
  stream->position = base + offset;
  return 0;
}

int ZCALLBACK closeStream(voidpf, voidpf) { return 0; }  // the descriptor stays its owner's

int ZCALLBACK streamError(voidpf, voidpf opened) {
  return static_cast<DescriptorStream*>(opened)->error;
}

// The part of an entry name after its last separator; empty for entries
// that name a directory or would step out of the target directory.
std::string outputName(const char* entryName) {
  std::string name(entryName);
  size_t cut = name.find_last_of("/\\");
  // "docs/a.txt" gives "a.txt", "..\\x" gives "x", and "docs/" gives an empty name.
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

// Copies the open entry into the output file (at path); 0 or the error that
// ended it.
int copyEntry(unzFile archive, const platform::Descriptor& output, const std::string& path,
              char* buffer) {
  for (;;) {
    int read = unzReadCurrentFile(archive, buffer, kCopyBufferSize);
    if (read < 0) {
      std::printf("error %d with zipfile in unzReadCurrentFile\n", read);
      return read;
    }
    if (read == 0) return UNZ_OK;
    if (!output.writeAll(buffer, static_cast<size_t>(read))) {
      QV_LOG_ERROR("Unable to write the extracted file " << path << ": " << strerror(errno));
      std::printf("error in writing extracted file\n");
      return UNZ_ERRNO;
    }
  }
}

int closeEntry(unzFile archive) {
  // minizip compares the checksum here once an entry was read to its end, so damaged data may show
  // up only at this call.
  int error = unzCloseCurrentFile(archive);
  if (error != UNZ_OK) std::printf("error %d with zipfile in unzCloseCurrentFile\n", error);
  return error;
}

}  // namespace

int unzipToDirectory(const std::string& archivePath, const std::string& targetDirectory) {
  platform::Descriptor archive(platform::openRegularFileForReading(archivePath));
  if (!archive.valid()) return kUnzipCannotOpenArchive;
  platform::TrustedDirectory directory;
  ExtractionTarget target;
  // If the directory cannot be opened, the pointer is left as it was and unzipDescriptor reports
  // the failure, after it has tried the archive.
  if (directory.open(targetDirectory, false, nullptr)) target.directory = &directory;
  return unzipDescriptor(archive, &target);
}

int unzipDescriptor(const platform::Descriptor& archive, ExtractionTarget* target) {
  // Lives in this frame while minizip holds its address, so the archive must be closed before
  // every return that follows a successful open.
  DescriptorStream stream = {&archive, 0, 0};
  zlib_filefunc64_def functions = {openStream, readStream,  writeStream, tellStream,
                                   seekStream, closeStream, streamError, &stream};
  unzFile opened = unzOpen2_64("", &functions);
  if (opened == nullptr) return kUnzipCannotOpenArchive;
  if (target->directory == nullptr || !target->directory->enter()) {
    unzClose(opened);
    return kUnzipCannotEnterDirectory;
  }
  int error = extractAllEntries(opened, target);
  // Without an open entry this just returns an error code, which is ignored.
  unzCloseCurrentFile(opened);
  unzClose(opened);
  return error == UNZ_OK ? kUnzipDone : kUnzipEntryFailed;
}

int extractAllEntries(unzFile archive, ExtractionTarget* target) {
  unz_global_info64 info;
  int error = unzGetGlobalInfo64(archive, &info);
  if (error != UNZ_OK) {
    std::printf("error %d with zipfile in unzGetGlobalInfo \n", error);
    return error;
  }
  for (ZPOS64_T entry = 0; entry < info.number_entry; ++entry) {
    // A newly opened archive already stands on its first entry, so moving on starts with the
    // second.
    if (entry > 0) {
      error = unzGoToNextFile(archive);
      if (error != UNZ_OK) {
        std::printf("error %d with zipfile in unzGoToNextFile\n", error);
        return error;
      }
    }
    error = extractCurrentEntry(archive, target);
    if (error != UNZ_OK) return error;
  }
  return UNZ_OK;
}

int extractCurrentEntry(unzFile archive, ExtractionTarget* target) {
  char entryName[kNameBufferSize];
  unz_file_info64 info;
  int error = readEntryName(archive, entryName, &info);
  if (error != UNZ_OK) return error;

  // The non-throwing form turns a failed allocation into a return code, like the other errors
  // here.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBufferSize]);
  if (!buffer) {
    std::printf("Error allocating memory\n");
    return UNZ_INTERNALERROR;
  }
  std::string name = outputName(entryName);
  // Counts as success, so an entry that names a directory is skipped without ending the
  // extraction.
  if (name.empty()) return UNZ_OK;

  error = unzOpenCurrentFilePassword(archive, nullptr);
  if (error != UNZ_OK) {
    std::printf("error %d with zipfile in unzOpenCurrentFilePassword\n", error);
    unzCloseCurrentFile(archive);
    return error;
  }
  platform::Descriptor output;
  const std::string path = target->directory->pathOf(name);
  // A refused name leaves output invalid and so fails like a file that could not be made, which
  // ends the whole extraction.
  if (name != target->refusedName) {
    output.reset(target->directory->createFile(name));
    if (!output.valid()) {
      QV_LOG_ERROR("Unable to make the extracted file " << path << ": " << strerror(errno));
    }
  }
  if (!output.valid()) {
    std::printf("error opening %s\n", name.c_str());
    unzCloseCurrentFile(archive);
    return UNZ_ERRNO;
  }
  std::printf(" extracting: %s\n", name.c_str());
  error = copyEntry(archive, output, path, buffer.get());
  platform::FileIdentity identity;
  // Taken from the descriptor while it is open, so it describes the file just written even if its
  // name has since come to mean another.
  if (error == UNZ_OK && !output.identify(&identity)) error = UNZ_ERRNO;
  // Closed first, so that the write time set below comes after the last write.
  output.reset();
  if (error != UNZ_OK) {
    unzCloseCurrentFile(archive);
    return error;
  }
  target->written[name] = identity;
  setFileDosDate(path, info.dosDate);
  // The entry is already in written at this point, even if closing reports a bad checksum.
  return closeEntry(archive);
}

void setFileDosDate(const std::string& fileName, unsigned long dosDate) {
  // The upper half holds the date and the lower half the time. 0x00210000 has the date 0x21: year
  // field 0, month 1, day 1, which become tm_year 80, tm_mon 0 and tm_mday 1.
  unsigned long date = dosDate >> 16;
  unsigned long time = dosDate & 0xFFFF;
  struct tm local;
  std::memset(&local, 0, sizeof(local));
  local.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  local.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  local.tm_mday = static_cast<int>(date & 0x1F);
  local.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  local.tm_min = static_cast<int>((time >> 5) & 0x3F);
  // Stored in steps of two seconds: a field of 29 means 58.
  local.tm_sec = static_cast<int>(time & 0x1F) * 2;
  // Lets mktime work out daylight saving for that day; a fixed value could shift the time by an
  // hour.
  local.tm_isdst = -1;
  // mktime normalises fields outside their range instead of rejecting them: month field 0 gives
  // tm_mon -1, December of the year before.
  std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1)) return;
  platform::setFileWriteTime(fileName, when);
}

}  // namespace quorvanta
