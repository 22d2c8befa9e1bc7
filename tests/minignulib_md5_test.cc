/*
 * Checks the MD5 functions against known digests, and against themselves when the same data
 * arrives in other ways. digest_of() takes a fresh context through md5_init, one md5_update per
 * piece and md5_final, and hex() turns the sixteen bytes into text. Tests that need other
 * addresses, odd lengths or the bare state drive the context directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "minignulib/md5.h"

namespace {

std::string hex(const unsigned char digest[16]) {
  // Sixteen bytes make 32 digits plus the terminator. Each snprintf may write three characters,
  // and its terminator is overwritten by the next pair, so only the last one stays, at index 32.
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// Digest of `message` fed in pieces of `piece` bytes (0: all at once).
std::string digest_of(const std::string& message, size_t piece = 0) {
  md5_context context;
  md5_init(&context);
  // A piece longer than the message feeds it in a single update. An empty message makes no update
  // at all, so md5_final directly follows md5_init.
  if (piece == 0) piece = message.size() + 1;
  for (size_t at = 0; at < message.size(); at += piece) {
    // The last piece may be shorter: 65 bytes in pieces of 64 are fed as 64 and 1.
    size_t n = std::min(piece, message.size() - at);
    md5_update(&context, message.data() + at, static_cast<int32_t>(n));
  }
  unsigned char digest[16];
  md5_final(&context, digest);
  return hex(digest);
}

TEST(Md5Test, Rfc1321TestSuite) {
  const std::vector<std::pair<std::string, std::string>> suite = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& v : suite) EXPECT_EQ(digest_of(v.first), v.second) << v.first;
}

TEST(Md5Test, LengthsAroundTheBlockAndPaddingBoundaries) {
  // Padding adds at least one byte and an eight-byte length. 55 + 9 = 64 just fills a block, while
  // 56 + 9 = 65 needs another.
  const std::vector<std::pair<size_t, std::string>> vectors = {
      {55, "ef1772b6dff9a122358552954ad0df65"},  // one final block
      {56, "3b0c8ac703f828b04c6c197006d17218"},  // two final blocks
      {63, "b06521f39153d618550606be297466d5"},
      {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"},
      {1000000, "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto& v : vectors) {
    std::string message(v.first, 'a');
    EXPECT_EQ(digest_of(message), v.second) << v.first;
    // Sizes just below, at and above 64 leave different remainders between updates, and 4096
    // passes many blocks in one call.
    for (size_t piece : {1, 63, 64, 65, 4096}) {
      EXPECT_EQ(digest_of(message, piece), v.second) << v.first << " in pieces of " << piece;
    }
  }
}

TEST(Md5Test, UnalignedDataAndNonPositiveLengths) {
  std::string message;
  // The cast keeps the low eight bits, so i = 37 gives 259 and is stored as 3; the data covers all
  // byte values.
  for (int i = 0; i < 1000; ++i) message += static_cast<char>(i * 7);
  const std::string expected = digest_of(message);
  // The spare bytes leave room for the message at each offset from 1 to 3.
  std::vector<char> storage(message.size() + 8);
  for (size_t offset = 1; offset < 4; ++offset) {
    std::copy(message.begin(), message.end(), storage.begin() + offset);
    md5_context context;
    md5_init(&context);
    md5_update(&context, storage.data() + offset, static_cast<int32_t>(message.size()));
    // Zero and negative lengths must add nothing: the digest still has to equal that of the
    // message alone.
    md5_update(&context, storage.data(), 0);
    md5_update(&context, storage.data(), -5);
    unsigned char digest[16];
    md5_final(&context, digest);
    EXPECT_EQ(hex(digest), expected) << offset;
  }

  md5_context context;
  md5_init(&context);
  unsigned char block[65];
  for (int i = 0; i < 65; ++i) block[i] = static_cast<unsigned char>(i);
  // One block run straight through the transform, from an odd offset, must leave the same state as
  // a 64-byte update. So md5_update has to process a full block at once, and the states are
  // compared before md5_final could add padding.
  md5_transform(&context, block + 1);
  md5_context reference;
  md5_init(&reference);
  md5_update(&reference, block + 1, 64);
  EXPECT_EQ(std::vector<uint32_t>(context.state, context.state + 4),
            std::vector<uint32_t>(reference.state, reference.state + 4));
}

}  // namespace
