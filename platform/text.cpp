/*
 * Turns text of unknown content, and numbers, into strings fit to show. Text goes through decode,
 * which reads one character at a time; the counting and escaping loops advance by the length it
 * reports, and shown picks the visible form. The number formatting is separate and works in fixed
 * buffers.
 */
#include "platform/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace platform {

namespace {

// One character of a UTF-8 text: its code point and its length in bytes, or an invalid byte
// (length 1, valid false).
struct Decoded {
    char32_t code = 0;
    // The defaults describe a bad byte, so a plain return {} reports one, and a length of 1 keeps
    // the calling loops moving.
    std::size_t length = 1;
    bool valid = false;
};

// Needs at < text.size(), as the lead byte is read unchecked. The lead byte gives the length and
// top bits, and each continuation byte adds six more: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
Decoded decode(std::string_view text, std::size_t at) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length = 0;
    char32_t code = 0;
    // Smallest code point that needs this length. E0 80 AF decodes to 0x2F, below 0x800, and is
    // refused as overlong.
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u, min = 0x10000;
    } else {
        return {};
    }
    // Must precede the loop, which would otherwise read past the end of a cut sequence.
    if (at + length > text.size()) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {};
        }
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return {};
    }
    return {code, length, true};
}

// Characters that move the cursor, change the terminal's state or hide text.
bool needs_escape(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

std::string hex(std::uint32_t value, int digits) {
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, "%0*x", digits, value);
    return buffer;
}

// How one character is shown.
std::string shown(std::string_view text, const Decoded& d, std::size_t at) {
    if (!d.valid) {
        return "\\x" + hex(static_cast<unsigned char>(text[at]), 2);
    }
    switch (d.code) {
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    case '\\':
        return "\\\\";
    case '"':
        return "\\\"";
    default:
        break;
    }
    if (d.code < 0x80 && needs_escape(d.code)) {
        return "\\x" + hex(d.code, 2);
    }
    if (needs_escape(d.code)) {
        return "\\u" + hex(d.code, 4);
    }
    return std::string(text.substr(at, d.length));
}

} // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    const Decoded d = decode(text, at);
    return d.valid ? d.length : 0;
}

std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += decode(text, at).length) {
        ++count;
    }
    return count;
}

std::string visible_text(std::string_view text, std::size_t max_characters) {
    std::string out;
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        // Tested only while text remains, so a text of exactly max_characters gets no ellipsis:
        // with a limit of 3, "abc" stays whole and "abcd" becomes "abc…". Source characters are
        // counted, so an escaped newline counts as one.
        if (count == max_characters) {
            return out + "…";
        }
        const Decoded d = decode(text, at);
        out += shown(text, d, at);
        at += d.length;
    }
    return out;
}

std::string quoted_text(std::string_view text, std::size_t max_characters) {
    return "\"" + visible_text(text, max_characters) + "\"";
}

ExactNumber::ExactNumber(double value) noexcept {
    // Without a precision argument std::to_chars writes the shortest form that reads back exactly.
    // It adds no terminating zero, hence the stored size.
    const auto result = std::to_chars(buffer_.data(), buffer_.data() + buffer_.size(), value);
    size_ = static_cast<std::size_t>(result.ptr - buffer_.data());
}

std::string frequency_text(double hz) {
    // From 999.5 up, rounding to whole hertz would print four digits; 999.6 is shown as "1.00 kHz"
    // instead.
    const bool kilo = hz >= 999.5;
    const double v = kilo ? hz / 1000 : hz;
    // Three significant digits: as many decimals as the integer part leaves.
    const int integer_digits = v < 1 ? 1 : static_cast<int>(std::floor(std::log10(v))) + 1;
    // 1260 Hz is 1.26 with one integer digit, so two decimals; 126 Hz has three and gets none.
    // Values below 1 count as one integer digit, which keeps zero away from the logarithm.
    const int decimals = std::max(0, 3 - integer_digits);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f %s", decimals, v, kilo ? "kHz" : "Hz");
    return buffer;
}

} // namespace platform
