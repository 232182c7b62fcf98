#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace platform {

// The texts every part of the program shows: echoed input, exact numbers and frequencies.
// No Qt, so tamblor-sim and the model's checks use them too.

inline constexpr std::size_t no_limit = std::numeric_limits<std::size_t>::max();

// The length in bytes of the valid UTF-8 sequence that starts at text[at], or 0 when none does
// (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// How many characters (code points) a UTF-8 text holds; a byte that is not part of a valid
// sequence counts as one.
[[nodiscard]] std::size_t character_count(std::string_view text);

// A text as a message or a comment line shows it, whatever it holds: a control character,
// escape, bidirectional override, line separator or byte order mark is written as an escape
// (\n, \t, \x1b, \u202e), a byte outside valid UTF-8 as \xHH, and a backslash or double quote
// with a backslash before it, so nothing raw reaches the terminal or ends the line. With more
// than `max_characters` characters it is cut there, never inside a UTF-8 sequence or an escape,
// and "…" is appended.
[[nodiscard]] std::string visible_text(std::string_view text,
                                       std::size_t max_characters = no_limit);

// visible_text in double quotes, cut after 40 characters: how every message echoes what was
// typed or named (an option's value, a field's text, a path).
[[nodiscard]] std::string quoted_text(std::string_view text, std::size_t max_characters = 40);

// The shortest text that reads back to the same double ("0.1", "1e+300", "-inf", "nan"),
// without allocating.
class ExactNumber {
public:
    explicit ExactNumber(double value) noexcept;
    [[nodiscard]] std::string_view view() const noexcept { return {buffer_.data(), size_}; }
    [[nodiscard]] std::string str() const { return std::string(view()); }

private:
    std::array<char, 32> buffer_{};
    std::size_t size_ = 0;
};
[[nodiscard]] inline std::string exact_number_text(double value) {
    return ExactNumber(value).str();
}

// A frequency in Hz with three significant digits: "126 Hz", "1.26 kHz", "100 kHz".
[[nodiscard]] std::string frequency_text(double hz);

} // namespace platform
