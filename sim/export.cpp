#include "sim/export.hpp"

#include "model/error.hpp"
#include "platform/files.hpp"
#include "platform/numtext.hpp"

#include <charconv>
#include <cmath>

namespace sim {

namespace {

constexpr double pi = 3.141592653589793;

// Shortest text that reads back to the same double.
std::string number(double value) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, static_cast<std::size_t>(end - buffer));
}

// A field text as a comment shows it: control characters would end the comment line.
std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return out;
}

double level_db(std::complex<double> q) {
    return model::db(model::ComplexMatrix::Constant(1, 1, q))(0, 0);
}

double phase_degrees(std::complex<double> q) {
    return std::arg(q) * 180 / pi;
}

std::string angle_text(double degrees) {
    return platform::general_number_text(degrees);
}

} // namespace

void check_design_name(const std::string& name) {
    bool bad = name.empty() || name == "." || name == ".." || name.size() > 100;
    for (const char c : name) {
        bad = bad || c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    }
    if (bad) {
        throw model::Error("export", "Design name: expects up to 100 characters without / or \\ "
                                     "or control characters, got \"" +
                                         printable(name) + "\"");
    }
}

std::string frd_text(const FieldTexts& texts, const SimulationResult& result, const Design& design,
                     Eigen::Index angle) {
    const double phi = design.phi(angle);
    std::string out = "* tamblor listener response\n";
    for (const FieldInfo& info : field_infos()) {
        out += "* " + std::string(info.label) + ": " +
               printable(texts.text[static_cast<std::size_t>(&info - field_infos().data())]) + "\n";
    }
    out += "* " + std::string(segmentation_label) + ": " +
           (design.segtype == parallel ? "parallel" : "ladder") + "\n";
    out += "* Drive: 2.83 V (the square root of 8 V) at the transformer input\n";
    out += "* Distance: " + platform::general_number_text(design.r) + " m\n";
    out += "* Angle: " + angle_text(phi) + " degrees\n";
    out += "* Freq(Hz) SPL(dB) Phase(deg)\n";
    for (Eigen::Index f = 0; f < result.f.size(); ++f) {
        const std::complex<double> q = result.q(f, angle);
        if (!std::isfinite(q.real()) || !std::isfinite(q.imag())) {
            throw model::Error("export",
                               "the response at " + angle_text(phi) +
                                   " degrees is not finite (is the listener on a strip?)");
        }
        out +=
            number(result.f(f)) + " " + number(level_db(q)) + " " + number(phase_degrees(q)) + "\n";
    }
    return out;
}

std::vector<std::filesystem::path> write_frd_files(const std::filesystem::path& folder,
                                                   const std::string& name, const FieldTexts& texts,
                                                   const Design& design,
                                                   const SimulationResult& result) {
    check_design_name(name);
    std::vector<std::string> contents;
    for (Eigen::Index i = 0; i < result.q.cols(); ++i) {
        contents.push_back(frd_text(texts, result, design, i)); // every check before any file
    }
    std::vector<platform::FileContent> files;
    std::vector<std::filesystem::path> paths;
    for (Eigen::Index i = 0; i < result.q.cols(); ++i) {
        paths.push_back(folder / (name + " hor " + angle_text(design.phi(i)) + ".frd"));
        files.push_back({paths.back(), std::move(contents[static_cast<std::size_t>(i)])});
    }
    platform::write_files(files);
    return paths;
}

std::string csv_text(const SimulationResult& result, const Design& design) {
    std::string out = "frequency_hz";
    for (Eigen::Index m = 0; m < result.p.cols(); ++m) {
        const std::string strip = "strip " + std::to_string(m + 1);
        out += "," + strip + " dB," + strip + " deg";
    }
    for (Eigen::Index i = 0; i < result.q.cols(); ++i) {
        const std::string at = "listener " + angle_text(design.phi(i)) + " deg";
        out += "," + at + " dB," + at + " phase deg";
    }
    out += "\n";
    for (Eigen::Index f = 0; f < result.f.size(); ++f) {
        out += number(result.f(f));
        for (const model::ComplexMatrix* m : {&result.p, &result.q}) {
            for (Eigen::Index k = 0; k < m->cols(); ++k) {
                out += ',';
                out += number(level_db((*m)(f, k)));
                out += ',';
                out += number(phase_degrees((*m)(f, k)));
            }
        }
        out += "\n";
    }
    return out;
}

} // namespace sim
