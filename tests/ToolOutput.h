// The output of a system tool (ip, ss, ps, cksum, ...) that a test or a
// benchmark takes as its reference.
#ifndef QUORVANTA_TESTS_TOOLOUTPUT_H_
#define QUORVANTA_TESTS_TOOLOUTPUT_H_

#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace quorvanta {

// The whole standard output of the command line, run through /bin/sh; its
// first word names the tool. Throws std::runtime_error naming the tool when
// the command does not exit with 0 (127: the shell did not find the tool;
// scripts/install-deps installs every tool the tests and benchmarks run).
inline std::string referenceToolOutput(const std::string& command) {
  const std::string tool = command.substr(0, command.find(' '));
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start the shell to run " + tool);
  std::string output;
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, count);
  const int status = pclose(pipe);
  if (status == 0) return output;
  std::string how = "ended abnormally";
  if (status != -1 && WIFEXITED(status)) {
    how = "exited with " + std::to_string(WEXITSTATUS(status));
    if (WEXITSTATUS(status) == 127) how += " (" + tool + " is not installed or not on PATH)";
  } else if (status != -1 && WIFSIGNALED(status)) {
    how = "was killed by signal " + std::to_string(WTERMSIG(status));
  }
  throw std::runtime_error("the reference tool " + tool + " failed: \"" + command + "\" " + how);
}

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_TOOLOUTPUT_H_
