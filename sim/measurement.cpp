/*
 * Reads measured curves from text tables of frequency, value and optional phase. read_measurement
 * loads the file and takes the first guess at the kind from its extension, then parse_measurement
 * goes through the text line by line: cells splits a row, number converts each cell, and the row
 * checks run before anything is stored. A header line can still turn the kind into impedance.
 * set_angle takes the plane and angle from the name, not from the contents. Bad rows end in
 * refuse, which throws, so no partly read curve is returned.
 */
#include "sim/measurement.hpp"

#include "model/error.hpp"
#include "platform/files.hpp"
#include "platform/numtext.hpp"
#include "platform/text.hpp"
#include "sim/parameters.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <regex>

namespace sim {

namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";

// Expects a trimmed line, so indented comments count too. A ';' is a comment mark only here at the
// start; further on in a line it separates cells.
bool is_comment(std::string_view line) {
    return !line.empty() && (line[0] == '*' || line[0] == '#' || line[0] == ';');
}

std::string_view trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t\r");
    // A line of blanks must leave here: substr would throw for a start of npos.
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Splits at blanks, commas or semicolons. Empty cells are kept so that columns do not shift:
// "20,,5" gives "20", "" and "5", and the empty one is then refused as a number.
std::vector<std::string_view> cells(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        std::size_t j = i;
        while (j < line.size() && line[j] != ',' && line[j] != ';' && line[j] != ' ' &&
               line[j] != '\t') {
            ++j;
        }
        out.push_back(trimmed(line.substr(i, j - i)));
        // A separator of blanks around one comma or semicolon is one separator.
        while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) {
            ++j;
        }
        if (j < line.size() && (line[j] == ',' || line[j] == ';')) {
            ++j;
        }
        i = j;
        // A separator at the end of the line announces one more cell, which the loop would not
        // reach: "20,90," gives three cells, the last empty.
        if (i == line.size() && !line.empty() && (line.back() == ',' || line.back() == ';')) {
            out.push_back({});
        }
    }
    return out;
}

