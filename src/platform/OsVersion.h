#ifndef QUORVANTA_PLATFORM_OSVERSION_H_
#define QUORVANTA_PLATFORM_OSVERSION_H_

#include <string>

namespace quorvanta {
namespace platform {

// Platform families of the version record.
const int kPlatformOther = 0;  // none of the Windows families (Linux)
const int kPlatformWin9x = 1;
const int kPlatformNt = 2;

// Processor architectures of the version record.
const int kArchitectureIntel = 0;
const int kArchitectureArm64 = 12;
const int kArchitectureAmd64 = 9;
const int kArchitectureUnknown = 0xFFFF;

const int kProductWorkstation = 1;
const int kSuiteHomeServer = 0x8000;

// What the running system says of itself, in the terms of the Windows
// version record. On Linux the family is kPlatformOther, the version numbers
// are the kernel's, kernel is the kernel's name and release from uname
// ("Linux 6.1.0-18-amd64"; empty when uname fails), and servicePack names the
// distribution and the kernel, for example
// "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64)".
struct OsVersion {
  int platformId = kPlatformOther;
  int major = 0;
  int minor = 0;
  int productType = 0;
  int suiteMask = 0;
  int processorArchitecture = kArchitectureUnknown;
  bool serverR2 = false;
  std::string kernel;
  std::string servicePack;
};

// Reads uname and the os-release file (etc/os-release, else
// usr/lib/os-release, below the system root).
OsVersion readOsVersion();

// Test seam: the directory that stands for "/" when reading os-release.
void setSystemRoot(const std::string& root);
std::string systemRoot();

// The distribution's name from os-release text: PRETTY_NAME, else NAME and
// VERSION, else empty. Values may be quoted as in a shell.
std::string distributionName(const std::string& osReleaseText);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_OSVERSION_H_
