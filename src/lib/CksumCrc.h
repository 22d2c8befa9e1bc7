#ifndef QUORVANTA_LIB_CKSUMCRC_H_
#define QUORVANTA_LIB_CKSUMCRC_H_

#include <cstddef>
#include <cstdint>

namespace quorvanta {

// The CRC of the POSIX cksum utility over bytes fed in pieces: polynomial
// 0x04C11DB7, most significant bit first, no reflection, initial value 0;
// finish() folds in the byte count and complements, giving the first number
// that cksum prints. Not thread-safe; one object per checksum.
class CksumCrc {
 public:
  void update(const void* data, size_t size);
  uint32_t finish() const;

 private:
  uint32_t state_ = 0;
  uint64_t length_ = 0;
};

// The raw CRC state after the bytes, continuing from `state` (0 to start).
// cksumCrcUpdate takes the fastest form this processor has (carry-less
// multiplication where available); cksumCrcByTable is the portable form.
// Both give the same state for the same bytes.
uint32_t cksumCrcUpdate(uint32_t state, const unsigned char* data, size_t size);
uint32_t cksumCrcByTable(uint32_t state, const unsigned char* data, size_t size);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_CKSUMCRC_H_