// The whole cell must be a number: "90dB" gives none, since characters are left over.
std::optional<double> number(std::string_view cell) {
    double value = 0;
    const char* first = cell.data();
    const char* last = cell.data() + cell.size();
    // from_chars takes no leading plus sign, so it is stepped over.
    if (!cell.empty() && cell[0] == '+') {
        ++first;
    }
    const auto [end, ec] = std::from_chars(first, last, value);
    if (cell.empty() || ec != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

bool has_letter(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return out;
}

[[noreturn]] void refuse(const std::string& name, std::size_t line, const std::string& why) {
    throw model::Error("measurement", "Measurement " + platform::quoted_text(name) +
                                          (line > 0 ? ", line " + std::to_string(line) : "") +
                                          ": " + why);
}

} // namespace

std::string_view measurement_kind_name(MeasurementKind kind) {
    return kind == MeasurementKind::impedance ? "impedance" : "response";
}

Measurement parse_measurement(std::string_view text, const std::string& name,
                              MeasurementKind kind) {
    // Left in place, the mark would stick to the first line and hide its comment sign or spoil its
    // first number.
    if (text.substr(0, bom.size()) == bom) {
        text.remove_prefix(bom.size());
    }
    Measurement m;
    m.name = name;
    m.kind = kind;
    std::vector<double> f;
    std::vector<double> value;
    std::vector<double> phase;
    std::size_t columns = 0;
    bool header_seen = false;
    std::size_t line_number = 0;
    std::size_t start = 0;
    // `<=` together with start = end + 1 ends the loop after a last line without a newline. Empty
    // lines and comments are counted too, so line_number matches what an editor shows.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        ++line_number;
        if (line.empty() || is_comment(line)) {
            continue;
        }
        if (line.find('\0') != std::string_view::npos) {
            refuse(name, line_number, "holds a NUL byte: not a text file");
        }
        const std::vector<std::string_view> row = cells(line);
        std::vector<double> numbers;
        for (const std::string_view cell : row) {
            const std::optional<double> v = number(cell);
            if (!v) {
                break;
            }
            numbers.push_back(*v);
        }
        if (numbers.size() != row.size()) {
            // A line of words before the data is the header; a word anywhere else is an error.
            if (f.empty() && !header_seen && has_letter(line) && !number(row[0])) {
                header_seen = true;
                const std::string words = lower(line);
                // A header can only change a response into an impedance; no wording turns a .zma
                // file back into a response.
                if (words.find("ohm") != std::string::npos ||
                    words.find("\xCE\xA9") != std::string::npos ||
                    words.find("impedance") != std::string::npos) {
                    m.kind = MeasurementKind::impedance;
                }
                continue;
            }
            const std::size_t bad = numbers.size();
            refuse(name, line_number,
                   "expects numbers \"frequency value [phase]\", got " +
                       platform::quoted_text(bad < row.size() ? row[bad] : line) + " in column " +
                       std::to_string(bad + 1));
        }
        if (numbers.size() < 2 || numbers.size() > 3) {
            refuse(name, line_number,
                   "expects two or three columns (frequency, value, phase), got " +
                       std::to_string(numbers.size()));
        }
        // The first data row fixes the column count, so phase ends up either empty or as long as
        // f. measurement_file_text relies on comparing those sizes.
        if (columns == 0) {
            columns = numbers.size();
        } else if (numbers.size() != columns) {
            refuse(name, line_number,
                   "has " + std::to_string(numbers.size()) + " columns where the rows above have " +
                       std::to_string(columns));
        }
        // from_chars accepts "inf" and "nan", so they get this far. The test comes before the
        // frequency checks because a NaN compares false in both and would pass them.
        if (!std::all_of(numbers.begin(), numbers.end(),
                         [](double x) { return std::isfinite(x); })) {
            refuse(name, line_number, "holds a value that is not a finite number");
        }
        if (numbers[0] <= 0) {
            refuse(name, line_number, "expects a frequency above 0 Hz");
        }
        // Strictly rising: a repeated frequency is refused like a falling one.
        if (!f.empty() && numbers[0] <= f.back()) {
            refuse(name, line_number,
                   "frequencies must rise: " + platform::general_number_text(numbers[0]) +
                       " Hz follows " + platform::general_number_text(f.back()) + " Hz");
        }
        f.push_back(numbers[0]);
        value.push_back(numbers[1]);
        if (columns == 3) {
            phase.push_back(numbers[2]);
        }
    }
    if (f.empty()) {
        refuse(name, 0, "holds no rows of \"frequency value [phase]\"");
    }
    // The maps only view the local vectors; assigning them copies the numbers into the
    // measurement, which outlives them.
    m.f = Eigen::Map<const model::Vector>(f.data(), static_cast<Eigen::Index>(f.size()));
    m.value =
        Eigen::Map<const model::Vector>(value.data(), static_cast<Eigen::Index>(value.size()));
    m.phase =
        Eigen::Map<const model::Vector>(phase.data(), static_cast<Eigen::Index>(phase.size()));
    m.angle = set_angle(name);
    return m;
}

Measurement read_measurement(const std::filesystem::path& path) {
    const std::string ext = lower(path.extension().string());
    // Only known extensions are cut off. For "box hor 22.5" the path's extension is ".5", and
    // cutting it would turn the angle into 22.
    const std::string stem = ext == ".frd" || ext == ".zma" || ext == ".txt" || ext == ".csv"
                                 ? path.stem().string()
                                 : path.filename().string();
    const std::string text =
        platform::read_regular_file(path, max_measurement_bytes, "Measurement");
    return parse_measurement(
        text, stem, ext == ".zma" ? MeasurementKind::impedance : MeasurementKind::response);
}

// The tag must end the name and either start it or follow a blank or underscore, and its case
// matters. "box_V 15" gives vertical 15 and "box -30_H" horizontal -30; a name without a tag gives
// no angle, not 0°.
std::optional<SetAngle> set_angle(std::string_view stem) {
    // "… hor 30", "…_H 30", "… 30_H", and the vertical "ver"/"_V" forms.
    static const std::regex word(R"((?:^|[ _])(hor|ver|H|V) ?(-?\d+(?:\.\d+)?)$)");
    // Here the number comes first, so the capture groups are swapped: 1 is the angle, 2 the plane.
    static const std::regex suffix(R"((?:^|[ _])(-?\d+(?:\.\d+)?)_(H|V)$)");
    const std::string s(stem);
    std::smatch match;
    if (std::regex_search(s, match, word)) {
        const bool vertical = match[1] == "ver" || match[1] == "V";
        return SetAngle{vertical ? MeasurementPlane::vertical : MeasurementPlane::horizontal,
                        std::stod(match[2])};
    }
    if (std::regex_search(s, match, suffix)) {
        return SetAngle{match[2] == "V" ? MeasurementPlane::vertical : MeasurementPlane::horizontal,
                        std::stod(match[1])};
    }
    return std::nullopt;
}

} // namespace sim
