/*
 * Checks the string helpers from minignulib/str.h by comparing return values and buffer contents
 * on small inputs. Steps within a test often share one buffer or heap block, so a later
 * expectation depends on what earlier calls left there, and reordering them changes the outcome.
 * Heap results belong to the test, which releases them with std::free. Many cases sit at the
 * limits: truncation, null or empty input, and text that must survive a failed call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "minignulib/str.h"

namespace {

// Runs an in-place edit on a copy of `text`.
std::string edited(char* (*edit)(char*), const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  // The returned pointer refers to the local buffer, so its text has to be copied into the
  // std::string before the vector is destroyed.
  return edit(buffer.data());
}

TEST(StrTest, FormattingIntoFixedBuffers) {
  char small[4];
  // The result counts the characters stored, not the 10 that standard snprintf would report.
  EXPECT_EQ(bounded_snprintf(small, sizeof(small), "%s", "0123456789"), 3);
  EXPECT_STREQ(small, "012");
  EXPECT_EQ(bounded_snprintf(small, sizeof(small), "%d", 7), 1);
  EXPECT_STREQ(small, "7");

  char* block = nullptr;
  int capacity = 0;
  int used = 0;
  // Starting from a null block and zero counts, the helper allocates and grows the block itself.
  for (int i = 0; i < 100; ++i) buffer_append_format(&block, &capacity, &used, 8, "%d,", i);
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += std::to_string(i) + ",";
  EXPECT_EQ(used, static_cast<int>(expected.size()));
  EXPECT_EQ(std::string(block), expected);
  EXPECT_LT(used, capacity);
  // The size argument caps this one append, terminator included: 4 lets through "abc" out of
  // "abcdef", however much room the block has.
  EXPECT_EQ(buffer_append_format(&block, &capacity, &used, 4, "%s", "abcdef"), used);
  EXPECT_EQ(std::string(block).substr(expected.size()), "abc");
  std::free(block);
}

TEST(StrTest, GrowingTexts) {
  std::string big(5000, 'x');
  char* text = alloc_sprintf(nullptr, "<%s>", big.c_str());
  EXPECT_EQ(std::string(text), "<" + big + ">");
  // The old block is also an input here, so it must stay readable until the new text is formatted.
  // Its length is 5000 plus the two brackets.
  text = alloc_sprintf(text, "%zu:%s", std::strlen(text), text);  // the old text as a value
  EXPECT_EQ(std::string(text), "5002:<" + big + ">");
  std::free(text);

  // Null is accepted on either side: as the first argument it starts a new text, as the second it
  // adds nothing.
  text = append_and_free(nullptr, "ab");
  text = append_and_free(text, nullptr);
  text = append_and_free(text, "cd");
  text = append_format(text, "-%d", 42);
  EXPECT_STREQ(text, "abcd-42");
  std::free(text);

  // Rows hold text, search, replacement and expected result. Matches do not overlap, so "aaaa"
  // holds two of "aa", and an empty search string matches nothing.
  const std::vector<std::vector<std::string>> replacements = {
      {"aXbXc", "X", "YY", "aYYbYYc"},
      {"abc", "X", "YY", "abc"},
      {"aaaa", "aa", "b", "bb"},
      {"abc", "", "Z", "abc"},
      {"XX", "X", "", ""},
  };
  for (const auto& r : replacements) {
    char* result = replace_all_substrings(r[0].c_str(), r[1].c_str(), r[2].c_str());
    EXPECT_EQ(std::string(result), r[3]) << r[0];
    std::free(result);
  }
}

TEST(StrTest, InPlaceEdits) {
  EXPECT_EQ(edited(chomp_newlines, "line\n\n\n"), "line");
  EXPECT_EQ(edited(chomp_newlines, "line\r\n"), "line\r");
  EXPECT_EQ(edited(rtrim_blanks, "  a b  "), "  a b");
  EXPECT_EQ(edited(ltrim_blanks, "  a b  "), "a b  ");
  // Only spaces are trimmed, so a tab stops the trimming at both ends.
  EXPECT_EQ(edited(trim_blanks, " \ta b\t "), "\ta b\t");
  EXPECT_EQ(edited(trim_blanks, "   "), "");
  // Zeros go only after a decimal point, and the point goes too once no digit follows it; "100"
  // has no point and stays whole.
  EXPECT_EQ(edited(strip_trailing_zeros, "10.500"), "10.5");
  EXPECT_EQ(edited(strip_trailing_zeros, "3.000"), "3");
  EXPECT_EQ(edited(strip_trailing_zeros, "1.0"), "1");
  EXPECT_EQ(edited(strip_trailing_zeros, "100"), "100");

  char text[] = "xxabcyx";
  EXPECT_STREQ(rtrim_chars(text, "xy"), "xxabc");
  EXPECT_STREQ(ltrim_chars(text, "x"), "abc");
  // An empty set trims nothing, so this shows that the previous call changed the array itself:
  // "abc" now begins at text[0].
  EXPECT_STREQ(ltrim_chars(text, ""), "abc");
  EXPECT_EQ(rtrim_chars(nullptr, "x"), nullptr);
}

TEST(StrTest, NormalizeSignsNeverOverflowsItsBuffer) {
  // A binary minus becomes "+N", which adds one character; a minus in sign position becomes a bare
  // "N". Runs of signs collapse first, so "-+-" has two minuses that cancel to a plus.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"3-2", "3+N2"}, {"-5", "N5"},       {"2*-3", "2*N3"}, {"--5", "5"},
      {"4+2", "4+2"},  {"1.5-+-2", "1.5+2"}, {"+7", "7"},      {"2-1-1", "2+N1+N1"},
  };
  for (const auto& c : cases) {
    char buffer[32];
    std::strcpy(buffer, c.first.c_str());
    EXPECT_EQ(normalize_signs(buffer, sizeof(buffer)), 0) << c.first;
    EXPECT_EQ(std::string(buffer), c.second) << c.first;
  }
  char exact[] = "3-2";  // needs one spare byte that it does not have
  EXPECT_EQ(normalize_signs(exact, sizeof(exact)), -1);
  EXPECT_STREQ(exact, "3-2");
}

TEST(StrTest, BoundedCopyAndAppend) {
  char buffer[8];
  // The result is the full source length whatever fits, so a value not below the size signals
  // truncation.
  EXPECT_EQ(bounded_copy(buffer, "abcdef", 1), 6u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(bounded_copy(buffer, "abcdefghij", sizeof(buffer)), 10u);
  EXPECT_STREQ(buffer, "abcdefg");
  buffer[0] = 'z';
  // With size 0 not even a terminator is written, which the 'z' marker proves.
  EXPECT_EQ(bounded_copy(buffer, "abc", 0), 3u);
  EXPECT_EQ(buffer[0], 'z');

  std::strcpy(buffer, "ab");
  EXPECT_EQ(bounded_append(buffer, "cd", sizeof(buffer)), 4u);
  EXPECT_EQ(bounded_append(buffer, "efghij", sizeof(buffer)), 10u);
  EXPECT_STREQ(buffer, "abcdefg");
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  // With no terminator inside the given size, the whole size counts as the existing length, 4 + 2
  // = 6, and nothing is written.
  EXPECT_EQ(bounded_append(unterminated, "xy", sizeof(unterminated)), 6u);
  EXPECT_EQ(unterminated[3], 'd');
}

TEST(StrTest, Fields) {
  EXPECT_EQ(char_index_of("abcb", 'b'), 1);
  EXPECT_EQ(char_index_of("abc", 'z'), -1);
  EXPECT_EQ(char_index_of("abc", 0), -1);

  char field[4] = "old";
  // Fields count from 0. An empty field gives -1 just like one past the end, and the output keeps
  // its old content.
  EXPECT_EQ(nth_field("a,,b", field, sizeof(field), 1, ','), -1);
  EXPECT_STREQ(field, "old");
  EXPECT_EQ(nth_field("a,,b", field, sizeof(field), 2, ','), 0);
  EXPECT_STREQ(field, "b");
  EXPECT_EQ(nth_field("a,,b", field, sizeof(field), 3, ','), -1);
  // "abcd" needs five bytes with its terminator; the -2 tells this apart from a missing field.
  EXPECT_EQ(nth_field("abcd,e", field, sizeof(field), 0, ','), -2);
  EXPECT_STREQ(field, "b");
  EXPECT_EQ(nth_field("abc,e", field, sizeof(field), 0, ','), 0);
  EXPECT_STREQ(field, "abc");

  char* block = nullptr;
  int capacity = 0;
  const char* rest = copy_until_separator("key=value=x", &block, &capacity, '=');
  EXPECT_STREQ(block, "key");
  EXPECT_STREQ(rest, "value=x");
  // Skipping 6 characters of "value=x" leaves "x". With no separator left, the rest is copied and
  // null marks the end.
  rest = copy_until_separator(rest + 6, &block, &capacity, '=');
  EXPECT_STREQ(block, "x");
  EXPECT_EQ(rest, nullptr);
  rest = copy_until_separator("", &block, &capacity, '=');
  EXPECT_STREQ(block, "");
  std::free(block);
}

TEST(StrTest, CommaSeparatedFields) {
  const char* text = "a,\"b,c\",  d";
  EXPECT_EQ(csv_field_count(text), 3);
  char out[16];
  // Fields count from 1 here, and the limit excludes the terminator, so a 16-byte array is passed
  // as 15.
  EXPECT_EQ(csv_field_get(text, 2, out, 15), 0);
  EXPECT_STREQ(out, "b,c");
  EXPECT_EQ(csv_field_get(text, 3, out, 15), 0);
  EXPECT_STREQ(out, "d");
  EXPECT_EQ(csv_field_get(text, 4, out, 15), 1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(csv_field_get(text, 2, out, 2), 0);
  EXPECT_STREQ(out, "b,");

  EXPECT_EQ(csv_field_count(nullptr), 0);
  EXPECT_EQ(csv_field_count(""), 1);
  EXPECT_EQ(csv_field_get("", 1, out, 15), 0);

  // Only a missing field above the first answers 1.
  const struct {
    const char* text;
    int n;
    int result;
  } numbers[] = {{text, 0, 0}, {text, -3, 0}, {nullptr, 1, 0}, {nullptr, 0, 0}, {nullptr, 2, 1}};
  for (const auto& c : numbers) {
    // The old content makes sure that the empty string comes from the call.
    std::strcpy(out, "old");
    EXPECT_EQ(c.result, csv_field_get(c.text, c.n, out, 15)) << c.n;
    EXPECT_STREQ(out, "") << c.n;
  }

  // Inside quotes a backslash-quote is a quote and ends nothing, for the
  // counter and the extractor alike; elsewhere a backslash is ordinary.
  const char* escaped = "\"say \\\"hi, you\\\"\",x\\\"y,z";
  // The comma after "hi" lies within the quotes and does not split; the quote inside the second
  // field opens nothing, so the comma before z still does.
  EXPECT_EQ(csv_field_count(escaped), 3);
  EXPECT_EQ(csv_field_get(escaped, 1, out, 15), 0);
  EXPECT_STREQ(out, "say \"hi, you\"");
  EXPECT_EQ(csv_field_get(escaped, 2, out, 15), 0);
  EXPECT_STREQ(out, "x\\\"y");
}

TEST(StrTest, Hexadecimal) {
  EXPECT_EQ(nibble_to_hex(11), 'b');
  EXPECT_EQ(hex_to_nibble('f'), 15);
  EXPECT_EQ(hex_to_nibble('F'), -1);

  char text[] = "0aff7";
  // Decoding overwrites the text in place, and the unpaired last digit is dropped.
  EXPECT_EQ(hex_to_bin(text), 2);
  EXPECT_EQ(static_cast<unsigned char>(text[0]), 0x0A);
  EXPECT_EQ(static_cast<unsigned char>(text[1]), 0xFF);
  char bad[] = "01zz02";
  // Decoding stops at the first invalid pair and returns the bytes finished so far.
  EXPECT_EQ(hex_to_bin(bad), 1);

  const unsigned char bytes[] = {0x00, 0x7f, 0xa5};
  char* block = nullptr;
  int capacity = 0;
  char* end = bin_to_hex(bytes, 3, &block, &capacity);
  EXPECT_STREQ(block, "007fa5");
  EXPECT_EQ(end, block + 6);
  // Six digits plus the terminator; the returned end points at that terminator.
  EXPECT_EQ(capacity, 7);
  std::free(block);
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(StrDeathTest, ExhaustedMemoryEndsTheProcess) {
  EXPECT_EXIT(xalloc_retry(__FILE__, __LINE__, nullptr, SIZE_MAX / 2), testing::ExitedWithCode(255),
              "out of memory");
}
#endif

}  // namespace
