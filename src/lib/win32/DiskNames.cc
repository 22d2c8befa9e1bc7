/*
 * Turns raw WMI and storage tool texts into plain names. The functions keep no state and work in
 * one pass from the left; the two that read quoted WMI values share isEscape(), so a character
 * that has been un-escaped is not examined again.
 */
#include "lib/win32/DiskNames.h"

#include <cctype>

namespace quorvanta {

namespace {

void eraseFirst(std::string& text, const std::string& part) {
  std::string::size_type at = text.find(part);
  if (at != std::string::npos) text.erase(at, part.size());
}

// A backslash that escapes the next character (a backslash or a quote).
bool isEscape(const std::string& text, size_t i) {
  // A backslash at the very end has nothing to escape and counts as an ordinary character.
  return text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"');
}

}  // namespace

std::string removeControlBytes(const std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    // Where char is signed, bytes from 128 up would compare as negative and be dropped.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte > 29 && byte != 127) kept += c;
  }
  return kept;
}

std::string unescapeBackslashes(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    result += text[i];
    // Skips the second of a pair, so three backslashes give two.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
  }
  return result;
}

std::string cleanWmiPath(const std::string& text) {
  std::string path;
  int quotes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Tested before the quotes, so an escaped quote is kept and not counted among the two to
    // remove.
    if (isEscape(text, i)) {
      path += text[++i];
    } else if (text[i] != '"' || ++quotes > 2) {
      path += text[i];
    }
  }
  eraseFirst(path, "Win32_Directory.Name=");
  return path;
}

void splitNetworkConnection(const std::string& partComponent, std::string* share,
                            std::string* local) {
  std::string text = partComponent;
  const std::string tag = ".Name=";
  std::string::size_type name = text.find(tag);
  if (name != std::string::npos) {
    text.clear();
    // The extra 1 steps over the opening quote; if the text ends at the tag, the loop does not run
    // and both results are empty.
    for (size_t i = name + tag.size() + 1; i < partComponent.size(); ++i) {
      if (isEscape(partComponent, i)) {
        text += partComponent[++i];
      } else if (partComponent[i] == '"') {
        break;  // the closing quote
      } else {
        text += partComponent[i];
      }
    }
  }
  *local = text;
  std::string::size_type open = text.find(" (");
  if (open != std::string::npos) {
    // Searching from the right keeps inner parentheses: "s (/mnt/a(1))" gives the local name
    // "/mnt/a(1)". With no ")" after the start, as in "a) (b", the rest of the text, "b", is
    // taken.
    std::string::size_type close = text.rfind(')');
    std::string::size_type start = open + 2;
    *local = text.substr(start, close != std::string::npos && close >= start ? close - start
                                                                            : std::string::npos);
    text.erase(open);
  }
  *share = text;
}

std::string upperCased(const std::string& text) {
  std::string upper(text);
  for (char& c : upper) {
    // The range test keeps toupper(), which depends on the locale, away from UTF-8 bytes.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  return upper;
}

}  // namespace quorvanta
