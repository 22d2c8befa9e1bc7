/*
 * Sets up the Windows data retriever: it names the operating system from its version record, then
 * prepares COM and the two WMI connections. The constructor runs these steps in order and ignores
 * their results, so an object always comes out, possibly without WMI services. Each COM step
 * writes its status to lastComResult_, which therefore holds just the latest one. Failures are
 * written to the debug log with the status in hexadecimal.
 */
#include "lib/win32/WindowsDataRetriever.h"

#include <cstdint>

#include "lib/LogManager.h"

namespace quorvanta {

namespace {

// The HRESULT as it is logged: its 32 bits in lowercase hexadecimal.
struct Hex {
  explicit Hex(platform::HResult value) : bits(static_cast<uint32_t>(value)) {}
  uint32_t bits;
};

std::ostream& operator<<(std::ostream& out, const Hex& value) {
  // std::hex stays in force on a stream, so std::dec is put back for the numbers that follow.
  return out << std::hex << value.bits << std::dec;
}

const char* win9xName(int minor) {
  switch (minor) {
    case 0: return "Windows 95 ";
    case 10: return "Windows 98 ";
    case 90: return "Windows ME ";
    default: return "Unknown Windows OS ";
  }
}

const char* windows52Name(const platform::OsVersion& version) {
  // The order decides: the R2 flag wins over the product type and the suite mask, and an AMD64
  // workstation is named before the Home Server bit is looked at.
  if (version.serverR2) return "Windows Server 2003 R2 ";
  if (version.productType == platform::kProductWorkstation &&
      version.processorArchitecture == platform::kArchitectureAmd64) {
    return "Windows XP Professional x64 Edition ";
  }
  if (version.suiteMask & platform::kSuiteHomeServer) return "Windows Home Server ";
  return "Windows Server 2003 ";
}

const char* ntName(const platform::OsVersion& version) {
  // From version 6.0 on, client and server share version numbers, so the product type picks the
  // name: 6.1 is "Windows 7 " for a workstation and "Windows Server 2008 R2 " otherwise. A pair
  // not listed here, such as 6.3, ends at the unknown name.
  bool workstation = version.productType == platform::kProductWorkstation;
  if (version.major == 4 && version.minor == 0) return "Windows NT 4.0 ";
  if (version.major == 5 && version.minor == 0) return "Windows 2000 ";
  if (version.major == 5 && version.minor == 1) return "Windows XP ";
  if (version.major == 5 && version.minor == 2) return windows52Name(version);
  if (version.major == 6 && version.minor == 0) {
    return workstation ? "Windows Vista " : "Windows Server 2008 ";
  }
  if (version.major == 6 && version.minor == 1) {
    return workstation ? "Windows 7 " : "Windows Server 2008 R2 ";
  }
  if (version.major == 6 && version.minor == 2) {
    return workstation ? "Windows 8 " : "Windows Server 2012 ";
  }
  return "Unknown WinNT OS ";
}

}  // namespace

DataRetriever* createDataRetriever(ConfigurationFileAccess* config) {
  return new WindowsDataRetriever("windows", "64", config);
}

WindowsDataRetriever::WindowsDataRetriever(const std::string& osType,
                                           const std::string& architecture,
                                           ConfigurationFileAccess* config)
    : DataRetriever(osType, architecture, config), lastComResult_(platform::kOk) {
  detectOsName();
  // COM has to be set up on this thread before a locator can be created. Both connections are
  // tried even if this fails, and one failing does not stop the other.
  initializeCom();
  connectWmi();
  connectCimv2();
}

// The WMI objects are ours alone: released here (COM itself stays set up).
WindowsDataRetriever::~WindowsDataRetriever() {}

std::string WindowsDataRetriever::osNameFor(const platform::OsVersion& version) {
  std::string name;
  if (version.platformId == platform::kPlatformWin9x && version.major == 4) {
    name = win9xName(version.minor);
  } else if (version.platformId == platform::kPlatformWin9x) {
    name = "Unknown Windows OS ";
  } else if (version.platformId == platform::kPlatformNt) {
    name = ntName(version);
  } else {
    name = "Unknown Operating System ";
  }
  // The name brings its own trailing blank: version 5.1 with "Service Pack 3" gives "Windows XP
  // Service Pack 3 (x64 version)". With no service pack, two blanks stand before the bracket.
  return name + version.servicePack + " (x64 version)";
}

void WindowsDataRetriever::detectOsName() { osName_ = osNameFor(platform::readOsVersion()); }

platform::ComString WindowsDataRetriever::toBstr(const std::string& text) {
  platform::ComString wide;
  wide.reserve(text.size());
  // Each byte becomes one UTF-16 unit of the same value; UTF-8 sequences are not decoded. Reading
  // it as unsigned keeps 0xE9 at 0x00E9, where a signed char would be extended to 0xFFE9.
  for (unsigned char c : text) wide.push_back(static_cast<char16_t>(c));
  return wide;
}

bool WindowsDataRetriever::initializeCom() {
  lastComResult_ = platform::comInitialize();
  if (!platform::succeeded(lastComResult_)) {
    QV_LOG_DEBUG("Failed to initialize COM library. Error code = 0x" << Hex(lastComResult_));
    return false;
  }
  // Process-wide COM security can be set only once COM is initialised, so a failure above returns
  // before this call.
  lastComResult_ = platform::comInitializeSecurity();
  if (!platform::succeeded(lastComResult_)) {
    QV_LOG_DEBUG("Failed to initialize security. Error code = 0x" << Hex(lastComResult_));
    return false;
  }
  return true;
}

bool WindowsDataRetriever::connectWmi() {
  return connectNamespace("ROOT\\WMI", "Connected to ROOT\\WMI namespace", &wmiLocator_,
                          &wmiServices_);
}

bool WindowsDataRetriever::connectCimv2() {
  return connectNamespace("ROOT\\CIMV2", "Connected to ROOT\\CIMV2 WMI namespace",
                          &cimv2Locator_, &cimv2Services_);
}

bool WindowsDataRetriever::connectNamespace(
    const std::string& name, const std::string& connectedText,
    std::unique_ptr<platform::WmiLocator>* locator,
    std::unique_ptr<platform::WmiServices>* services) {
  // If no locator can be created, the services pointer is left null, and runWmiQuery answers false
  // for a null one.
  lastComResult_ = platform::createWmiLocator(locator);
  if (!platform::succeeded(lastComResult_)) {
    QV_LOG_DEBUG("Failed to create IWbemLocator object. Err code = 0x" << Hex(lastComResult_));
    return false;
  }
  lastComResult_ = (*locator)->connectServer(toBstr(name), services);
  if (!platform::succeeded(lastComResult_)) {
    QV_LOG_DEBUG("Could not connect. Error code = 0x" << Hex(lastComResult_));
    return false;
  }
  QV_LOG_DEBUG(connectedText);
  return true;
}

}  // namespace quorvanta
