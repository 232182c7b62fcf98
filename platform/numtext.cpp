/*
 * Turns a field's text into numbers, and numbers back into short display text, keeping no state
 * between calls. For reading, text_to_numbers moves one Scanner cursor from left to right and
 * checks separators and brackets, element gathers numbers joined by colons, and append_range
 * expands them straight into the shared output list. A failure at any depth makes the whole text
 * convert to an empty list, even when earlier elements were read.
 */
#include "platform/numtext.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace platform {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// A cursor over the text with the small scanning steps the grammar needs.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    [[nodiscard]] bool at_end() const { return pos_ == text_.size(); }
    // The '\0' given at the end is no digit, blank or sign, so the scanning loops stop there
    // without a bounds check of their own.
    [[nodiscard]] char peek() const { return at_end() ? '\0' : text_[pos_]; }
    bool take(char c) {
        if (peek() != c) {
            return false;
        }
        ++pos_;
        return true;
    }
    void skip_blanks() {
        while (is_blank(peek())) {
            ++pos_;
        }
    }

    // [+-]? (digits [. digits*] | . digits) ([eE] [+-]? digits)?
    std::optional<double> number() {
        const std::size_t start = pos_;
        const bool negative = peek() == '-';
        if (peek() == '+' || peek() == '-') {
            ++pos_;
        }
        // Conversion starts past the sign because std::from_chars does not accept a leading plus;
        // the sign is applied on return.
        const std::size_t mantissa = pos_;
        const std::size_t int_digits = digits();
        std::size_t frac_digits = 0;
        if (take('.')) {
            frac_digits = digits();
        }
        if (int_digits + frac_digits == 0) {
            pos_ = start;
            return std::nullopt;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') {
                ++pos_;
            }
            // An exponent without digits fails the whole number; std::from_chars alone would read
            // "2e" as 2 and leave the e behind.
            if (digits() == 0) {
                pos_ = start;
                return std::nullopt;
            }
        }
        double value = 0;
        const char* first = text_.data() + mantissa;
        const char* last = text_.data() + pos_;
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || end != last || !std::isfinite(value)) {
            return std::nullopt; // too large or too small for a double
        }
        return negative ? -value : value;
    }

private:
    std::size_t digits() {
        const std::size_t start = pos_;
        while (is_digit(peek())) {
            ++pos_;
        }
        return pos_ - start;
    }

    // Borrowed, so the caller's text must outlive the scanner.
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Appends a, a+step, … up to b, as many as fit; false when the range is too long or its
// step is zero or not finite.
bool append_range(double a, double step, double b, std::vector<double>& out) {
    if (step == 0 || !std::isfinite(step)) {
        return false;
    }
    // Steps from a to b, negative when the step leads away from b: 5:-2:1 gives 2, hence 5, 3, 1.
    const double span = (b - a) / step;
    if (!std::isfinite(span)) {
        return false;
    }
    if (span < 0) {
        return true; // an empty range, such as 5:1
    }
    // Tolerate rounding in the span so -90:15:90 ends at 90 exactly.
    const double count = std::floor(span * (1 + 1e-12) + 1e-10) + 1;
    // Checked as a double, before a cast that would be undefined for a huge count. Including what
    // out already holds makes the limit cover a text's ranges together.
    if (count + static_cast<double>(out.size()) > static_cast<double>(max_range_count)) {
        return false;
    }
    const auto n = static_cast<std::size_t>(count);
    for (std::size_t k = 0; k < n; ++k) {
        const double value = a + static_cast<double>(k) * step;
        // Multiplying avoids the rounding that repeated adding would pile up. For 0:0.1:0.3 the
        // span falls just below 3, the tolerance still gives four values, and the last,
        // 0.30000000000000004, becomes b exactly.
        out.push_back(k + 1 == n && std::abs(value - b) <= std::abs(step) * 1e-10 ? b : value);
    }
    return true;
}

// One element: a number, or a range of two or three numbers joined by colons.
bool element(Scanner& s, std::vector<double>& out) {
    std::vector<double> parts;
    for (;;) {
        const std::optional<double> value = s.number();
        if (!value) {
            return false;
        }
        parts.push_back(*value);
        if (!s.take(':')) {
            break;
        }
        // A colon after the third part, as in 1:2:3:4, fits no range.
        if (parts.size() == 3) {
            return false;
        }
    }
    switch (parts.size()) {
    case 1:
        out.push_back(parts[0]);
        return true;
    case 2:
        return append_range(parts[0], 1.0, parts[1], out);
    default:
        return append_range(parts[0], parts[1], parts[2], out);
    }
}

} // namespace

// An empty result does not tell bad text from valid text without numbers, such as "[]" or "5:1".
std::vector<double> text_to_numbers(std::string_view text) {
    Scanner s(text);
    std::vector<double> out;
    s.skip_blanks();
    const bool bracketed = s.take('[');
    s.skip_blanks();
    bool first = true;
    while (!s.at_end() && s.peek() != ']') {
        if (!first) {
            // Between two elements: blanks, a comma, or both.
            const bool had_blank = is_blank(s.peek());
            s.skip_blanks();
            const bool had_comma = s.take(',');
            s.skip_blanks();
            // "1-2" fails here, while "1 -2" is two numbers.
            if (!had_blank && !had_comma) {
                return {};
            }
            if (s.at_end() || s.peek() == ']') {
                if (had_comma) {
                    return {}; // a trailing comma
                }
                break;
            }
        }
        if (!element(s, out)) {
            return {};
        }
        first = false;
    }
    // Both brackets or neither: "[1 2" and "1 2]" both fail.
    if (bracketed != s.take(']')) {
        return {};
    }
    s.skip_blanks();
    if (!s.at_end()) {
        return {};
    }
    return out;
}

std::string short_number_text(double value) {
    if (std::abs(value) >= 100 && std::abs(value) < 1e9) {
        return whole_number_text(value);
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3g", value);
    return buffer;
}

std::string whole_number_text(double value) {
    if (!std::isfinite(value)) {
        return std::isnan(value) ? "NaN" : (value > 0 ? "Inf" : "-Inf");
    }
    char buffer[64];
    // Rounded first because "%.0f" usually takes halves to the even neighbour: 96.5 gives "97",
    // not "96".
    std::snprintf(buffer, sizeof buffer, "%.0f", std::round(value));
    return buffer;
}

std::string general_number_text(double value) {
    if (!std::isfinite(value)) {
        return whole_number_text(value);
    }
    const double magnitude = std::abs(value);
    const int integer_digits =
        magnitude < 1 ? 1 : static_cast<int>(std::floor(std::log10(magnitude))) + 1;
    // 28.800000000000004 has two integer digits, so six significant digits print "28.8". The cap
    // of 17 is enough to tell any two doubles apart.
    const int precision = std::min(integer_digits + 4, 17);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    return buffer;
}

} // namespace platform
