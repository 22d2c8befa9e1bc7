#ifndef QUORVANTA_PLATFORM_PROCESS_H_
#define QUORVANTA_PLATFORM_PROCESS_H_

#include <string>

namespace quorvanta {
namespace platform {

long currentProcessId();

// The text in single quotes for the POSIX shell (an embedded quote becomes
// '\''), so the shell reads every byte of it literally.
std::string shellQuoted(const std::string& text);

// Runs the command line through the command interpreter (runShell) with its
// standard output sent to a private temporary file, which is removed again.
// True when the exit status is 0 and the output could be read; firstLine is
// then the output's first line (at most 1023 characters, without its line
// end), empty for no output.
bool runCommandFirstLine(const std::string& command, std::string& firstLine);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_PROCESS_H_
