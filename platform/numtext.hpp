#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Most numbers a text's ranges (a:b, a:step:b) may expand to; a text whose ranges would give
// more does not convert, so a typo such as 0:1e-9:1 cannot exhaust memory.
inline constexpr std::size_t max_range_count = 1'000'000;

// Reads a field's text as a list of numbers: decimal numbers (optional sign, decimal point and
// exponent) and ranges a:b or a:step:b, separated by blanks and/or single commas, optionally
// inside one pair of square brackets. Anything else, including a number too large or too small
// for a double, gives an empty list. Nothing in the text is ever evaluated.
[[nodiscard]] std::vector<double> text_to_numbers(std::string_view text);

// A whole number without decimal point ("96"); the value is rounded to the nearest integer.
[[nodiscard]] std::string whole_number_text(double value);

// The shortest general form that shows the value without floating-point noise: the %g form
// with four significant digits beyond the integer part (28.800000000000004 → "28.8").
[[nodiscard]] std::string general_number_text(double value);

// Three significant digits, and a whole number from 100 up ("0.932", "40.4", "1042", not
// "1.04e+03"): figures a reader compares by eye.
[[nodiscard]] std::string short_number_text(double value);

} // namespace platform
