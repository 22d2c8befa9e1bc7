// MD5 message digest (RFC 1321) over a caller-owned context.
#ifndef QUORVANTA_MINIGNULIB_MD5_H_
#define QUORVANTA_MINIGNULIB_MD5_H_

#include <cstdint>

struct md5_context {
  uint32_t count[2];  // message bits fed so far, low word first
  uint32_t state[4];  // chaining value a, b, c, d
  unsigned char buffer[64];  // bytes of the current, incomplete block
};

void md5_init(md5_context* context);

// Feeds `length` bytes; a length of 0 or less does nothing.
void md5_update(md5_context* context, const void* data, int32_t length);

// One compression of a 64-byte block (any alignment) into the state.
void md5_transform(md5_context* context, const unsigned char* block);

// Pads the message and writes the 16-byte digest. The context is not cleared.
void md5_final(md5_context* context, unsigned char digest[16]);

#endif  // QUORVANTA_MINIGNULIB_MD5_H_
