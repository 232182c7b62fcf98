/*
 * Turns the drive's film run into one block of bytes and back, so that the result can pass between
 * two processes without rounding. Writing appends a text header, the status and then the arrays;
 * reading moves a cursor once through the same sequence, so both directions must keep the same
 * order of fields. Whatever does not fit ends in the one model::Error that refuse throws, and no
 * partly filled result is returned.
 */
#include "sim/drive_film_bytes.hpp"

#include "model/error.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace sim {

namespace {

// Parent and child run on one machine; the layout says little-endian, which every machine
// tamblor builds for is.
static_assert(std::endian::native == std::endian::little,
              "the drive film's bytes are written in the host's order, said to be little-endian");

// The newline is part of the match, so a first line that merely begins this way, such as one
// ending in "12", is refused.
constexpr std::string_view magic = "tamblor-drive-film 1\n";

using Rows = Eigen::Array<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// `count` is in doubles, not bytes.
void put(std::string& out, const double* data, Eigen::Index count) {
    out.append(reinterpret_cast<const char*>(data),
               static_cast<std::size_t>(count) * sizeof(double));
}

void put_rows(std::string& out, const model::RealMatrix& values) {
    const Rows rows = values; // frequency rows: Eigen stores columns
    put(out, rows.data(), rows.size());
}

[[noreturn]] void refuse(const std::string& why) {
    throw model::Error("drive-film", "the drive's film result cannot be read: " + why);
}

// Holds a view, so the bytes must outlive the reader. counts() comes first, since it sets the
// cursor behind the header. at_ never passes the end, which keeps the unsigned subtractions below
// from wrapping.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    // The header's line of three counts.
    std::array<std::uint64_t, 3> counts() {
        if (!bytes_.starts_with(magic)) {
            refuse("it does not start with \"tamblor-drive-film 1\"");
        }
        at_ = magic.size();
        const std::size_t end = bytes_.find('\n', at_);
        if (end == std::string_view::npos) {
            refuse("its header ends early");
        }
        std::array<std::uint64_t, 3> out{};
        const char* p = bytes_.data() + at_;
        const char* const stop = bytes_.data() + end;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (i > 0) {
                if (p == stop || *p != ' ') {
                    refuse("its header is not three counts");
                }
                ++p;
            }
            // from_chars skips no blanks and takes no sign for an unsigned type, so "12  3" and
            // "-1" are refused, as is a number too large for 64 bits.
            const auto [next, ec] = std::from_chars(p, stop, out[i]);
            if (ec != std::errc() || next == p) {
                refuse("its header is not three counts");
            }
            p = next;
        }
        if (p != stop) {
            refuse("its header is not three counts");
        }
        at_ = end + 1;
        return out;
    }
    std::string text(std::size_t size) {
        if (size > bytes_.size() - at_) {
            refuse("it ends early");
        }
        std::string out(bytes_.substr(at_, size));
        at_ += size;
        return out;
    }
    void take(double* data, std::size_t count) {
        // Dividing what is left, rather than multiplying `count`, cannot overflow.
        if (count > (bytes_.size() - at_) / sizeof(double)) {
            refuse("it ends early");
        }
        // The status may have any length, so the doubles can start at an unaligned offset; memcpy
        // copes with that where a cast pointer would not.
        std::memcpy(data, bytes_.data() + at_, count * sizeof(double));
        at_ += count * sizeof(double);
    }
    model::Vector vector(Eigen::Index count) {
        model::Vector v(count);
        take(v.data(), static_cast<std::size_t>(count));
        return v;
    }
    Rows rows(Eigen::Index rows, Eigen::Index cols) {
        Rows m(rows, cols);
        take(m.data(), static_cast<std::size_t>(m.size()));
        return m;
    }
    [[nodiscard]] std::size_t left() const { return bytes_.size() - at_; }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

} // namespace

// The status decides: with one, both counts are written as 0 and the arrays are ignored. Without
// one, max_excursion and excursion_voltage must be as long as f, whose length is used for all
// three.
std::string drive_film_bytes(const DriveFilm& film) {
    const bool known = film.status.empty();
    const Eigen::Index nf = known ? film.f.size() : 0;
    const Eigen::Index ns = known ? film.air_load.cols() : 0;
    std::string out(magic);
    out += std::to_string(nf) + ' ' + std::to_string(ns) + ' ' +
           std::to_string(film.status.size()) + '\n';
    out += film.status;
    if (known) {
        put(out, film.f.data(), nf);
        put(out, film.max_excursion.data(), nf);
        put(out, film.excursion_voltage.data(), nf);
        put_rows(out, film.air_load.real());
        put_rows(out, film.air_load.imag());
    }
    return out;
}

DriveFilm drive_film_from_bytes(std::string_view bytes) {
    Reader in(bytes);
    const auto [nf, ns, status_size] = in.counts();
    // Counts beyond what the bytes could hold are refused before anything is allocated.
    const std::uint64_t doubles = bytes.size() / sizeof(double);
    // The division tests nf · ns without overflow, and ns > 0 guards it against a zero divisor.
    // With 80 bytes, so 10 doubles, 4 × 3 is refused because 4 > 10 / 3 = 3. This is only an upper
    // bound; take() checks each array against what is really left.
    if (nf > doubles || ns > doubles || (ns > 0 && nf > doubles / ns) ||
        status_size > bytes.size()) {
        refuse("its counts do not fit its size");
    }
    DriveFilm film;
    film.status = in.text(static_cast<std::size_t>(status_size));
    // Equal truth values are the contradictions: no status and no figures, or a status along with
    // figures.
    if (film.status.empty() == (nf == 0 || ns == 0)) {
        refuse(film.status.empty() ? "it has neither figures nor a reason for none"
                                   : "it has both figures and a reason for none");
    }
    if (film.status.empty()) {
        const auto f_count = static_cast<Eigen::Index>(nf);
        const auto strips = static_cast<Eigen::Index>(ns);
        film.f = in.vector(f_count);
        film.max_excursion = in.vector(f_count);
        film.excursion_voltage = in.vector(f_count);
        // The assignment turns the frequency rows back into the matrix's own storage order.
        const model::RealMatrix re = in.rows(f_count, strips);
        const model::RealMatrix im = in.rows(f_count, strips);
        film.air_load = re.binaryExpr(im, [](double r, double i) { return std::complex(r, i); });
    }
    if (in.left() != 0) {
        refuse("it goes on past its figures");
    }
    return film;
}

} // namespace sim
