/*
 * Fills the version record from uname and the os-release text, and joins both into servicePack.
 * Either source may fail alone: the other still supplies its part. The system root is the only
 * state kept between calls, guarded by a mutex and handed out as a copy. It decides only where
 * os-release is looked for; the uname fields describe the running kernel whatever the root is.
 */
#include "platform/OsVersion.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/FileSystem.h"

namespace quorvanta {
namespace platform {

namespace {

std::mutex rootLock;
// Returns the string itself, so callers hold rootLock while they use the reference.
std::string& rootDirectory() {
  static std::string root("/");
  return root;
}

std::string joinRoot(const std::string& root, const std::string& relative) {
  if (!root.empty() && root.back() == '/') return root + relative;
  return root + "/" + relative;
}

// One os-release value: double or single quotes removed, backslash escapes
// inside double quotes resolved.
std::string unquoteValue(const std::string& raw) {
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
    return raw.substr(1, raw.size() - 2);
  }
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    std::string value;
    for (size_t k = 1; k + 1 < raw.size(); ++k) {
      // An escape drops the backslash and keeps the character after it. The bound stops a
      // backslash just before the closing quote from taking that quote into the value: it is kept
      // as it is.
      if (raw[k] == '\\' && k + 2 < raw.size()) ++k;
      value += raw[k];
    }
    return value;
  }
  return raw;
}

std::map<std::string, std::string> parseOsRelease(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string::size_type equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    // Splits at the first '=', so a value may contain more of them. When a key is repeated, the
    // last line wins.
    values[line.substr(0, equals)] = unquoteValue(line.substr(equals + 1));
  }
  return values;
}

int architectureOf(const std::string& machine) {
  if (machine == "x86_64") return kArchitectureAmd64;
  if (machine == "aarch64") return kArchitectureArm64;
  // Matches "i386" to "i686": an 'i', one character of any kind, then "86".
  if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0) {
    return kArchitectureIntel;
  }
  return kArchitectureUnknown;
}

}  // namespace

void setSystemRoot(const std::string& root) {
  std::lock_guard<std::mutex> guard(rootLock);
  rootDirectory() = root.empty() ? "/" : root;
}

std::string systemRoot() {
  std::lock_guard<std::mutex> guard(rootLock);
  return rootDirectory();
}

std::string distributionName(const std::string& osReleaseText) {
  std::map<std::string, std::string> values = parseOsRelease(osReleaseText);
  // Looking up a missing key yields an empty string, so an absent entry and an empty one are
  // treated alike.
  if (!values["PRETTY_NAME"].empty()) return values["PRETTY_NAME"];
  std::string name = values["NAME"];
  const std::string& version = values["VERSION"];
  if (!name.empty() && !version.empty()) name += " " + version;
  return name;
}

OsVersion readOsVersion() {
  OsVersion version;
  struct utsname system;
  std::string& kernel = version.kernel;
  if (uname(&system) == 0) {
    char* rest = nullptr;
    // For "6.1.0-18-amd64" strtol stops at the first dot, giving major 6, and the second call
    // reads 1 after it. Without a dot there, minor stays 0.
    version.major = static_cast<int>(strtol(system.release, &rest, 10));
    if (*rest == '.') version.minor = static_cast<int>(strtol(rest + 1, nullptr, 10));
    version.processorArchitecture = architectureOf(system.machine);
    kernel = std::string(system.sysname) + " " + system.release;
  }

  std::string root = systemRoot();
  std::string osRelease;
  if (!readFile(joinRoot(root, "etc/os-release"), osRelease)) {
    readFile(joinRoot(root, "usr/lib/os-release"), osRelease);
  }
  std::string distribution = distributionName(osRelease);

  if (distribution.empty()) {
    version.servicePack = kernel;
  } else if (kernel.empty()) {
    version.servicePack = distribution;
  } else {
    version.servicePack = distribution + " (" + kernel + ")";
  }
  return version;
}

}  // namespace platform
}  // namespace quorvanta
