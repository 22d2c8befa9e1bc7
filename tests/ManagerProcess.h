// Helpers for the tests that run the manager's programs as real processes.
#ifndef QUORVANTA_TESTS_MANAGERPROCESS_H_
#define QUORVANTA_TESTS_MANAGERPROCESS_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "WaitUntil.h"

extern char** environ;

namespace qvtest {

using quorvanta::waitUntil;

inline std::string binDir() {
  const char* dir = getenv("QV_BIN_DIR");
  return dir != nullptr && *dir != '\0' ? dir : QV_BIN_DIR;
}

inline std::string managerProgram() { return binDir() + "/quorvanta_agent_managerd"; }
inline std::string netProgram() { return binDir() + "/quorvanta_net"; }

using quorvanta::readFile;

// Replaces the file in one step, so a watcher never reads it half-written.
inline void writeFile(const std::string& path, const std::string& text) {
  std::string temp = path + ".new";
  std::ofstream(temp, std::ios::binary | std::ios::trunc) << text;
  rename(temp.c_str(), path.c_str());
}

typedef std::vector<std::pair<std::string, std::string> > Properties;

// An agent configuration file with these general properties.
inline void writeConfig(const std::string& path, const Properties& properties) {
  std::string text = "<?xml version=\"1.0\" ?>\n<quorvanta_agentd_config>\n<GeneralProperties>\n";
  for (const auto& property : properties) {
    text += "<prop><key>" + property.first + "</key><value>" + property.second + "</value></prop>\n";
  }
  writeFile(path, text + "</GeneralProperties>\n</quorvanta_agentd_config>\n");
}

// A loopback port for a program that must be configured with its port
// before it starts. A socket of this process keeps it bound, with
// SO_REUSEADDR and never listening, for the life of the process: the
// program's own listener (SO_REUSEADDR) can bind it, no port-0 bind or
// outgoing connection of any process is given it meanwhile.
inline int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

typedef std::map<std::string, std::string> Environment;

// A child process with its standard output and error in files; killed (with
// its whole process group) and reaped when the object goes away.
class ChildProcess {
 public:
  // Runs in outputDir, which also receives the output files.
  ChildProcess(const std::vector<std::string>& argv, const Environment& environment,
               const std::string& outputDir)
      : stdout_(outputDir + "/stdout." + std::to_string(++counter())),
        stderr_(outputDir + "/stderr." + std::to_string(counter())) {
    std::vector<std::string> env;
    for (char** v = environ; *v != nullptr; ++v) {
      std::string text = *v;
      if (environment.count(text.substr(0, text.find('='))) == 0) env.push_back(text);
    }
    for (const auto& variable : environment) env.push_back(variable.first + "=" + variable.second);
    std::vector<std::string> args = argv;
    std::vector<char*> argp, envp;
    for (std::string& a : args) argp.push_back(&a[0]);
    argp.push_back(nullptr);
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      if (chdir(outputDir.c_str()) != 0) _exit(125);
      int out = open(stdout_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      execve(argp[0], argp.data(), envp.data());
      _exit(126);
    }
    setpgid(pid_, pid_);
  }
  ~ChildProcess() {
    if (pid_ > 0 && !exited_) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The exit code (the signal number + 128 after a signal), or -1 while it
  // still runs after the given time.
  int wait(int millis = 20000) {
    if (exited_) return code_;
    waitUntil([this] {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
      exited_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }, millis);
    return exited_ ? code_ : -1;
  }

  std::string out() const { return readFile(stdout_); }
  std::string err() const { return readFile(stderr_); }

 private:
  static int& counter() {
    static int value = 0;
    return value;
  }

  std::string stdout_;
  std::string stderr_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
};

// Runs the program to its end (killed after 30 s).
struct RunResult {
  int code;
  std::string out;
  std::string err;
};

inline RunResult runToEnd(const std::vector<std::string>& argv, const Environment& environment,
                          const std::string& outputDir) {
  ChildProcess child(argv, environment, outputDir);
  int code = child.wait(30000);
  return {code, child.out(), child.err()};
}

}  // namespace qvtest

#endif  // QUORVANTA_TESTS_MANAGERPROCESS_H_
