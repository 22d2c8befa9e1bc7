// Makes a fuzz or replay program run no shell command line: the inputs may
// hold command tags, and no command from them is ever run. A refused command
// reports failure, as one that cannot be started does. Include in exactly
// one translation unit of the program.
#ifndef QUORVANTA_FUZZ_NOCOMMANDS_H_
#define QUORVANTA_FUZZ_NOCOMMANDS_H_

#include <string>

#include "platform/ProcessControl.h"

namespace {

int refuseCommand(const std::string&) { return 127; }

const bool commandsRefused = (quorvanta::platform::setShellRunnerForTesting(&refuseCommand), true);

}  // namespace

#endif  // QUORVANTA_FUZZ_NOCOMMANDS_H_
