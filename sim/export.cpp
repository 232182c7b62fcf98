/*
 * Turns simulated responses into FRD and CSV text and writes them to disk. Both formats take
 * levels and phases from the same helpers, but FRD phases have the flight time to the listener
 * removed while CSV phases are left as computed. write_frd_files settles the design name and the
 * file names first, then builds each text in memory, and hands the whole set over for writing
 * last. The CSV path instead produces one row at a time through a callback, which csv_text
 * collects and write_csv passes to the file.
 */
#include "sim/export.hpp"

#include "model/constants.hpp"
#include "model/error.hpp"
#include "platform/csv.hpp"
#include "platform/files.hpp"
#include "platform/numtext.hpp"
#include "platform/text.hpp"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace sim {

namespace {

using model::pi;

std::string number(double value) {
    return platform::exact_number_text(value);
}

// Wraps the single value in a 1 × 1 matrix so that exported levels go through the same model::db,
// with the same reference, as matrices of results.
double level_db(std::complex<double> q) {
    return model::db(model::ComplexMatrix::Constant(1, 1, q))(0, 0);
}

double phase_degrees(std::complex<double> q) {
    return std::arg(q) * 180 / pi;
}

std::string angle_text(double degrees) {
    return platform::general_number_text(degrees);
}

std::string finite_failure(double phi) {
    return "the response at " + angle_text(phi) +
           " degrees is not finite (is the listener on a strip?)";
}

} // namespace

void check_design_name(const std::string& name) {
    bool bad = name.empty() || name == "." || name == ".." ||
               platform::character_count(name) > max_design_name_characters;
    for (const char c : name) {
        // The cast is needed because char may be signed: a byte of a multi-byte character such as
        // 0xC3 would then be negative, count as below 0x20 and be refused as a control character.
        bad = bad || c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    }
    if (bad) {
        throw model::Error("export", "Design name: expects up to " +
                                         std::to_string(max_design_name_characters) +
                                         " characters without / or \\ or control characters, "
                                         "got " +
                                         platform::quoted_text(name));
    }
}

std::vector<std::string> design_header(const FieldTexts& texts) {
    std::vector<std::string> lines{"tamblor listener response"};
    for (std::size_t i = 0; i < field_count; ++i) {
        lines.push_back(std::string(field_infos()[i].label) + ": " +
                        platform::visible_text(texts.text[i]));
    }
    lines.push_back(std::string(segmentation_label) + ": " +
                    (texts.segmentation == parallel ? "parallel" : "ladder"));
    return lines;
}

double flight_time(double r) {
    return r / model::speed_of_sound;
}

std::string frd_text(const std::vector<std::string>& header, const model::Vector& f,
                     const Eigen::Ref<const Eigen::ArrayXcd>& q, double r, double phi) {
    std::string out;
    for (const std::string& line : header) {
        out += "* " + line + "\n";
    }
    const double delay = flight_time(r);
    // Every digit: at 100 kHz a microsecond is 36° of phase.
    const std::string delay_text = number(delay * 1000) + " ms (" +
                                   platform::general_number_text(r) + " m at " +
                                   platform::general_number_text(model::speed_of_sound) + " m/s)";
    out += "* Drive: 2.83 V (the square root of 8 V) at the transformer input\n";
    out += "* Distance: " + platform::general_number_text(r) + " m\n";
    out += "* Angle: " + number(phi) + " degrees\n";
    out += "* Delay removed: " + delay_text + "\n";
    out += "* Every row is computed at the frequency written on it\n";
    out += "* Freq(Hz) SPL(dB) Phase(deg)\n";
    return out + frd_rows(f, q, r, phi);
}

// The listener distance r enters only through the delay, and phi only through the error message. A
// value that is not finite throws before any text is returned, so the caller never gets a partial
// set of rows.
std::string frd_rows(const model::Vector& f, const Eigen::Ref<const Eigen::ArrayXcd>& q, double r,
                     double phi) {
    const double delay = flight_time(r);
    std::string out;
    for (Eigen::Index k = 0; k < f.size(); ++k) {
        const std::complex<double> value = q(k);
        if (!std::isfinite(value.real()) || !std::isfinite(value.imag())) {
            throw model::Error("export", finite_failure(phi));
        }
        // exp(+jωt) undoes the exp(−jkr) of the flight; the angle is reduced before the
        // exponential so that large ωt keep their precision.
        const double turns = f(k) * delay;
        // Whole turns leave the phase as it is, so only the part within half a turn is kept. At
        // 1025 Hz and a delay of 10 ms, turns is 10.25, the remainder 0.25 and the angle added
        // 90°.
        const double angle = 2 * pi * (turns - std::round(turns));
        const std::complex<double> aligned = value * std::polar(1.0, angle);
        // The level comes from the value before alignment; the rotation has magnitude 1 and
        // changes the phase alone.
        out += number(f(k)) + " " + number(level_db(value)) + " " + number(phase_degrees(aligned)) +
               "\n";
    }
    return out;
}

