#ifndef QUORVANTA_LIB_STRINGUTILS_H_
#define QUORVANTA_LIB_STRINGUTILS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quorvanta {

// Trimming: each returns a new text.
std::string trimSpaces(const std::string& text);   // blanks (32) only, both ends
std::string rtrimSpaces(const std::string& text);
std::string ltrimSpaces(const std::string& text);  // keeps the last character
std::string rtrimWhitespace(const std::string& text);  // bytes 0-32 and 127-255
std::string rtrimControlBytes(const std::string& text);  // bytes 0-32 and 127; 128-255 stay
std::string removeControlChars(const std::string& text);  // bytes 0-29, 127-255
std::string unquote(const std::string& text);

// Splitting: each appends to the caller's list.
void splitTrimmed(const std::string& text, std::vector<std::string>& list, char separator);
void splitLeftTrimmed(const std::string& text, std::vector<std::string>& list, char separator);
void splitLastArgument(const std::string& text, std::vector<std::string>& list,
                       const std::string& marker, char separator);

bool startsWith(const std::string& text, const std::string& prefix);
bool equalsIgnoreCase(const std::string& a, const std::string& b);

// Conversions read a leading number; 0 when there is none.
unsigned stringToUnsigned(const std::string& text);
int stringToInt(const std::string& text);
double stringToDouble(const std::string& text);
// A TCP port from text: the leading decimal digits modulo 65536 (so "65616"
// is 80 and "8080x" is 8080); 0 when the text does not begin with a digit.
uint16_t stringToPort(const std::string& text);
std::string toString(const int& value);

// The part after the last '/', or the whole path.
std::string baseName(const std::string& path);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_STRINGUTILS_H_
