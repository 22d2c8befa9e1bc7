// Helpers shared by the upgrade tests and benchmark: zip archives written with minizip's writer, key pairs and signatures made
// with the openssl command-line tool, and request bytes.
#ifndef QUORVANTA_TESTS_UPGRADETESTSUPPORT_H_
#define QUORVANTA_TESTS_UPGRADETESTSUPPORT_H_

#include <unistd.h>
#include <zip.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "ManagerProcess.h"  // readFile, writeFile
#include "TempDir.h"
#include "agent_manager/CommandProcessor.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace qvtest {

inline void runOrThrow(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Restores the process's current directory, which extraction changes.
class CurrentDirectoryGuard {
 public:
  CurrentDirectoryGuard() {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof(buffer)) == nullptr) throw std::runtime_error("getcwd failed");
    saved_ = buffer;
  }
  ~CurrentDirectoryGuard() {
    if (chdir(saved_.c_str()) != 0) std::perror("chdir");
  }

 private:
  std::string saved_;
};

// Makes the manager look for its public key file in the given directory.
class KeyDirectory {
 public:
  explicit KeyDirectory(const std::string& directory) {
    quorvanta::platform::setProgramDirectoryForTesting(directory);
  }
  ~KeyDirectory() { quorvanta::platform::setProgramDirectoryForTesting(""); }
  KeyDirectory(const KeyDirectory&) = delete;
  KeyDirectory& operator=(const KeyDirectory&) = delete;
};

using quorvanta::platform::pathExists;

struct ZipEntry {
  std::string name;  // a name ending in '/' is a directory entry
  std::string data;
};

// Writes the archive; method 0 stores the data as it is, Z_DEFLATED packs it.
inline void writeZip(const std::string& path, const std::vector<ZipEntry>& entries,
                     int method = Z_DEFLATED) {
  zipFile archive = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (archive == nullptr) throw std::runtime_error("zipOpen64 failed: " + path);
  for (const ZipEntry& entry : entries) {
    zip_fileinfo info = {};
    info.tmz_date.tm_year = 2020;
    info.tmz_date.tm_mon = 4;
    info.tmz_date.tm_mday = 17;
    info.tmz_date.tm_hour = 12;
    int level = method == 0 ? 0 : Z_DEFAULT_COMPRESSION;
    if (zipOpenNewFileInZip64(archive, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                              nullptr, method, level, 1) != ZIP_OK ||
        (!entry.data.empty() &&
         zipWriteInFileInZip(archive, entry.data.data(),
                             static_cast<unsigned>(entry.data.size())) != ZIP_OK) ||
        zipCloseFileInZip(archive) != ZIP_OK) {
      zipClose(archive, nullptr);
      throw std::runtime_error("writing zip entry failed: " + entry.name);
    }
  }
  zipClose(archive, nullptr);
}

// A key pair made by the openssl tool: the private key stays in the
// directory as private.pem, the public key is upgrade_public_key.pem.
class SigningKey {
 public:
  // algorithm: "RSA" or "EC".
  SigningKey(const std::string& directory, const std::string& algorithm)
      : privateKey_(directory + "/private.pem"),
        publicKey_(directory + "/upgrade_public_key.pem") {
    std::string options = algorithm == "EC" ? "-pkeyopt ec_paramgen_curve:P-256"
                                            : "-pkeyopt rsa_keygen_bits:2048";
    runOrThrow("openssl genpkey -algorithm " + algorithm + " " + options + " -out '" +
               privateKey_ + "' 2>/dev/null");
    runOrThrow("openssl pkey -in '" + privateKey_ + "' -pubout -out '" + publicKey_ + "'");
  }

  const std::string& publicKeyFile() const { return publicKey_; }

  // The Base64 text of the package file's SHA-256 signature.
  std::string sign(const std::string& package) const {
    std::string signature = package + ".sig";
    runOrThrow("openssl dgst -sha256 -sign '" + privateKey_ + "' -out '" + signature + "' '" +
               package + "'");
    runOrThrow("openssl base64 -in '" + signature + "' -out '" + signature + ".b64'");
    return readFile(signature + ".b64");
  }

 private:
  std::string privateKey_;
  std::string publicKey_;
};

// The bytes that a processor receives: the text and the receiver's zero byte.
inline quorvanta::Request requestOf(const std::string& text) {
  quorvanta::Request request(text.begin(), text.end());
  request.push_back('\0');
  return request;
}

// A framed request: name "(" file "," payload ")".
inline quorvanta::Request upgradeRequest(const std::string& name, const std::string& file,
                                         const std::string& payload) {
  return requestOf(name + "(" + file + "," + payload + ")");
}

}  // namespace qvtest

#endif  // QUORVANTA_TESTS_UPGRADETESTSUPPORT_H_
