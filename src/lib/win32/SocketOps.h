#ifndef QUORVANTA_LIB_WIN32_SOCKETOPS_H_
#define QUORVANTA_LIB_WIN32_SOCKETOPS_H_

#include <netinet/in.h>
#include <sys/types.h>

namespace quorvanta {

// The system calls under Socket, and the socket library's start and clean-up.
// Every descriptor made here is close-on-exec; sends never raise SIGPIPE.
class SocketOps {
 public:
  // Starts the library; returns 0 or an errno value.
  typedef int (*StartFunction)();

  static int lastError();
  // Closes the handle. A listening one is shut down first, which wakes an
  // accept blocked on it in another thread; a connection needs no such call.
  static void closeSocket(int handle, bool listening);
  // flags: those of recv(2) (MSG_PEEK, MSG_DONTWAIT).
  static ssize_t recv(int handle, void* buffer, size_t length, int flags = 0);
  static ssize_t send(int handle, const void* buffer, size_t length);

  static int openStreamSocket();
  // Accepts one connection into peer; the accepted handle or -1.
  static int accept(int handle, sockaddr_in* peer);
  // Waits until the handle is ready for events or the time-out passes:
  // 1 ready (with the ready events in revents), 0 time-out, -1 failure.
  // A negative part fails with EINVAL.
  static int wait(int handle, short events, int seconds, int microseconds, short* revents);

  // Ignores SIGPIPE process-wide and sets the started flag; throws
  // SocketException (code 0) when the start fails. Does nothing once started.
  static void startup();
  static void startupWith(StartFunction start);
  // Runs startupWith; on failure prints the exception to standard error and
  // ends the process with code -1 (the start runs before main).
  static void startOrExit(StartFunction start);
  static void cleanup();
  static bool isStarted();

  // Test seam: while set (a dotted IPv4 text), every accepted connection
  // reports this peer address instead of its own; null clears it.
  static void setAcceptedPeerForTesting(const char* address);

 private:
  SocketOps();
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_SOCKETOPS_H_
