/*
 * Turns a directivity result into one string of bytes and back. The writer puts a fixed text, four
 * counts and then the arrays end to end with no separators, so the reader knows where each array
 * stops from the counts alone. Both sides must therefore name the arrays in the same order. The
 * reader moves one position through the bytes, throws a model::Error at the first mismatch and
 * returns a result only when the last byte is used up.
 */
#include "sim/directivity_bytes.hpp"

#include "model/error.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace sim {

namespace {

constexpr std::string_view magic = "tamblor-directivity 1\n";

// Copies the raw memory of the elements, so T has to be a type whose bytes are its value, such as
// double or std::uint64_t.
template <typename T> void put(std::string& out, const T* data, std::size_t count) {
    out.append(reinterpret_cast<const char*>(data), count * sizeof(T));
}

void put_array(std::string& out, const Eigen::ArrayXXd& values) {
    // Frequency rows: Eigen stores columns, so transpose into a row-major copy.
    const Eigen::Array<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> rows = values;
    put(out, rows.data(), static_cast<std::size_t>(rows.size()));
}

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    // The count is first compared with the number of elements the bytes could hold in all, so a
    // product that wrapped round in size is refused too. On refusal neither data nor at_ has
    // changed.
    template <typename T> void take(T* data, std::size_t count) {
        const std::size_t size = count * sizeof(T);
        if (count > bytes_.size() / sizeof(T) || size > bytes_.size() - at_) {
            refuse("it ends early");
        }
        if (size > 0) { // an empty vector's data() may be null, which memcpy may not take
            std::memcpy(data, bytes_.data() + at_, size);
        }
        at_ += size;
    }
    model::Vector vector(std::size_t count) {
        model::Vector v(static_cast<Eigen::Index>(count));
        take(v.data(), count);
        return v;
    }
    // The inverse of put_array: the figures come row by row, so they are copied into a row-major
    // buffer, and the return converts it to the model's matrix type.
    model::RealMatrix rows(std::size_t rows, std::size_t cols) {
        Eigen::Array<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> m(
            static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
        take(m.data(), rows * cols);
        return m;
    }
    void skip_magic() {
        if (bytes_.substr(0, magic.size()) != magic) {
            refuse("it does not start with \"tamblor-directivity 1\"");
        }
        at_ = magic.size();
    }
    void expect_end() const {
        if (at_ != bytes_.size()) {
            refuse("it goes on past its figures");
        }
    }
    [[noreturn]] static void refuse(const std::string& why) {
        throw model::Error("directivity", "the directivity result cannot be read: " + why);
    }

private:
    std::string_view bytes_;
    // Stays within bytes_.size(): a step forward is checked before it is added, which keeps the
    // subtraction in take from wrapping.
    std::size_t at_ = 0;
};

} // namespace

std::string directivity_bytes(const Directivity& d) {
    std::string out(magic);
    const std::array<std::uint64_t, 4> head{d.grid == GridKind::press ? 1U : 0U,
                                            static_cast<std::uint64_t>(d.f.size()),
                                            static_cast<std::uint64_t>(d.angles.size()),
                                            static_cast<std::uint64_t>(d.elevations.size())};
    put(out, head.data(), head.size());
    put(out, d.f.data(), static_cast<std::size_t>(d.f.size()));
    put(out, d.angles.data(), static_cast<std::size_t>(d.angles.size()));
    put_array(out, d.level);
    for (const model::Vector* v :
         {&d.on_axis, &d.listening_window, &d.power, &d.di, &d.beamwidth_3db, &d.beamwidth_6db}) {
        put(out, v->data(), static_cast<std::size_t>(v->size()));
    }
    // The elevations have their own count in the head. With none, the vertical arrays are left out
    // here, and the reader skips them on the same test.
    put(out, d.elevations.data(), static_cast<std::size_t>(d.elevations.size()));
    if (d.elevations.size() > 0) {
        put_array(out, d.level_vertical);
        for (const model::Vector* v : {&d.power_vertical, &d.di_vertical, &d.beamwidth_3db_vertical,
                                       &d.beamwidth_6db_vertical}) {
            put(out, v->data(), static_cast<std::size_t>(v->size()));
        }
    }
    return out;
}

Directivity directivity_from_bytes(std::string_view bytes) {
    Reader in(bytes);
    in.skip_magic();
    std::array<std::uint64_t, 4> head{};
    in.take(head.data(), head.size());
    // Counts beyond what the bytes could hold are refused before anything is allocated.
    const std::uint64_t limit = bytes.size() / sizeof(double);
    // The single counts come before the products, so a huge count is refused before it is
    // multiplied. 8000 bytes give a limit of 1000 doubles: 20 frequencies by 37 angles (740) pass
    // this test, 30 by 37 (1110) do not.
    if (head[0] > 1 || head[1] == 0 || head[2] == 0 || head[1] > limit || head[2] > limit ||
        head[3] > limit || head[1] * head[2] > limit || head[1] * head[3] > limit) {
        Reader::refuse("its counts do not fit its size");
    }
    const auto nf = static_cast<std::size_t>(head[1]);
    const auto na = static_cast<std::size_t>(head[2]);
    const auto ne = static_cast<std::size_t>(head[3]);
    Directivity d;
    d.grid = head[0] == 1 ? GridKind::press : GridKind::dense;
    d.f = in.vector(nf);
    d.angles = in.vector(na);
    d.level = in.rows(nf, na);
    for (model::Vector* v :
         {&d.on_axis, &d.listening_window, &d.power, &d.di, &d.beamwidth_3db, &d.beamwidth_6db}) {
        *v = in.vector(nf);
    }
    d.elevations = in.vector(ne);
    if (ne > 0) {
        d.level_vertical = in.rows(nf, ne);
        for (model::Vector* v : {&d.power_vertical, &d.di_vertical, &d.beamwidth_3db_vertical,
                                 &d.beamwidth_6db_vertical}) {
            *v = in.vector(nf);
        }
    }
    in.expect_end();
    return d;
}

} // namespace sim
