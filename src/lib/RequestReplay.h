#ifndef QUORVANTA_LIB_REQUESTREPLAY_H_
#define QUORVANTA_LIB_REQUESTREPLAY_H_

#include <string>

namespace quorvanta {

// Starts the replay of a request file: each piece of the file (a line with
// its line feed, or 4095 bytes of a longer line) becomes a UnitTestTask on a
// thread of its own, at most 8 running at once; returns once every piece has
// been handed to a task. The records go to the path with ".result" appended,
// always a new file of mode 0600 that replaces whatever the name held (a
// link's target stays untouched); the file is complete when the last task
// has ended. The path is walked once (platform::ResolvedPath): its links are
// followed only under the rule, and the request is read and the result made
// through the directory reached. Throws ProcessingException "Input file does
// not exist." when the file cannot be reached, "Failed to open the request
// file: " and the reason for a link refused on the way, and
// ProcessingException, before anything is sent, when the file cannot be
// read or the result file cannot be made (a directory at its name included).
void replayRequestFile(const std::string& path);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_REQUESTREPLAY_H_
