/*
 * Runs a metric's shell command and turns what it prints into a result. The arguments choose
 * between a detached start, answered at once, and a waited-for run whose output is cut at zero
 * bytes, trimmed and returned. Each failure status of a waited-for run becomes an exception, and
 * command lines are masked before they are logged. The limits are shared by the whole process and
 * read afresh for each such run. The text variant builds on the same path and frees the
 * intermediate result itself.
 */
#include "lib/win32/metrics/CommandRunner.h"

#include <atomic>
#include <memory>

#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/StringUtils.h"
#include "lib/win32/WinApp.h"

namespace quorvanta {

namespace {

// The output is taken in pieces of this size, each up to its first zero byte.
const size_t kPieceSize = 127;

// Both start from the defaults of ShellLimits. They are atomic because setCommandLimits may store
// new values while other threads start commands.
std::atomic<int> timeoutMillis(platform::ShellLimits().timeoutMillis);
std::atomic<size_t> maxOutputBytes(platform::ShellLimits().maxOutputBytes);

std::string masked(const std::string& text) { return maskPasswords("", text); }

std::string errorText(int error) {
  return rtrimWhitespace(getSystemErrorText(static_cast<uint32_t>(error)));
}

// A zero byte drops the rest of its own piece only, not of the whole output. With 200 bytes and a
// zero at offset 10, the first piece gives bytes 0 to 9 and the second gives 127 to 199, 83 bytes
// in all. A piece without a zero is kept whole.
std::string textOfPieces(const std::string& raw) {
  std::string text;
  text.reserve(raw.size());
  for (size_t at = 0; at < raw.size(); at += kPieceSize) {
    std::string piece = raw.substr(at, kPieceSize);
    text += piece.substr(0, piece.find('\0'));
  }
  return text;
}

// The exception has an empty message, so the error number is what tells the caller the cause; the
// readable text goes to the log only.
[[noreturn]] void failToStart(const std::string& commandLine, int error) {
  QV_LOG_ERROR("Failed to create process for '" << masked(commandLine) << "' [" << errorText(error)
                                                << "]");
  throw ProcessingException(__FILE__, __LINE__, "", error);
}

[[noreturn]] void failToFinish(const std::string& commandLine, const char* reason) {
  QV_LOG_ERROR(reason << " '" << masked(commandLine) << "' was killed.");
  throw ProcessingException(__FILE__, __LINE__, reason, 0);
}

// The shell gets the plain command; the full command line serves only the log entry of a failed
// start.
ResultInfo* startWithoutWaiting(const std::string& command, const std::string& commandLine) {
  int error = platform::startShellDetached(command);
  if (error != 0) failToStart(commandLine, error);
  return new ResultInfo("OK");
}

}  // namespace

void setCommandLimits(const platform::ShellLimits& limits) {
  timeoutMillis = limits.timeoutMillis;
  maxOutputBytes = limits.maxOutputBytes;
}

platform::ShellLimits commandLimits() {
  platform::ShellLimits limits;
  limits.timeoutMillis = timeoutMillis;
  limits.maxOutputBytes = maxOutputBytes;
  return limits;
}

ResultInfo* runShellCommand(const MetricCommand& command) {
  if (command.args_.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Agrument missing.", 0);
  }
  const std::string& text = command.args_[0];
  const std::string commandLine = platform::shellCommandLine(text);
  if (command.args_.size() > 1 && command.args_[1] == "nowait") {
    return startWithoutWaiting(text, commandLine);
  }

  platform::ShellRun run = platform::runShell(text, commandLimits());
  switch (run.status) {
    case platform::ShellStatus::kPipeFailed:
      QV_LOG_ERROR("Failed to create a pipe: " << errorText(run.error));
      throw ProcessingException(__FILE__, __LINE__, "", run.error);
    case platform::ShellStatus::kStartFailed:
      // No break is needed after this call or the two below, because the helpers are declared
      // noreturn and always throw.
      failToStart(commandLine, run.error);
    case platform::ShellStatus::kTimedOut:
      failToFinish(commandLine, "Command timed out.");
    case platform::ShellStatus::kOutputTooLarge:
      failToFinish(commandLine, "Command output too large.");
    case platform::ShellStatus::kCompleted:
      break;
  }
  // Bytes from 128 up end UTF-8 letters: only blanks and controls are trimmed.
  std::string output = rtrimControlBytes(trimSpaces(textOfPieces(run.output)));
  // Checked after trimming, so output made up of blanks and line ends alone counts as none.
  if (output.empty()) {
    throw ProcessingException(__FILE__, __LINE__, "command returns no output", 0);
  }
  QV_LOG_DEBUG("Run remote command [" << masked(commandLine) << "] Result [" << output.size()
                                      << "] [" << masked(output) << "]...");
  return new ResultInfo(output);
}

std::string runRemoteCommand(const MetricCommand& command) {
  QV_LOG_DEBUG("About to Run remote command [" << masked(command.metric_) << "]");
  // The smart pointer takes over the result that runShellCommand leaves to its caller. In "nowait"
  // mode the returned text is "OK".
  std::unique_ptr<ResultInfo> result(runShellCommand(command));
  std::string text = trimSpaces(result->getValue());
  QV_LOG_DEBUG("Run remote command [" << masked(command.metric_) << "] Result [" << text.size()
                                      << "]...");
  return text;
}

}  // namespace quorvanta
