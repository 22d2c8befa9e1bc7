#include "lib/CksumCrc.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_CKSUM_FOLDING 1
#endif

namespace quorvanta {

namespace {

const uint32_t kPolynomial = 0x04C11DB7u;

// x^n mod P, the polynomial's bits as a number (bit i: the factor of x^i).
constexpr uint32_t xPowerModPolynomial(unsigned n) {
  uint64_t value = 1;
  for (unsigned i = 0; i < n; ++i) {
    value <<= 1;
    if (value & 0x100000000ull) value ^= 0x100000000ull | kPolynomial;
  }
  return static_cast<uint32_t>(value);
}

// table[k][b]: the state after the byte b followed by k zero bytes, from 0.
struct SliceTables {
  uint32_t table[8][256];
};

constexpr SliceTables makeSliceTables() {
  SliceTables tables{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t value = b << 24;
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 0x80000000u) ? (value << 1) ^ kPolynomial : value << 1;
    }
    tables.table[0][b] = value;
  }
  for (int k = 1; k < 8; ++k) {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t previous = tables.table[k - 1][b];
      tables.table[k][b] = (previous << 8) ^ tables.table[0][previous >> 24];
    }
  }
  return tables;
}

constexpr SliceTables kSlices = makeSliceTables();

inline uint32_t byteStep(uint32_t state, unsigned char byte) {
  return (state << 8) ^ kSlices.table[0][(state >> 24) ^ byte];
}

inline uint32_t loadBigEndian32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

#ifdef QV_CKSUM_FOLDING

// The bytes of a 128-bit lane in message order, first byte highest, so that
// bit i of the lane is the factor of x^i.
#define QV_FOLDING __attribute__((target("pclmul,ssse3")))

QV_FOLDING inline __m128i byteReversal() {
  return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

QV_FOLDING inline __m128i loadLane(const unsigned char* p) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), byteReversal());
}

// Multipliers that move a lane d bits further: x^(d+64) mod P for its high
// half, x^d mod P for its low half.
template <unsigned d>
QV_FOLDING inline __m128i foldConstants() {
  constexpr uint32_t high = xPowerModPolynomial(d + 64);
  constexpr uint32_t low = xPowerModPolynomial(d);
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// lane * x^d, congruent mod P and back within 128 bits, plus the next lane.
QV_FOLDING inline __m128i fold(__m128i lane, __m128i constants, __m128i next) {
  __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// Four lanes of 16 bytes folded 64 bytes at a time, then into one lane,
// whose value times x^32 mod P is the state. REQUIRES: size >= 64.
QV_FOLDING uint32_t crcByFolding(uint32_t state, const unsigned char* p, size_t size) {
  __m128i lane0 = _mm_xor_si128(loadLane(p), _mm_set_epi32(static_cast<int>(state), 0, 0, 0));
  __m128i lane1 = loadLane(p + 16);
  __m128i lane2 = loadLane(p + 32);
  __m128i lane3 = loadLane(p + 48);
  p += 64;
  size -= 64;
  const __m128i by512 = foldConstants<512>();
  for (; size >= 64; p += 64, size -= 64) {
    lane0 = fold(lane0, by512, loadLane(p));
    lane1 = fold(lane1, by512, loadLane(p + 16));
    lane2 = fold(lane2, by512, loadLane(p + 32));
    lane3 = fold(lane3, by512, loadLane(p + 48));
  }
  const __m128i by128 = foldConstants<128>();
  __m128i lane = fold(fold(fold(lane0, by128, lane1), by128, lane2), by128, lane3);
  for (; size >= 16; p += 16, size -= 16) lane = fold(lane, by128, loadLane(p));

  unsigned char bytes[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(lane, byteReversal()));
  return cksumCrcByTable(cksumCrcByTable(0, bytes, sizeof bytes), p, size);
}

bool processorFolds() {
  static const bool folds = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return folds;
}

#endif  // QV_CKSUM_FOLDING

}  // namespace

uint32_t cksumCrcByTable(uint32_t state, const unsigned char* p, size_t size) {
  const auto& t = kSlices.table;
  for (; size >= 8; p += 8, size -= 8) {
    uint32_t first = state ^ loadBigEndian32(p);
    uint32_t second = loadBigEndian32(p + 4);
    state = t[7][first >> 24] ^ t[6][(first >> 16) & 0xFF] ^ t[5][(first >> 8) & 0xFF] ^
            t[4][first & 0xFF] ^ t[3][second >> 24] ^ t[2][(second >> 16) & 0xFF] ^
            t[1][(second >> 8) & 0xFF] ^ t[0][second & 0xFF];
  }
  for (; size > 0; ++p, --size) state = byteStep(state, *p);
  return state;
}

uint32_t cksumCrcUpdate(uint32_t state, const unsigned char* data, size_t size) {
#ifdef QV_CKSUM_FOLDING
  if (size >= 64 && processorFolds()) return crcByFolding(state, data, size);
#endif
  return cksumCrcByTable(state, data, size);
}

void CksumCrc::update(const void* data, size_t size) {
  state_ = cksumCrcUpdate(state_, static_cast<const unsigned char*>(data), size);
  length_ += size;
}

uint32_t CksumCrc::finish() const {
  uint32_t state = state_;
  for (uint64_t length = length_; length != 0; length >>= 8) {
    state = byteStep(state, static_cast<unsigned char>(length));
  }
  return ~state;
}

}  // namespace quorvanta
