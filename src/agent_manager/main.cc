// quorvanta_agent_managerd: the agent manager's program entry.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "agent_manager/Service.h"
#include "agent_manager/ServiceApp.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/FileLogger.h"
#include "lib/LogManager.h"
#include "minignulib/gnu_getopt.h"
#include "platform/FileReplacement.h"
#include "platform/LeftoverTempFiles.h"
#include "platform/MonotonicSleeper.h"
#include "platform/WorkingDirectory.h"

using quorvanta::ConfigurationFileAccess;
using quorvanta::Exception;
using quorvanta::Service;

namespace {

// Written to the log at debug level on startup; the version option prints kVersion instead.
const char kBuildTag[] = "100";
const char kVersion[] = "3.0.0";
// The wait loop in main sleeps this long between looks at the service state, so a stop is noticed
// up to about a second after it happened.
const int kStatePollMillis = 1000;
// The exit code of a run that ended with a failure text from the service. An Exception caught in
// main ends with -1 instead, so the two cases can be told apart.
const int kExitServiceFailed = 1;

enum RunMode { RUN_MODE_RUN, RUN_MODE_INSTALL, RUN_MODE_UNINSTALL };

void printUsage() {
  std::cout << "\nQuorvanta Agent Manager Usage: " << "[-c <config-file-name>]" << std::endl;
}

void printOptions() {
  std::cout << "\nQuorvanta Agent Manager Options:\n\n"
               "\t--version -V                    show version number\n"
               "\t--help   -h                     display this help\n"
               "\t--config -c <config-file-name>  provide name of the configuration file"
            << "\nQuorvanta Agent Manager Service Functions:\n\n"
               "\t--uninstall -d     uninstall Quorvanta Agent Manager service\n"
               "\t--install -i       install Quorvanta Agent Manager service"
            << std::endl;
}

void printVersion() { std::cout << "Version:" << kVersion << std::endl; }

// Leaves configFile and mode untouched for options that are not given, so the caller must set the
// defaults first. When an option is repeated, or install and uninstall are both given, the last
// one on the command line wins.
void parseOptions(int argc, char** argv, std::string& configFile, RunMode& mode) {
  static const gnu_option options[] = {
      {"config", gnu_required_argument, nullptr, 'c'},
      {"help", gnu_no_argument, nullptr, 'h'},
      {"version", gnu_no_argument, nullptr, 'V'},
      {"install", gnu_no_argument, nullptr, 'i'},
      {"uninstall", gnu_no_argument, nullptr, 'd'},
      {nullptr, 0, nullptr, 0}};
  for (;;) {
    // The long options have no flag pointer, so getopt returns their last field: "--install"
    // yields 'i' and lands in the same case as "-i". The end of the options is -1, which signed
    // char keeps; a plain char is unsigned on some platforms and would turn it into 255, so the
    // loop would miss its end.
    signed char option =
        static_cast<signed char>(gnu_getopt_long(argc, argv, "c:hV:id", options, nullptr));
    switch (option) {
      case -1:
        return;
      case 'c':
        configFile = gnu_optarg;
        break;
      case 'd':
        mode = RUN_MODE_UNINSTALL;
        break;
      case 'i':
        mode = RUN_MODE_INSTALL;
        break;
      case 'h':
        printOptions();
        exit(-1);
      case 'V':
        printVersion();
        exit(-1);
      default:
        printUsage();
        break;
    }
  }
}

// Has to run before the first log line that should reach the file. The logger is handed to the
// LogManager even when its file could not be opened.
void startLogging(ConfigurationFileAccess* configuration) {
  std::string logFile = configuration->getStringOrDefault(
      "ManagerLogFile", "C:\\Program Files\\quorvanta\\agent\\logs\\quorvanta_agent_managerd.log");
  int level = configuration->getIntOrDefault("ManagerDebugLevel", "5");
  quorvanta::FileLogger* logger = new quorvanta::FileLogger(logFile.c_str(), level, 1);
  // The manager goes on without a log, but not without a word.
  if (const int error = logger->openError()) {
    std::cerr << "quorvanta_agent_managerd: cannot open the log file " << logFile << ": "
              << std::strerror(error) << std::endl;
  }
  quorvanta::LogManager::getInstance()->setLogger(logger);
}

// A stop or crash in the middle of a save leaves the new file of the
// configuration (or of its backup copy) beside it, or beside the file that
// a link at the configuration's name leads to.
void removeLeftoverTempFiles(const std::string& configFile) {
  std::vector<std::string> targets = {configFile, configFile + ".bak"};
  // A result that differs from configFile means the name is a link. Without that test an ordinary
  // file would be listed, and searched, twice.
  const std::string linked = quorvanta::platform::fileReplacedFor(configFile);
  if (linked != configFile) targets.push_back(linked);
  for (const std::string& target : targets) {
    for (const auto& leftover : quorvanta::platform::removeLeftoverTempFiles(target)) {
      // An empty error marks a file that was removed. One that could not be removed is logged and
      // the loop goes on with the next, so a leftover does not keep the manager from starting.
      if (leftover.error.empty()) {
        QV_LOG_WARN("Removed the leftover temporary file " << leftover.path);
      } else {
        QV_LOG_ERROR("Unable to remove the leftover temporary file " << leftover.path << ": "
                                                                     << leftover.error);
      }
    }
  }
}

// Ends the process without destroying what worker threads still use.
[[noreturn]] void exitNow(int code) {
  // _Exit runs no destructors or exit handlers and need not write out buffered output, so the C
  // and C++ streams are flushed by hand first.
  fflush(nullptr);
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  std::string configFile = "conf\\quorvanta_agentd.xml";
  RunMode mode = RUN_MODE_RUN;
  parseOptions(argc, argv, configFile, mode);
  if (configFile.empty()) {
    std::cout << "Failure...please provide a config file." << std::endl;
    return 0;
  }
  try {
    // Made absolute before anything uses it: install gets this path for later starts, and a
    // relative one would then depend on the directory the service is started in.
    configFile = quorvanta::platform::absolutePath(configFile);
    ConfigurationFileAccess* configuration = new ConfigurationFileAccess(configFile, false);
    // This check comes before the mode is looked at, so install and uninstall also need a
    // configuration file that loads.
    if (!configuration->isLoaded()) {
      throw Exception(__FILE__, __LINE__, "Cannot access xml Configuration file", 0);
    }
    Service* service = Service::getInstance();
    if (mode == RUN_MODE_INSTALL) {
      service->install(configFile);
      exit(0);
    }
    if (mode == RUN_MODE_UNINSTALL) {
      service->uninstall();
      exit(0);
    }
    // The order matters from here on: the app below is built from getConfiguration(), and both the
    // dump and the removal of leftovers write to the log that startLogging sets up.
    service->setConfiguration(configuration);
    startLogging(configuration);

    configuration->dumpToLog();
    QV_LOG_INFO("Starting Quorvanta Agent Manager service.");
    QV_LOG_DEBUG("Quorvanta Agent Manager BuildTag: " << kBuildTag);
    removeLeftoverTempFiles(configFile);

    service->setApp(new quorvanta::ServiceApp(service->getConfiguration()));
    service->start();
    quorvanta::platform::MonotonicSleeper sleeper;
    while (service->getState() != quorvanta::SERVICE_STATE_STOPPED) {
      sleeper.sleepFor(kStatePollMillis);
    }
    QV_LOG_INFO("Stopped Quorvanta Agent Manager service.");
    // Read only once the state is stopped. An empty text means a normal end with code 0.
    std::string failure = service->getFailure();
    if (!failure.empty()) {
      std::cerr << failure << std::endl;
      exitNow(kExitServiceFailed);
    }
    exitNow(0);
  } catch (const Exception& e) {
    std::cerr << "error in main: " << e << std::endl;
    exitNow(-1);
  }
}
