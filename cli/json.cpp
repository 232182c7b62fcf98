/*
 * Writes numbers, strings, lists and matrices as JSON values straight to a stream. The list and
 * matrix writers pass their elements through write_number() or write_string(), so null and
 * escaping are decided in one place. Keys and the commas between them are the caller's task,
 * except in write_complex().
 */
#include "cli/json.hpp"

#include "platform/text.hpp"

#include <cmath>
#include <string>

namespace cli {

namespace {

// `get` picks the value at (i, k), so real matrices and either part of complex ones share this
// walk. No rows give []; two rows without columns give [[],[]].
template <typename Get>
void write_rows_of(std::ostream& out, Eigen::Index rows, Eigen::Index cols, Get get) {
    out << '[';
    for (Eigen::Index i = 0; i < rows; ++i) {
        out << (i ? ",[" : "[");
        for (Eigen::Index k = 0; k < cols; ++k) {
            if (k) {
                out << ',';
            }
            write_number(out, get(i, k));
        }
        out << ']';
    }
    out << ']';
}

} // namespace

// JSON has no notation for NaN or infinity, hence null.
void write_number(std::ostream& out, double value) {
    if (!std::isfinite(value)) {
        out << "null";
        return;
    }
    out << platform::ExactNumber(value).view();
}

void write_string(std::ostream& out, std::string_view text) {
    out << '"';
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const std::size_t length = platform::utf8_sequence_length(text, at);
        if (length == 0) {
            out << "\\ufffd"; // JSON holds text, not bytes: a byte outside UTF-8 is replaced
            // Moves on by one byte, so that reading can resume at the next valid sequence; two
            // stray bytes give two replacements.
            ++at;
            continue;
        }
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            constexpr std::string_view hex = "0123456789abcdef";
            out << "\\u00" << hex[static_cast<unsigned char>(c) >> 4] << hex[c & 0xf];
        } else {
            out << text.substr(at, length);
        }
        at += length;
    }
    out << '"';
}

void write_strings(std::ostream& out, const std::vector<std::string>& texts) {
    out << '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        out << (i ? ", " : "");
        write_string(out, texts[i]);
    }
    out << ']';
}

void write_numbers(std::ostream& out, const model::Vector& values) {
    out << '[';
    for (Eigen::Index i = 0; i < values.size(); ++i) {
        if (i) {
            out << ',';
        }
        write_number(out, values(i));
    }
    out << ']';
}

// The map views the vector's storage without owning it, and its type selects the model::Vector
// overload rather than this one.
void write_numbers(std::ostream& out, const std::vector<double>& values) {
    write_numbers(out, Eigen::Map<const model::Vector>(values.data(),
                                                       static_cast<Eigen::Index>(values.size())));
}

void write_rows(std::ostream& out, const model::RealMatrix& m) {
    write_rows_of(out, m.rows(), m.cols(), [&](auto i, auto k) { return m(i, k); });
}

// Walks the matrix twice, once for each part.
void write_complex(std::ostream& out, const model::ComplexMatrix& m) {
    out << "{\"re\": ";
    write_rows_of(out, m.rows(), m.cols(), [&](auto i, auto k) { return m(i, k).real(); });
    out << ", \"im\": ";
    write_rows_of(out, m.rows(), m.cols(), [&](auto i, auto k) { return m(i, k).imag(); });
    out << '}';
}

} // namespace cli
