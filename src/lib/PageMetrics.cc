/*
 * Fetches one web page over a connection made for that call and turns the reply into a metric
 * result. execute picks the function by name; perf and regexp both call get, take the text out of
 * its result and derive their own answer from it. Nothing is kept between calls, and get's
 * exceptions pass through the other two.
 */
#include "lib/PageMetrics.h"

#include <cstdint>
#include <memory>
#include <string>

#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/RegexSearch.h"
#include "lib/StringUtils.h"
#include "lib/TelnetClient.h"
#include "lib/Timer.h"

namespace quorvanta {

namespace {

// Stands for "no page": perf and regexp compare get's text with it, and regexp also answers it
// when nothing matches.
const char kNoPage[] = "EOF";

// A blank or a line end in the host or path would end the request line or
// start a header of the caller's making.
bool holdsLineBreak(const std::string& text) {
  return text.find_first_of(" \r\n") != std::string::npos;
}

// Takes ownership, so get's result is freed once its text has been copied out.
std::string pageOf(std::unique_ptr<ResultInfo> result) { return result->getValue(); }

}  // namespace

ResultInfo* PageMetrics::execute(const MetricCommand& command) {
  const std::string& function = command.function_;
  if (function == "get") return get(command);
  if (function == "perf") return perf(command);
  if (function == "regexp") return regexp(command);
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

ResultInfo* PageMetrics::get(const MetricCommand& command) {
  const std::vector<std::string>& args = command.args_;
  if (args.empty() || args[0].empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Agrument missing.", 0);
  }
  const std::string& host = args[0];
  // Arguments go by position: to give a port, the path must be there too, if only empty. With "h",
  // "", "8080" the request is "GET /" on port 8080.
  const std::string path = args.size() > 1 ? args[1] : "";
  const uint16_t port = args.size() > 2 ? stringToPort(args[2]) : 80;
  if (holdsLineBreak(host) || holdsLineBreak(path)) {
    throw InvalidArgException(__FILE__, __LINE__, "Host or path holds a blank or line end.", 0);
  }
  QV_LOG_DEBUG("Fetching page at http://" << host << ":" << port << "/" << path);
  TelnetClient client;
  if (!client.connect(host, port)) {
    throw ProcessingException(__FILE__, __LINE__,
                              "web page get - connect failed in specified timeout.", 0);
  }
  std::string page;
  // "Connection: close" asks the server to end the connection after its reply, which is what lets
  // a read to the end finish.
  if (!client.sendRequestReadToEnd(
          "GET /" + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n", page)) {
    throw ProcessingException(__FILE__, __LINE__,
                              "web page get - did not receive response in specified timeout.", 0);
  }
  QV_LOG_DEBUG("Page: " << maskPasswords("", page));
  return new ResultInfo(trimSpaces(page));
}

ResultInfo* PageMetrics::perf(const MetricCommand& command) {
  Timer timer;
  timer.start();
  // The measured span covers all of get: argument checks, connecting, sending and reading.
  const std::string page = pageOf(std::unique_ptr<ResultInfo>(get(command)));
  timer.stop();
  if (page == kNoPage) {
    QV_LOG_ERROR("Service is unavailable.");
    return new ResultInfo(0.0);
  }
  QV_LOG_DEBUG("Timer elapsed=" << timer.elapsed());
  return new ResultInfo(probeSeconds(timer));
}

ResultInfo* PageMetrics::regexp(const MetricCommand& command) {
  const std::vector<std::string>& args = command.args_;
  // An empty fourth argument counts as absent, so the search is then for "OK".
  const std::string pattern = args.size() > 3 && !args[3].empty() ? args[3] : "OK";
  const std::string page = pageOf(std::unique_ptr<ResultInfo>(get(command)));
  if (page != kNoPage) {
    int length = 0;
    const char* match = regexSearch(page.c_str(), pattern.c_str(), &length);
    // The match points into page, so it is copied before page goes out of scope. An empty match
    // counts as none.
    if (match != nullptr && length > 0) return new ResultInfo(std::string(match, length));
  }
  return new ResultInfo(kNoPage);
}

}  // namespace quorvanta
