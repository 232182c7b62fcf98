// tamblor-sim: runs the loudspeaker model on field texts given as options, without a window.
#include "cli/drive_command.hpp"
#include "cli/json.hpp"
#include "model/error.hpp"
#include "platform/files.hpp"
#include "sim/design_file.hpp"
#include "sim/export.hpp"
#include "sim/parameters.hpp"
#include "sim/simulation.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

using cli::write_complex;
using cli::write_number;
using cli::write_string;

constexpr std::string_view usage =
    "usage: tamblor-sim [--height TEXT] [--spacing TEXT] [--wire TEXT] [--segment TEXT] "
    "[--resistor TEXT] [--trafo TEXT] [--static TEXT] [--distance TEXT] [--angle TEXT] "
    "[--segmentation ladder|parallel|1|2] [--design FILE] [--json] [--frd FOLDER [--name NAME]] "
    "[--csv FILE] "
    // --drive and its options are cli/drive_command's.
    "[--drive [--input-voltage V] [--breakdown KV_PER_MM] [--amp-voltage V] [--resistor-rating W] "
    "[--leakage H] [--primary-resistance OHM] [--magnetising H] [--winding-capacitance F] "
    "[--drive-grid dense|press] [--zma FILE]]";

struct Options {
    // Field texts and network given as options; they override the design file's.
    std::array<std::optional<std::string>, sim::field_count> fields;
    std::optional<double> segmentation;
    std::optional<std::string> design_file;
    bool json = false;
    bool help = false;
    std::optional<std::string> frd_folder; // one FRD file per listening angle
    std::string name = "tamblor";          // the design's name in the FRD file names
    std::optional<std::string> csv_file;   // levels and phases of every curve
};

struct UsageError {
    std::string message;
};

std::optional<double> segmentation_value(std::string_view text) {
    if (text == "ladder" || text == "1") {
        return sim::ladder;
    }
    if (text == "parallel" || text == "2") {
        return sim::parallel;
    }
    return std::nullopt;
}

std::optional<sim::Field> field_of_option(std::string_view name) {
    for (std::size_t i = 0; i < sim::field_count; ++i) {
        if (sim::field_infos()[i].option == name) {
            return static_cast<sim::Field>(i);
        }
    }
    return std::nullopt;
}

// Options take the next argument as their value, whatever it starts with, or "--name=value".
Options parse_options(std::span<char* const> args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--json") {
            options.json = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (!arg.starts_with("--")) {
            throw UsageError{"unexpected argument \"" + std::string(arg) + "\""};
        }
        std::string_view name = arg.substr(2);
        std::optional<std::string_view> value;
        if (const auto eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const std::optional<sim::Field> field = field_of_option(name);
        const bool output_option =
            name == "frd" || name == "name" || name == "csv" || name == "design";
        if (!field && name != "segmentation" && !output_option) {
            throw UsageError{"unknown option --" + std::string(name)};
        }
        if (!value) {
            if (i + 1 == args.size()) {
                throw UsageError{"--" + std::string(name) + " needs a value"};
            }
            value = args[++i];
        }
        if (name == "frd") {
            options.frd_folder = std::string(*value);
        } else if (name == "name") {
            options.name = std::string(*value);
        } else if (name == "csv") {
            options.csv_file = std::string(*value);
        } else if (name == "design") {
            options.design_file = std::string(*value);
        } else if (field) {
            options.fields[static_cast<std::size_t>(*field)] = std::string(*value);
        } else if (const auto segtype = segmentation_value(*value)) {
            options.segmentation = *segtype;
        } else {
            throw UsageError{std::string(sim::segmentation_label) +
                             ": expects ladder, parallel, 1 or 2, got \"" + std::string(*value) +
                             "\""};
        }
    }
    return options;
}

// The press's figures; `more` adds further keys (", \"name\": value") before the end.
void write_json(std::ostream& out, const sim::SimulationResult& result,
                const std::function<void(std::ostream&)>& more = {}) {
    out << "{\"f\": ";
    cli::write_numbers(out, result.f);
    out << ", \"p\": ";
    write_complex(out, result.p);
    out << ", \"q\": ";
    write_complex(out, result.q);
    out << ", \"ndraden\": ";
    write_number(out, result.ndraden);
    out << ", \"breedte\": ";
    write_number(out, result.breedte);
    out << ", \"report\": [";
    for (std::size_t i = 0; i < result.report.size(); ++i) {
        if (i) {
            out << ", ";
        }
        write_string(out, result.report[i]);
    }
    out << ']';
    if (more) {
        more(out);
    }
    out << "}\n";
}

// The default design or the design file, with the options' texts on top.
sim::FieldTexts field_texts(const Options& options) {
    sim::FieldTexts texts =
        options.design_file ? sim::load_design(*options.design_file) : sim::default_texts();
    for (std::size_t i = 0; i < sim::field_count; ++i) {
        if (options.fields[i]) {
            texts.text[i] = *options.fields[i];
        }
    }
    if (options.segmentation) {
        texts.segmentation = *options.segmentation;
    }
    return texts;
}

} // namespace

int main(int argc, char** argv) {
    try {
        // --drive and its options first; the rest are the press's.
        std::vector<char*> args(argv + 1, argv + argc);
        const cli::DriveOptions drive_options = cli::take_drive_options(args);
        const Options options = parse_options(args);
        if (options.help) {
            std::cout << usage << '\n';
            return 0;
        }
        const sim::FieldTexts texts = field_texts(options);
        const sim::Design design = sim::design_from_texts(texts);
        const sim::SimulationResult result = sim::simulate(design, 0);
        if (options.frd_folder) {
            (void)sim::write_frd_files(*options.frd_folder, options.name, texts, design, result);
        }
        if (options.csv_file) {
            platform::write_file(*options.csv_file, sim::csv_text(result, design));
        }
        // The drive and safety figures, with --drive.
        const auto drive = cli::run_drive(drive_options, options.design_file, texts, design);
        if (options.json) {
            write_json(std::cout, result, cli::drive_json(drive));
        } else {
            for (const std::string& line : result.report) {
                std::cout << line << '\n';
            }
            cli::print_drive(std::cout, drive);
        }
        return 0;
    } catch (const UsageError& e) {
        std::cerr << "tamblor-sim: " << e.message << '\n' << usage << '\n';
        return 2;
    } catch (const model::Error& e) {
        std::cerr << "tamblor-sim: " << e.what() << '\n';
        return 2;
    } catch (const std::bad_alloc&) {
        std::cerr << "tamblor-sim: out of memory\n";
        return 2;
    }
}
