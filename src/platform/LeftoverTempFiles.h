#ifndef QUORVANTA_PLATFORM_LEFTOVERTEMPFILES_H_
#define QUORVANTA_PLATFORM_LEFTOVERTEMPFILES_H_

#include <string>
#include <vector>

namespace quorvanta {
namespace platform {

// One leftover temporary file found beside a target: its path, and the
// system's error text when it could not be removed (empty when removed).
struct LeftoverTempFile {
  std::string path;
  std::string error;
};

// Removes what a replacement (createTempIn) leaves beside path when its
// writer dies before the rename: regular files named <name>.tmp.<pid>.<n>
// in path's directory (reached as ResolvedPath walks it). A file whose pid
// is a live process other than this one is left to its writer. Nothing is
// followed: a link, directory or anything else of that name is left alone.
// Returns the files acted on; a directory that cannot be reached or read
// gives none.
std::vector<LeftoverTempFile> removeLeftoverTempFiles(const std::string& path);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_LEFTOVERTEMPFILES_H_
