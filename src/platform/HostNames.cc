/*
 * Answers the host's own name and resolves names to IPv4 addresses. The host name comes from an
 * override kept under a mutex when one is set, otherwise from gethostname. Address lookups go
 * straight to getaddrinfo and do not consult the override.
 */
#include "platform/HostNames.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace quorvanta {
namespace platform {

namespace {

std::mutex nameLock;
// The local static is built on first use. Callers hold nameLock for as long as they use the
// reference.
std::string& nameOverride() {
  static std::string name;
  return name;
}

}  // namespace

void setComputerName(const std::string& name) {
  std::lock_guard<std::mutex> guard(nameLock);
  nameOverride() = name;
}

int computerName(std::string* name) {
  {
    std::lock_guard<std::mutex> guard(nameLock);
    if (!nameOverride().empty()) {
      *name = nameOverride();
      return 0;
    }
  }
  char buffer[HOST_NAME_MAX + 1];
  if (gethostname(buffer, sizeof(buffer)) != 0) return errno;
  // POSIX does not say whether a name cut short is terminated.
  buffer[sizeof(buffer) - 1] = '\0';
  *name = buffer;
  return 0;
}

void hostAddresses(const std::string& name, std::vector<std::string>* addresses) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  // Without a socket type, getaddrinfo lists an address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return;

  std::vector<std::string> seen;
  for (struct addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    const struct sockaddr_in* address =
        reinterpret_cast<const struct sockaddr_in*>(entry->ai_addr);
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) == nullptr) continue;
    // Compares only with this call's results; entries the caller already had may repeat.
    if (std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
    seen.push_back(text);
    addresses->push_back(text);
  }
  freeaddrinfo(found);
}

}  // namespace platform
}  // namespace quorvanta
