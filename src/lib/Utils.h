#ifndef QUORVANTA_LIB_UTILS_H_
#define QUORVANTA_LIB_UTILS_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <typeinfo>
#include <vector>

namespace quorvanta {

// Tokens: runs of characters not in the delimiter set; no empty tokens.
void splitByDelimiters(const std::string& text, std::vector<std::string>& list,
                       const std::string& delimiters);
void tokenize(const std::string& text, std::vector<std::string>& list,
              const std::string& delimiters);
std::string getToken(const std::string& text, const std::string& delimiters, size_t index);

// Wall-clock time since 1970-01-01 UTC, with a millisecond part.
double nowSeconds();
int nowSecondsInt();
double nowMillis();
std::string timeText();  // "<seconds> sec, <millis> msec"

// The 64-bit fields of the framed protocol: least significant byte first.
uint64_t toLittleEndian64(uint64_t value);
uint64_t fromLittleEndian64(uint64_t value);

// The readable name of a type, as "quorvanta::ConfigurationFileAccess".
std::string demangledTypeName(const std::type_info& type);

// Writes a hex and ASCII dump of the bytes to the stream; returns the length.
uint32_t hexDump(const void* bytes, uint32_t length, FILE* stream);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_UTILS_H_
