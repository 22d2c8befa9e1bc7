/*
 * Checks the text splitting, clock, byte order and hex dump helpers of the library. The tests
 * share no state. The clock test reads real time, so it compares readings with one another instead
 * of with fixed values. The dump tests go through dump(), which catches the stream output in
 * memory, and build their expected text on kHeader.
 */
#include "lib/Utils.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace quorvanta {
namespace {

typedef std::vector<std::string> Texts;

// Each character of the delimiter text separates by itself: ",;" cuts "a,;b;;c" at four places,
// and dropping the empty pieces leaves three tokens. With no delimiters the whole text is one
// token.
TEST(UtilsTest, SplitByDelimitersYieldsNoEmptyTokens) {
  struct Case {
    std::string in;
    std::string delimiters;
    Texts out;
  } cases[] = {
      {"  first   second  ", " ", {"first", "second"}},
      {"a,;b;;c", ",;", {"a", "b", "c"}},
      {"   ", " ", {}},
      {"", " ", {}},
      {"one", "", {"one"}},
  };
  for (const Case& c : cases) {
    Texts tokens;
    splitByDelimiters(c.in, tokens, c.delimiters);
    EXPECT_EQ(c.out, tokens) << "'" << c.in << "'";
    Texts same;
    tokenize(c.in, same, c.delimiters);
    EXPECT_EQ(c.out, same);
  }
}

TEST(UtilsTest, GetTokenByIndex) {
  EXPECT_EQ("b", getToken(" a  b ", " ", 1));
  EXPECT_EQ("a", getToken(" a  b ", " ", 0));
  EXPECT_EQ("", getToken(" a  b ", " ", 2));
  EXPECT_EQ("", getToken("", " ", 0));
}

TEST(UtilsTest, ClockReadingsAgreeAndCarryWholeMilliseconds) {
  const double before = nowSeconds();
  const int whole = nowSecondsInt();
  const double millis = nowMillis();
  const std::string text = timeText();
  const double after = nowSeconds();

  // The fraction is a millisecond count divided by 1000.
  const double thousandths = before * 1000.0;
  // Near 1.7e9 seconds neighbouring doubles lie about 2.4e-7 apart, so the product with 1000 is
  // off by far less than 0.01.
  EXPECT_NEAR(std::round(thousandths), thousandths, 0.01);
  EXPECT_NEAR(std::round(millis), millis, 1e-6);

  EXPECT_LE(static_cast<int>(before), whole);
  EXPECT_GE(static_cast<int>(after), whole);
  // Rounding removes that error, which could otherwise put an equal millisecond on the wrong side
  // of millis.
  EXPECT_LE(std::round(before * 1000.0), millis);
  EXPECT_GE(std::round(after * 1000.0), millis);

  std::smatch parts;
  ASSERT_TRUE(std::regex_match(text, parts, std::regex("([0-9]+) sec, ([0-9]{1,3}) msec")))
      << text;
  const long seconds = atol(parts[1].str().c_str());
  EXPECT_LE(static_cast<long>(before), seconds);
  EXPECT_GE(static_cast<long>(after), seconds);
}

TEST(UtilsTest, LittleEndian64HasLeastSignificantByteFirstInMemory) {
  uint64_t one = toLittleEndian64(1);
  unsigned char bytes[8];
  memcpy(bytes, &one, 8);
  const unsigned char expectedOne[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(expectedOne, bytes, 8));

  uint64_t value = toLittleEndian64(0x0102030405060708ULL);
  memcpy(bytes, &value, 8);
  const unsigned char expected[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(0, memcmp(expected, bytes, 8));

  // 0x10 and 0x27 are the low bytes of 0x2710; the last byte, 0x80, is the highest.
  const unsigned char wire[8] = {0x10, 0x27, 0, 0, 0, 0, 0, 0x80};
  uint64_t received;
  memcpy(&received, wire, 8);
  EXPECT_EQ(0x8000000000002710ULL, fromLittleEndian64(received));
  EXPECT_EQ(0xFEDCBA9876543210ULL, fromLittleEndian64(toLittleEndian64(0xFEDCBA9876543210ULL)));
}

std::string dump(const std::string& bytes) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buffer, &size);
  EXPECT_EQ(bytes.size(), hexDump(bytes.data(), static_cast<uint32_t>(bytes.size()), stream));
  // The stream's buffer and size are valid only after a flush or close, so the text is copied
  // after fclose. The buffer is then the caller's to free.
  fclose(stream);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

const std::string kHeader =
    "\n"
    "Len  -                 Hex                        ASCII        \n"
    "---- - -----------------------------------  ------------------ \n";

TEST(UtilsTest, HexDumpOfTwentyBytesPadsTheShortRow) {
  EXPECT_EQ(kHeader +
                "0000 - 41424344 45464748 494A4B4C 4D4E4F50  |ABCDEFGHIJKLMNOP|\n"
                "0010 - 51525354                             |QRST            |\n",
            dump("ABCDEFGHIJKLMNOPQRST"));
}

// The explicit length 7 keeps the final zero byte, which a C string would lose. 0x7F appears as
// itself, while 0x1F and 0x80 become dots.
TEST(UtilsTest, HexDumpShowsOnlyBytes32To127AsThemselves) {
  EXPECT_EQ(kHeader + "0000 - 1F207E7F 80FF00                      |. ~\x7F...         |\n",
            dump(std::string("\x1F ~\x7F\x80\xFF\0", 7)));
  EXPECT_EQ(kHeader, dump(""));
}

}  // namespace
}  // namespace quorvanta
