/*
 * Stateless helpers for splitting text, reading the wall clock, fixing byte order, dumping bytes
 * and naming types. The token functions share splitByDelimiters(), and the time functions share
 * readClock(), so the seconds and milliseconds of one result come from a single reading. These
 * times follow the system clock and can jump when it is set.
 */
#include "lib/Utils.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>

#include "platform/Clocks.h"

namespace quorvanta {

namespace {

struct ClockReading {
  long long seconds;
  long long millis;
};

ClockReading readClock() {
  platform::WallTime now = platform::wallClock();
  // Whole milliseconds, rounded down: 1999 microseconds give 1.
  return ClockReading{static_cast<long long>(now.seconds),
                      static_cast<long long>(now.microseconds / 1000)};
}

}  // namespace

void splitByDelimiters(const std::string& text, std::vector<std::string>& list,
                       const std::string& delimiters) {
  // Appends to the list without clearing it. For "a,,b" and "," the first token spans 0 to 1; the
  // next search skips both commas to 3, finds no further delimiter and takes "b" to the end.
  std::string::size_type pos = 0;
  while (true) {
    std::string::size_type start = text.find_first_not_of(delimiters, pos);
    if (start == std::string::npos) return;
    std::string::size_type end = text.find_first_of(delimiters, start);
    list.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return;
    pos = end;
  }
}

void tokenize(const std::string& text, std::vector<std::string>& list,
              const std::string& delimiters) {
  splitByDelimiters(text, list, delimiters);
}

std::string getToken(const std::string& text, const std::string& delimiters, size_t index) {
  std::vector<std::string> tokens;
  splitByDelimiters(text, tokens, delimiters);
  // Tokens are never empty, so an empty result means that there is no token at this index.
  return index < tokens.size() ? tokens[index] : std::string();
}

double nowSeconds() {
  ClockReading now = readClock();
  return static_cast<double>(now.seconds) + static_cast<double>(now.millis) / 1000.0;
}

// The cast drops the milliseconds: 12.9 gives 12.
int nowSecondsInt() { return static_cast<int>(nowSeconds()); }

double nowMillis() {
  ClockReading now = readClock();
  return static_cast<double>(now.seconds) * 1000.0 + static_cast<double>(now.millis);
}

std::string timeText() {
  ClockReading now = readClock();
  return std::to_string(now.seconds) + " sec, " + std::to_string(now.millis) + " msec";
}

uint64_t toLittleEndian64(uint64_t value) {
  unsigned char bytes[8];
  // Shifts work on the value, not on its memory, so byte 0 is the least significant on any host;
  // memcpy then keeps that order in the result. On a little-endian host the value comes back
  // unchanged.
  for (int k = 0; k < 8; ++k) bytes[k] = static_cast<unsigned char>(value >> (8 * k));
  uint64_t result;
  memcpy(&result, bytes, sizeof(result));
  return result;
}

uint64_t fromLittleEndian64(uint64_t value) {
  unsigned char bytes[8];
  memcpy(bytes, &value, sizeof(bytes));
  uint64_t result = 0;
  // Reverses toLittleEndian64(): the byte at address k returns to bits 8k and up.
  for (int k = 0; k < 8; ++k) result |= static_cast<uint64_t>(bytes[k]) << (8 * k);
  return result;
}

uint32_t hexDump(const void* data, uint32_t length, FILE* stream) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  fputs("\n", stream);
  fputs("Len  -                 Hex                        ASCII        \n", stream);
  fputs("---- - -----------------------------------  ------------------ \n", stream);
  for (uint32_t row = 0; row < length; row += 16) {
    fprintf(stream, "%.4X - ", row);
    for (uint32_t i = 0; i < 16; ++i) {
      if (row + i < length) {
        fprintf(stream, "%.2X", bytes[row + i]);
      } else {
        // Blanks stand in for missing bytes, so the ASCII column of a short last row stays
        // aligned.
        fputs("  ", stream);
      }
      if (i % 4 == 3) fputc(' ', stream);
    }
    fputs(" |", stream);
    for (uint32_t i = 0; i < 16; ++i) {
      if (row + i < length) {
        unsigned char c = bytes[row + i];
        fputc(c >= 32 && c <= 127 ? c : '.', stream);
      } else {
        fputc(' ', stream);
      }
    }
    fputs("|\n", stream);
  }
  return length;
}

std::string demangledTypeName(const std::type_info& type) {
  int status = 0;
  char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // Copied before the free, as __cxa_demangle allocates its result with malloc. If demangling
  // fails, the raw type name is used, and freeing null does nothing.
  std::string name = (status == 0 && readable != nullptr) ? readable : type.name();
  std::free(readable);
  return name;
}

}  // namespace quorvanta
