/*
 * Joins and splits command lines by the same backslash rules. Both directions count runs of
 * backslashes, because a run has a special meaning only before a double quote.
 */
#include "platform/CommandLine.h"

namespace quorvanta {
namespace platform {

std::string quoteArgument(const std::string& argument) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      // The n backslashes are already copied once, so n + 1 more make 2n + 1: one backslash and a
      // quote become three backslashes and a quote.
      quoted.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    quoted += c;
  }
  // Backslashes before the closing quote are doubled so that it stays a quote.
  quoted.append(backslashes, '\\');
  quoted += '"';
  return quoted;
}

std::vector<std::string> splitCommandLine(const std::string& commandLine) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  size_t i = 0;
  while (i < commandLine.size()) {
    char c = commandLine[i];
    if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    // Set before the character is examined, so that a bare pair of quotes yields an empty word.
    inWord = true;
    if (c == '\\') {
      size_t end = commandLine.find_first_not_of('\\', i);
      if (end == std::string::npos) end = commandLine.size();
      size_t run = end - i;
      if (i + run < commandLine.size() && commandLine[i + run] == '"') {
        word.append(run / 2, '\\');
        if (run % 2 == 1) word += '"';
        // After an even run the quote stays for the next pass, which toggles quoted.
        i += run + (run % 2);  // an odd run consumes its quote
      } else {
        word.append(run, '\\');
        i += run;
      }
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
    } else {
      word += c;
    }
    ++i;
  }
  if (inWord) words.push_back(word);
  return words;
}

}  // namespace platform
}  // namespace quorvanta
