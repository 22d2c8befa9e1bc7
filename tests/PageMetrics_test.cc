#include "lib/PageMetrics.h"

#include <gtest/gtest.h>

#include <string>

#include "FakeClocks.h"
#include "LoopbackResponder.h"
#include "MetricTestSupport.h"
#include "PatternTexts.h"
#include "SocketTestSupport.h"
#include "lib/StatsManager.h"

namespace quorvanta {
namespace {

using testing::LoopbackResponder;
using testing::ScopedConfiguration;

const char kPage[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nhello world";

class PageMetricsTest : public testing::LoggedTest {
 protected:
  PageMetricsTest()
      : configuration_(ScopedConfiguration::entry("LocalSocketTimeoutMillisec", "5000")),
        server_(LoopbackResponder::replying(std::string("  ") + kPage + "  ", "\r\n\r\n")),
        port_(std::to_string(server_.port())) {}

  ScopedConfiguration configuration_;
  LoopbackResponder server_;
  const std::string port_;
  PageMetrics group_;
};

TEST_F(PageMetricsTest, GetSendsOneRequestAndAnswersTheRawReply) {
  EXPECT_EQ(kPage, answerOrError(group_, "get", {"127.0.0.1", "index.html", port_}));
  EXPECT_EQ("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
            server_.received(0));
  EXPECT_TRUE(log_.has("DEBUG", "Fetching page at http://127.0.0.1:" + port_ + "/index.html"));
  EXPECT_TRUE(log_.has("DEBUG", std::string("Page:   ") + kPage));

  // No path: the root; a port with trailing text reads its leading digits.
  EXPECT_EQ(kPage, answerOrError(group_, "get", {"127.0.0.1", "", port_ + "x"}));
  EXPECT_EQ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", server_.received(1));
}

TEST_F(PageMetricsTest, PerfAndRegexpWorkOnTheFetchedPage) {
  const std::string seconds = answerOrError(group_, "perf", {"127.0.0.1", "", port_});
  EXPECT_EQ(std::string::npos, seconds.find_first_not_of("0123456789.")) << seconds;
  EXPECT_EQ(6u, seconds.size() - seconds.find('.') - 1) << seconds;
  EXPECT_TRUE(log_.has("DEBUG", "Timer elapsed="));
  {
    // A fetch faster than the clock's resolution still reads as a success.
    testing::FakeClocks stopped;
    EXPECT_EQ("0.000001", answerOrError(group_, "perf", {"127.0.0.1", "", port_}));
  }

  struct Case {
    const char* pattern;
    const char* answer;
  } cases[] = {
      {nullptr, "OK"},  // the default pattern, found in the status line
      {"", "OK"},
      {"hel+o w[a-z]+", "hello world"},
      {"Length: [0-9]+", "Length: 11"},
      {"not there", "EOF"},
      {"x*", "EOF"},  // an empty match
      {"(", "EOF"},   // does not compile
      // The walk backtracks through 2^n choices: the automaton answers.
      {"(.|.)*(Q|R)", "EOF"},
      {"(.|.)*O(K)", "HTTP/1.1 200 OK"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"127.0.0.1", "", port_};
    if (c.pattern != nullptr) args.push_back(c.pattern);
    EXPECT_EQ(c.answer, answerOrError(group_, "regexp", args))
        << (c.pattern ? c.pattern : "default");
  }
}

// Patterns over a page on which the backtracking walk alone gives up get
// their answer; a search cut off by the matcher's budget (1200 live
// threads, under a lowered budget) is a failure.
TEST_F(PageMetricsTest, RegexpOverALargePageGetsItsAnswer) {
  const std::string body = testing::abab(40000) + "z";
  LoopbackResponder large(LoopbackResponder::replying("HTTP/1.1 200 OK\r\n\r\n" + body, "\r\n\r\n"));
  const std::string port = std::to_string(large.port());
  for (const char* pattern : {"(ab)*z", "(a|b)+z"}) {
    const std::string found = answerOrError(group_, "regexp", {"127.0.0.1", "", port, pattern});
    EXPECT_TRUE(found == body) << pattern << ": " << found.substr(0, 80);
  }
  EXPECT_EQ("EOF", answerOrError(group_, "regexp", {"127.0.0.1", "", port, "(ab)+zz"}));

  LoopbackResponder runs(LoopbackResponder::replying("HTTP/1.1 200 OK\r\n\r\n" + std::string(2000, 'a') + "b",
                                                     "\r\n\r\n"));
  testing::ScopedPatternWorkBudget lowered;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ("ProcessingException: Pattern search reached its step limit.",
            answerOrError(group_, "regexp",
                          {"127.0.0.1", "", std::to_string(runs.port()), testing::manyThreadsPattern()}));
  ::testing::internal::GetCapturedStderr();
}

int64_t timeoutsCounted() { return StatsManager::getInstance()->getAttributeTimeouts(); }

// A server that writes its headers and its body apart is answered with both.
TEST_F(PageMetricsTest, GetReadsUntilTheServerCloses) {
  const std::string page(kPage);
  const size_t body = page.find("hello");
  LoopbackResponder::Script script =
      LoopbackResponder::replying(page.substr(0, body), "\r\n\r\n");
  script.later = {page.substr(body, 6), page.substr(body + 6)};
  script.pauseMillis = 100;
  LoopbackResponder apart(script);
  const std::string port = std::to_string(apart.port());
  const int64_t timeouts = timeoutsCounted();
  EXPECT_EQ(kPage, answerOrError(group_, "get", {"127.0.0.1", "", port}));
  EXPECT_EQ("hello world",
            answerOrError(group_, "regexp", {"127.0.0.1", "", port, "hel+o w[a-z]+"}));
  EXPECT_EQ(timeouts, timeoutsCounted());
}

// A server that keeps the connection open: the read ends at 49151 bytes, or
// when the time-out has passed once for the whole reply, however the bytes
// trickle in; what came by then is the answer.
TEST_F(PageMetricsTest, GetEndsAtTheReplyLimitOrTheDeadline) {
  ScopedConfiguration shortWait(ScopedConfiguration::entry("LocalSocketTimeoutMillisec", "1000"));
  const std::string status = "HTTP/1.1 200 OK";
  LoopbackResponder large(LoopbackResponder::replying(
      status + std::string(60000, 'x'), "\r\n\r\n", LoopbackResponder::Ending::kWaitForPeer));
  int64_t timeouts = timeoutsCounted();
  EXPECT_EQ(status + std::string(49151 - status.size(), 'x'),
            answerOrError(group_, "get", {"127.0.0.1", "", std::to_string(large.port())}));
  EXPECT_EQ(timeouts, timeoutsCounted());

  // One byte each 50 ms for 5 s: far longer than the time-out.
  LoopbackResponder::Script script = LoopbackResponder::replying(status, "\r\n\r\n");
  script.later.assign(100, "x");
  script.pauseMillis = 50;
  LoopbackResponder trickle(script);
  const std::string page =
      answerOrError(group_, "get", {"127.0.0.1", "", std::to_string(trickle.port())});
  EXPECT_EQ(0u, page.find(status)) << page;
  EXPECT_LT(page.size(), status.size() + 100) << page;
  EXPECT_EQ(timeouts + 1, timeoutsCounted());
}

TEST_F(PageMetricsTest, Failures) {
  LoopbackResponder silent(LoopbackResponder::silent());
  ScopedConfiguration shortWait(ScopedConfiguration::entry("LocalSocketTimeoutMillisec", "200"));
  const std::string closed = std::to_string(testing::unusedPort());
  for (const char* function : {"get", "perf", "regexp"}) {
    SCOPED_TRACE(function);
    EXPECT_EQ("InvalidArgException: Agrument missing.", answerOrError(group_, function));
    EXPECT_EQ("InvalidArgException: Agrument missing.", answerOrError(group_, function, {"", "x"}));
    EXPECT_EQ("ProcessingException: web page get - connect failed in specified timeout.",
              answerOrError(group_, function, {"127.0.0.1", "", closed}));
    EXPECT_EQ("ProcessingException: web page get - connect failed in specified timeout.",
              answerOrError(group_, function, {"127.0.0.1", "", "abc"}));  // port 0
    EXPECT_EQ("ProcessingException: web page get - did not receive response in specified timeout.",
              answerOrError(group_, function, {"127.0.0.1", "", std::to_string(silent.port())}));
  }
  EXPECT_EQ("UnsupportedException: Command unsupported.", answerOrError(group_, "head", {"x"}));
}

// A host or path cannot end the request line or add a header line.
TEST_F(PageMetricsTest, HostAndPathCannotInjectHeaders) {
  const char* const refused[][2] = {
      {"127.0.0.1", "a HTTP/1.0"},        {"127.0.0.1", "x\r\nCookie: stolen"},
      {"127.0.0.1", "x\nCookie: stolen"}, {"127.0.0.1\r\nX-Evil: 1", ""},
      {"127.0.0.1 evil", "index.html"},
  };
  for (const auto& args : refused) {
    EXPECT_EQ("InvalidArgException: Host or path holds a blank or line end.",
              answerOrError(group_, "get", {args[0], args[1], port_}))
        << args[0] << " " << args[1];
  }
  EXPECT_EQ(0u, server_.connections());
}

}  // namespace
}  // namespace quorvanta
