#ifndef QUORVANTA_AGENT_MANAGER_UPGRADEPACKAGEVERIFIER_H_
#define QUORVANTA_AGENT_MANAGER_UPGRADEPACKAGEVERIFIER_H_

#include <string>

#include "platform/Descriptor.h"

namespace quorvanta {

// Checks that an upgrade package file carries a valid SHA-256 signature
// (RSA or EC, as made by "openssl dgst -sha256 -sign") by the holder of the
// private key that matches the public key in a PEM file.
class UpgradePackageVerifier {
 public:
  enum Result { kVerified, kPackageUnreadable, kNotVerified };

  // The name of the public key file in the manager's program directory.
  static const char* const kPublicKeyFileName;

  explicit UpgradePackageVerifier(const std::string& publicKeyFile);

  // The signature is Base64 text; blanks, line ends and a trailing ")"
  // around it are ignored. The package is read from its start through the
  // descriptor (its file position is left alone), in pieces, whatever its
  // size; no descriptor reads as an unreadable package.
  Result verify(const platform::Descriptor& package, const std::string& signatureText) const;

  // The signature bytes, or empty when the text is not Base64.
  static std::string decodeSignature(const std::string& signatureText);

 private:
  const std::string publicKeyFile_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_UPGRADEPACKAGEVERIFIER_H_
