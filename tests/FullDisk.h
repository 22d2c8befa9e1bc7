#ifndef QUORVANTA_TESTS_FULLDISK_H_
#define QUORVANTA_TESTS_FULLDISK_H_

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "RecordingLogger.h"

namespace quorvanta {

// What a piece of work answered on a full disk, and what it logged.
struct FullDiskRun {
  std::string answer;
  std::string log;  // RecordingLogger::all()
  bool ran = false;
};

// Runs work in a child process in which no file can grow past limitBytes, as
// on a full disk: a write past the limit fails with EFBIG (SIGXFSZ is
// ignored). The child's answer and log come back through a pipe.
inline FullDiskRun runOnAFullDisk(size_t limitBytes, const std::function<std::string()>& work) {
  FullDiskRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limitBytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(1);
    RecordingLogger logger;
    std::string answer;
    {
      ScopedLogger installed(&logger);
      answer = work();
    }
    std::string message = answer + '\0' + logger.all();
    for (size_t done = 0; done < message.size();) {
      ssize_t n = write(fds[1], message.data() + done, message.size() - done);
      if (n <= 0) _exit(1);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string message;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) message.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return run;
  size_t zero = message.find('\0');
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || zero == std::string::npos) return run;
  run.answer = message.substr(0, zero);
  run.log = message.substr(zero + 1);
  run.ran = true;
  return run;
}

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_FULLDISK_H_
