// Replaces the C library's system() in a fuzz or replay program: the inputs
// may hold command tags, and no command from them is ever run. A refused
// command reports failure, as one that cannot be started does. Include in
// exactly one translation unit of the program.
#ifndef QUORVANTA_FUZZ_NOCOMMANDS_H_
#define QUORVANTA_FUZZ_NOCOMMANDS_H_

extern "C" int system(const char* command) { return command == nullptr ? 0 : 127 << 8; }

#endif  // QUORVANTA_FUZZ_NOCOMMANDS_H_
