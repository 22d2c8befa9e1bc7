#ifndef QUORVANTA_PLATFORM_DIRECTORIES_H_
#define QUORVANTA_PLATFORM_DIRECTORIES_H_

#include <string>

namespace quorvanta {
namespace platform {

// The directory for temporary files: $TMPDIR when set and not empty, else "/tmp".
std::string tempDirectory();

// The root under which the stand-ins of Windows facilities keep their state:
// $QV_STATE_DIR when set and not empty, else "/var/lib/quorvanta".
std::string stateDirectory();

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_DIRECTORIES_H_
