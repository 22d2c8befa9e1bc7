#ifndef QUORVANTA_PLATFORM_COMMANDLINE_H_
#define QUORVANTA_PLATFORM_COMMANDLINE_H_

#include <string>
#include <vector>

namespace quorvanta {
namespace platform {

// A service entry keeps its command line as one text, with the conventions of
// the Windows command line: words are separated by blanks or tabs; a double
// quote starts or ends a quoted run; 2n backslashes before a quote give n
// backslashes and the quote acts, 2n+1 give n backslashes and a literal quote;
// other backslashes are literal.

// The argument in double quotes, escaped so that splitCommandLine gives it back.
std::string quoteArgument(const std::string& argument);

// The words of a command line.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_COMMANDLINE_H_
