/*
 * Checks a package against a separate signature with OpenSSL. Control runs from cheap checks to
 * the costly one: verify tests the descriptor, loads the public key, decodes the Base64 signature,
 * and only then feeds the whole package through SHA-256. Failures after the descriptor test end in
 * refuse, so the log has the reason while the caller just gets kNotVerified. OpenSSL objects sit
 * in unique_ptrs with their own deleters, so early returns release them.
 */
#include "agent_manager/UpgradePackageVerifier.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

#include "lib/LogManager.h"
#include "platform/FileSystem.h"

namespace quorvanta {

namespace {

const size_t kReadPieceSize = 1 << 16;
// Far above the Base64 text of any RSA or EC signature.
const size_t kMaxSignatureText = 16384;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
struct KeyFreer {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestFreer {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct EncodeFreer {
  void operator()(EVP_ENCODE_CTX* context) const { EVP_ENCODE_CTX_free(context); }
};

typedef std::unique_ptr<FILE, FileCloser> FilePtr;
typedef std::unique_ptr<EVP_PKEY, KeyFreer> KeyPtr;

// Null both when the file cannot be opened and when it holds no PEM public key; verify treats the
// two alike.
KeyPtr readPublicKey(const std::string& path) {
  FilePtr file(std::fopen(platform::nativePath(path).c_str(), "rbe"));
  if (!file) return KeyPtr();
  return KeyPtr(PEM_read_PUBKEY(file.get(), nullptr, nullptr, nullptr));
}

// Blanks and line ends anywhere, and a closing ")" at the end, are dropped.
std::string base64Text(const std::string& text) {
  std::string kept;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) kept += c;
  }
  // Runs after the blanks are gone, so "QUJD )" followed by a line end still becomes "QUJD". Only
  // one ")" is dropped.
  if (!kept.empty() && kept[kept.size() - 1] == ')') kept.erase(kept.size() - 1);
  return kept;
}

bool digestMatches(const platform::Descriptor& package, EVP_PKEY* key,
                   const std::string& signature) {
  std::unique_ptr<EVP_MD_CTX, DigestFreer> context(EVP_MD_CTX_new());
  if (!context ||
      EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1) {
    return false;
  }
  std::vector<char> piece(kReadPieceSize);
  uint64_t offset = 0;
  long count;
  while ((count = package.readAt(piece.data(), piece.size(), offset)) > 0) {
    if (EVP_DigestVerifyUpdate(context.get(), piece.data(), static_cast<size_t>(count)) != 1) {
      return false;
    }
    offset += static_cast<uint64_t>(count);
  }
  // A read error partway counts as no match. Without this test the digest of just the bytes read
  // so far would be judged.
  if (count < 0) return false;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(signature.data());
  // OpenSSL gives 1 for a match, 0 for a mismatch and possibly a negative value for other errors,
  // so the result must be compared with 1, not used as a truth value.
  return EVP_DigestVerifyFinal(context.get(), bytes, signature.size()) == 1;
}

// Empties OpenSSL's error queue for this thread, so that a later, unrelated call does not find
// stale errors.
UpgradePackageVerifier::Result refuse(const char* reason) {
  ERR_clear_error();
  QV_LOG_ERROR("Upgrade package not verified: " << reason);
  return UpgradePackageVerifier::kNotVerified;
}

}  // namespace

const char* const UpgradePackageVerifier::kPublicKeyFileName = "upgrade_public_key.pem";

UpgradePackageVerifier::UpgradePackageVerifier(const std::string& publicKeyFile)
    : publicKeyFile_(publicKeyFile) {}

std::string UpgradePackageVerifier::decodeSignature(const std::string& signatureText) {
  std::string text = base64Text(signatureText);
  // Text without its "=" fill is rejected here. The size limit also keeps the cast to int below in
  // range.
  if (text.empty() || text.size() > kMaxSignatureText || text.size() % 4 != 0) return std::string();
  std::unique_ptr<EVP_ENCODE_CTX, EncodeFreer> context(EVP_ENCODE_CTX_new());
  if (!context) return std::string();
  // Four characters give at most three bytes, plus three spare: 8 characters reserve 9 bytes.
  std::vector<unsigned char> decoded(text.size() / 4 * 3 + 3);
  int length = 0;
  int tail = 0;
  EVP_DecodeInit(context.get());
  const unsigned char* input = reinterpret_cast<const unsigned char*>(text.data());
  // EVP_DecodeUpdate returns 0 as well as 1 on success (0 once the end of the data is reached), so
  // only a negative value is an error there.
  if (EVP_DecodeUpdate(context.get(), decoded.data(), &length, input,
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(context.get(), decoded.data() + length, &tail) != 1) {
    ERR_clear_error();
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(decoded.data()),
                     static_cast<size_t>(length + tail));
}

UpgradePackageVerifier::Result UpgradePackageVerifier::verify(
    const platform::Descriptor& package, const std::string& signatureText) const {
  if (!package.valid()) return kPackageUnreadable;
  KeyPtr key = readPublicKey(publicKeyFile_);
  if (!key) return refuse("no public key could be read from the key file");
  std::string signature = decodeSignature(signatureText);
  if (signature.empty()) return refuse("missing or malformed signature");
  if (!digestMatches(package, key.get(), signature)) {
    return refuse("the signature does not match the package");
  }
  return kVerified;
}

}  // namespace quorvanta
