/*
 * Checks the one-line text an exception streams and that its fields survive being caught and
 * copied through the base class.
 */
#include "lib/Exception.h"

#include <sstream>

#include "gtest/gtest.h"

namespace quorvanta {
namespace {

// Quotes inside a message are written as they are, without escapes, and an empty message still
// gets its pair of quotes.
TEST(ExceptionTest, StreamFormShowsCodeMessageAndPlace) {
  struct Case {
    int code;
    const char* message;
    const char* expected;
  } cases[] = {
      {0, "Cannot access Configuration",
       "[0] \"Cannot access Configuration\" raised from src/a.cc:17.\n"},
      {-5, "said \"no\"", "[-5] \"said \"no\"\" raised from src/a.cc:17.\n"},
      {1063, "", "[1063] \"\" raised from src/a.cc:17.\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    out << Exception("src/a.cc", 17, c.message, c.code);
    EXPECT_EQ(c.expected, out.str());
  }
}

TEST(ExceptionTest, FamilyMemberCaughtAsBaseKeepsAllFields) {
  try {
    throw SystemException("src/lib/win32/WinApp.cc", 42, "Failed to resolve symbol X", -1);
  } catch (const Exception& e) {
    // Copying as Exception drops the derived part, so the fields must live in the base; e itself
    // is a reference and still has its thrown type.
    Exception copy(e);
    EXPECT_STREQ("Failed to resolve symbol X", copy.what());
    EXPECT_EQ("Failed to resolve symbol X", copy.getMessage());
    EXPECT_EQ(-1, copy.getCode());
    EXPECT_EQ(42, copy.getLine());
    EXPECT_EQ("src/lib/win32/WinApp.cc", copy.getFile());
    EXPECT_NE(nullptr, dynamic_cast<const SystemException*>(&e));
  }
}

}  // namespace
}  // namespace quorvanta
