// plain_service: a service of the stand-in service database that is an
// ordinary program. It reports itself running under the name in
// QV_SERVICE_NAME and then only sleeps, leaving every signal to the state it
// was started with: the stop control (SIGTERM) ends it only when the program
// that started it left SIGTERM unblocked and at its default action.
#include <unistd.h>

#include <cstdlib>

#include "platform/ProcessControl.h"
#include "platform/ServiceDatabase.h"

namespace platform = quorvanta::platform;

int main() {
  const char* name = getenv("QV_SERVICE_NAME");
  if (name == nullptr) return 1;
  long pid = static_cast<long>(getpid());
  unsigned long long startTime = platform::processStartTime(pid);
  int error = platform::ServiceDatabase().update(name, [&](platform::ServiceEntry& entry) {
    platform::ServiceStatusReport running;
    running.state = platform::kServiceRunning;
    running.controlsAccepted = platform::kServiceAcceptStop;
    entry.addReport(running);
    entry.state = platform::kServiceRunning;
    entry.processId = pid;
    entry.processStartTime = startTime;
  });
  if (error != 0) return 2;
  for (;;) pause();
}
