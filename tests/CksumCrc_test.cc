/*
 * Checks the checksum against known cksum values, the table form against cksumCrcUpdate, and one
 * buffer fed whole against the same buffer fed in random pieces. The generators have fixed seeds,
 * so a run repeats the same bytes and piece sizes and a failure can be reproduced.
 */
#include "lib/CksumCrc.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quorvanta {
namespace {

std::vector<unsigned char> randomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(count);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

TEST(CksumCrcTest, KnownValues) {
  CksumCrc empty;
  EXPECT_EQ(4294967295u, empty.finish());
  CksumCrc check;
  check.update("123456789", 9);
  EXPECT_EQ(930766865u, check.finish());  // cksum of the nine digits
}

// The folding form against the table form: every length around the 16- and
// 64-byte steps, at every alignment, continued from a state.
TEST(CksumCrcTest, FastFormEqualsTheTableForm) {
  // The largest reach is offset 15 plus size 300, well inside the 4160 bytes; the full length is
  // compared once at the end.
  const std::vector<unsigned char> bytes = randomBytes(4096 + 64, 1);
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t size = 0; size <= 300; ++size) {
      const unsigned char* data = bytes.data() + offset;
      ASSERT_EQ(cksumCrcByTable(0x12345678u, data, size), cksumCrcUpdate(0x12345678u, data, size))
          << offset << " " << size;
    }
  }
  EXPECT_EQ(cksumCrcByTable(0, bytes.data(), bytes.size()),
            cksumCrcUpdate(0, bytes.data(), bytes.size()));
}

TEST(CksumCrcTest, PiecesGiveTheSameAnswerAsTheWhole) {
  const std::vector<unsigned char> bytes = randomBytes(10000, 2);
  CksumCrc whole;
  whole.update(bytes.data(), bytes.size());
  std::mt19937 random(3);
  for (int round = 0; round < 20; ++round) {
    CksumCrc pieces;
    for (size_t at = 0; at < bytes.size();) {
      // The draw can be 0, so empty updates are covered too; the minimum ends the last piece
      // exactly at byte 10000.
      size_t size = std::min<size_t>(random() % 700, bytes.size() - at);
      pieces.update(bytes.data() + at, size);
      at += size;
    }
    // whole.finish() is asked again in each round, so finish must leave the state as it was.
    EXPECT_EQ(whole.finish(), pieces.finish());
  }
}

}  // namespace
}  // namespace quorvanta
