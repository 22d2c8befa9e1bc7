// quorvanta_net: starts and stops the services of the service database, as
// the system's net command does on Windows.
//
//   quorvanta_net start NAME   launches the service and waits until it runs
//   quorvanta_net stop NAME    stops it and waits until its process has ended
//
// Exit code 0 when done, 2 when the service could not be started or stopped,
// 1 for a wrong command line.

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/ServiceController.h"

namespace {

// How long a start waits for the running report: kWaitMillis, or the
// test-only variable's value when that is a positive number.
int startWaitMillis() {
  const char* text = getenv(quorvanta::platform::ServiceController::kTestStartWaitVariable);
  long millis = text != nullptr ? strtol(text, nullptr, 10) : 0;
  return millis > 0 && millis <= quorvanta::platform::ServiceController::kWaitMillis
             ? static_cast<int>(millis)
             : quorvanta::platform::ServiceController::kWaitMillis;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[1], "start") != 0 && strcmp(argv[1], "stop") != 0)) {
    std::cerr << "The syntax of this command is:\n\n"
              << "quorvanta_net start <service name>\n"
              << "quorvanta_net stop <service name>\n";
    return 1;
  }
  quorvanta::platform::ServiceController controller(quorvanta::platform::ServiceDatabase(),
                                                     startWaitMillis());
  if (strcmp(argv[1], "start") == 0) return controller.start(argv[2], std::cout);
  return controller.stop(argv[2], std::cout);
}