// Works in two passes: the first refuses equal angles and groups the rest by their short text, the
// second lengthens the members of groups larger than one. The names keep the order of phi, which
// write_frd_files relies on to pair them with columns. 0 and −0 compare equal, so they count as
// one angle given twice.
std::vector<std::string> frd_file_names(const std::string& name, const model::Vector& phi) {
    std::set<double> seen; // equal angles would write one file twice
    std::map<std::string, std::vector<std::size_t>> by_text;
    std::vector<std::string> angles;
    for (Eigen::Index i = 0; i < phi.size(); ++i) {
        if (const auto [it, added] = seen.insert(phi(i)); !added) {
            throw model::Error("angle_edit", std::string(field_info(Field::angle).label) + ": " +
                                                 number(phi(i)) +
                                                 " is given twice; each FRD file needs an "
                                                 "angle of its own");
        }
        angles.push_back(angle_text(phi(i)));
        by_text[angles.back()].push_back(static_cast<std::size_t>(i));
    }
    // Angles whose short forms agree take every digit they have.
    for (const auto& [text, indices] : by_text) {
        if (indices.size() > 1) {
            for (const std::size_t i : indices) {
                angles[i] = number(phi(static_cast<Eigen::Index>(i)));
            }
        }
    }
    std::vector<std::string> names;
    for (const std::string& angle : angles) {
        names.push_back(name + " hor " + angle + ".frd");
    }
    return names;
}

std::vector<std::filesystem::path> write_frd_files(const std::filesystem::path& folder,
                                                   const std::string& name, const FieldTexts& texts,
                                                   const Design& design,
                                                   const SimulationResult& result) {
    check_design_name(name);
    const std::vector<std::string> names = frd_file_names(name, design.phi);
    const std::vector<std::string> header = design_header(texts);
    std::vector<platform::FileContent> files;
    std::vector<std::filesystem::path> paths;
    // Column i of q, phi(i) and names[i] belong together, so design.phi must be the angles the
    // result was simulated for.
    for (Eigen::Index i = 0; i < result.q.cols(); ++i) {
        paths.push_back(folder / names[static_cast<std::size_t>(i)]);
        // Every file is made before the first is written, so a failure writes nothing.
        files.push_back(
            {paths.back(), frd_text(header, result.f, result.q.col(i), design.r, design.phi(i))});
    }
    platform::write_files(files);
    return paths;
}

// The names are built in the order in which the rows are filled: a level and phase pair for each
// column of p, then for each column of q. A change to one order needs the same change to the
// other. The callback gets a view, so it should copy what it wants to keep, as csv_text does.
void csv_rows(const SimulationResult& result, const Design& design,
              const std::function<void(std::string_view)>& row_out) {
    std::vector<std::string> names{"frequency_hz"};
    for (Eigen::Index m = 0; m < result.p.cols(); ++m) {
        const std::string strip = "strip " + std::to_string(m + 1);
        names.push_back(strip + " dB");
        names.push_back(strip + " deg");
    }
    for (Eigen::Index i = 0; i < result.q.cols(); ++i) {
        const std::string at = "listener " + angle_text(design.phi(i)) + " deg";
        names.push_back(at + " dB");
        names.push_back(at + " phase deg");
    }
    row_out(platform::csv_row(names));
    std::vector<std::string> row;
    for (Eigen::Index f = 0; f < result.f.size(); ++f) {
        // Empties the row left from the previous frequency and starts the new one with its
        // frequency.
        row.assign(1, number(result.f(f)));
        for (const model::ComplexMatrix* m : {&result.p, &result.q}) {
            for (Eigen::Index k = 0; k < m->cols(); ++k) {
                row.push_back(number(level_db((*m)(f, k))));
                row.push_back(number(phase_degrees((*m)(f, k))));
            }
        }
        row_out(platform::csv_row(row));
    }
}

std::string csv_text(const SimulationResult& result, const Design& design) {
    std::string out;
    csv_rows(result, design, [&](std::string_view row) { out += row; });
    return out;
}

void write_csv(const std::filesystem::path& path, const SimulationResult& result,
               const Design& design) {
    platform::write_file(path,
                         [&](const platform::ByteSink& sink) { csv_rows(result, design, sink); });
}

} // namespace sim
