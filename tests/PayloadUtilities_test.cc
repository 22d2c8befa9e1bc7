/*
 * Checks how an upgrade request is cut into a file name and a payload. The payload comes back as a
 * range of offsets into the request, not as bytes, so the tests read it from the request they
 * passed in.
 */
#include "agent_manager/PayloadUtilities.h"

#include <gtest/gtest.h>

#include <string>

#include "UpgradeTestSupport.h"

namespace quorvanta {
namespace {

using qvtest::requestOf;

std::string payloadOf(const Request& request) {
  PayloadRange range = PayloadUtilities().getPayload(request);
  return std::string(request.begin() + range.begin, request.begin() + range.begin + range.size());
}

// The name needs its end mark: with neither comma nor closing parenthesis after it, the result is
// empty, not the rest of the request.
TEST(PayloadUtilitiesTest, FileNameRunsFromTheFirstParenthesisToCommaOrClose) {
  struct Case {
    const char* request;
    const char* name;
  } cases[] = {
      {"upgrade_initial(agent_windows_64_3.1.qvp,data)", "agent_windows_64_3.1.qvp"},
      {"upgrade_final(agent_windows_64_3.1.qvp)", "agent_windows_64_3.1.qvp"},
      {"upgrade_initial(a(b,c)", "a(b"},
      {"upgrade_initial(,data)", ""},
      {"upgrade_initial", ""},
      {"upgrade_initial(agent_windows_64_3.1.qvp", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, PayloadUtilities().getFileName(requestOf(c.request))) << c.request;
  }
}

TEST(PayloadUtilitiesTest, PayloadKeepsCommasAndParenthesesByteExact) {
  // The explicit length, 11, keeps the bytes after the embedded zero; without it the text would
  // end at "a,b)c(".
  std::string payload("a,b)c(\0d)\xff,", 11);
  Request framed = qvtest::upgradeRequest("upgrade_append", "agent_windows_64_1.qvp", payload);
  EXPECT_EQ(payload, payloadOf(framed));
}

// The newline is left off and the parenthesis stays; without a newline, as in "(x,)" below, the
// parenthesis is no payload.
TEST(PayloadUtilitiesTest, PlainLinePayloadKeepsItsClosingParenthesis) {
  EXPECT_EQ("abc)", payloadOf(requestOf("upgrade_append(x,abc)\n")));
}

TEST(PayloadUtilitiesTest, PayloadIsEmptyWithoutCommaOrWhenTheCommaEndsTheRequest) {
  const char* requests[] = {"upgrade_final(x)", "upgrade_final(x,)", "upgrade_final(x,", "", ","};
  for (const char* text : requests) {
    PayloadRange range = PayloadUtilities().getPayload(requestOf(text));
    EXPECT_TRUE(range.empty()) << text;
    EXPECT_EQ(0u, range.size()) << text;
  }
  EXPECT_TRUE(PayloadUtilities().getPayload(Request()).empty());
}

}  // namespace
}  // namespace quorvanta
