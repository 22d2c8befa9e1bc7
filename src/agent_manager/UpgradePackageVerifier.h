#ifndef QUORVANTA_AGENT_MANAGER_UPGRADEPACKAGEVERIFIER_H_
#define QUORVANTA_AGENT_MANAGER_UPGRADEPACKAGEVERIFIER_H_

#include <string>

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
  // around it are ignored. The package is read in pieces, whatever its size.
  Result verify(const std::string& packagePath, const std::string& signatureText) const;

  // The signature bytes, or empty when the text is not Base64.
  static std::string decodeSignature(const std::string& signatureText);

 private:
  const std::string publicKeyFile_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_UPGRADEPACKAGEVERIFIER_H_
