/*
 * Pins down how typed number lists become doubles and how doubles become text again. The parser
 * gives an empty vector both for an empty list and for a malformed one, so two tables keep those
 * cases apart. Numbers and formatted strings are compared exactly, without a tolerance.
 */
#include "platform/numtext.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using platform::text_to_numbers;

TEST(TextToNumbers, AcceptedForms) {
    // Vector equality compares the doubles exactly. In 0:0.1:0.3 a last value computed as 3 · 0.1
    // would be 0.30000000000000004 and fail against 0.3. A range expands in place among other
    // items, and one that starts past its end, such as 5:1, is empty.
    const std::vector<std::pair<std::string, std::vector<double>>> cases = {
        {"10 20 30", {10, 20, 30}},
        {"4.7,10", {4.7, 10}},
        {"4.7, 10", {4.7, 10}},
        {"[4.7 10]", {4.7, 10}},
        {" [ 4.7 , 10 ] ", {4.7, 10}},
        {"1.5", {1.5}},
        {"\t-1e-3\t", {-1e-3}},
        {"+2.5E+2", {250}},
        {".5 5. -.25", {0.5, 5, -0.25}},
        {"1e308", {1e308}},
        {"-90:15:90", {-90, -75, -60, -45, -30, -15, 0, 15, 30, 45, 60, 75, 90}},
        {"1:4", {1, 2, 3, 4}},
        {"0:0.1:0.3", {0, 0.1, 0.2, 0.3}}, // the last value lands on the end exactly
        {"0 10:10:30, 90", {0, 10, 20, 30, 90}},
        {"[0:30:60]", {0, 30, 60}},
        {"5:1", {}},
        {"", {}},
        {"   ", {}},
        {"[]", {}},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(text_to_numbers(text), want) << '"' << text << '"';
    }
}

TEST(TextToNumbers, RejectedFormsGiveNothing) {
    // The explicit length keeps all four bytes of the NUL case; built from the bare literal, the
    // string would end after 1 and be accepted. 0:1e-9:1 asks for about a billion values, far over
    // the range limit.
    const std::vector<std::string> cases = {
        "abc",    "1 2 x",    "[1 2",
        "1 2]",   "[[1]]",    "1;2",
        "1,,2",   ",1",       "1,",
        "1 2,",   "1e999",    "-1e999",
        "1e-999", "inf",      "NaN",
        "0x10",   "1e",       "1e+",
        ".",      "-",        "+",
        "1.2.3",  "1-2",      "2*3",
        "1:0:5",  "1:2:3:4",  "1:",
        ":1",     "0:1e-9:1", "$(rm -rf /)",
        "`ls`",   "1\n2",     std::string("1\0 2", 4),
        "１２",   "1 2 3 ]",
    };
    for (const std::string& text : cases) {
        EXPECT_TRUE(text_to_numbers(text).empty()) << '"' << text << '"';
    }
}

TEST(TextToNumbers, LongTexts) {
    std::string many;
    for (int i = 0; i < 200'000; ++i) {
        many += "1 ";
    }
    EXPECT_EQ(text_to_numbers(many).size(), 200'000u);
    EXPECT_TRUE(text_to_numbers(std::string(1'000'000, 'x')).empty());
    EXPECT_TRUE(text_to_numbers(std::string(1'000'000, '[')).empty());
    // A million values is the most a range may give; one more empties the whole result instead of
    // cutting it short.
    EXPECT_EQ(text_to_numbers("1:1000000").size(), 1'000'000u);
    EXPECT_TRUE(text_to_numbers("1:1000001").empty()) << "more than the range limit";
}

TEST(NumberText, WholeAndGeneralForms) {
    EXPECT_EQ(platform::whole_number_text(96), "96");
    EXPECT_EQ(platform::whole_number_text(0), "0");
    EXPECT_EQ(platform::whole_number_text(1e6), "1000000");
    // Rounding noise in the last digits must vanish: 28.800000000000004 reads 28.8.
    const std::vector<std::pair<double, std::string>> cases = {
        {28.800000000000004, "28.8"},
        {24.384, "24.384"},
        {7.5, "7.5"},
        {0.96, "0.96"},
        {100, "100"},
        {3000.0000000000005, "3000"},
        {0.3, "0.3"},
        {-12.25, "-12.25"},
        {123456.7, "123456.7"},
        {0.0123, "0.0123"},
    };
    for (const auto& [value, want] : cases) {
        EXPECT_EQ(platform::general_number_text(value), want) << value;
    }
}

} // namespace
