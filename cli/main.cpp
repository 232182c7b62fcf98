// tamblor-sim: runs the loudspeaker model on field texts given as options, without a window.
#include "cli/directivity_command.hpp"
#include "cli/drive_command.hpp"
#include "cli/json.hpp"
#include "cli/optimise_command.hpp"
#include "cli/options.hpp"
#include "model/error.hpp"
#include "platform/files.hpp"
#include "sim/design_file.hpp"
#include "sim/export.hpp"
#include "sim/parameters.hpp"
#include "sim/simulation.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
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
    "usage: tamblor-sim [--height TEXT] [--spacing TEXT] [--wire TEXT] [--segment TEXT]\n"
    "                   [--resistor TEXT] [--trafo TEXT] [--static TEXT] [--distance TEXT]\n"
    "                   [--angle TEXT] [--segmentation ladder|parallel|1|2] [--design FILE]\n"
    "                   [--json] [--frd FOLDER [--name NAME]] [--csv FILE]\n"
    "                   [--directivity] [--set] [--step DEG] [--grid dense|press]\n"
    "                   [--radiation 2d|3d] [--listener-height M] [--strip line|band]\n"
    "                   [--curvature M|inf]\n"
    "                   [--drive [--input-voltage V] [--breakdown KV_PER_MM] [--amp-voltage V]\n"
    "                            [--resistor-rating W] [--leakage H] [--primary-resistance OHM]\n"
    "                            [--magnetising H] [--winding-capacitance F]\n"
    "                            [--design-margin SHARE] [--drive-grid dense|press] [--zma FILE]]\n"
    "\n"
    "Each field option takes the text as typed into the window's field of that name; a missing\n"
    "one comes from the design file, or else from the default design. Prints the report, or with\n"
    "--json the whole result as one JSON object. The radiation options choose the model of the\n"
    "listener response everywhere; a missing one comes from the design file, or else is the\n"
    "press's (2-D lines on a flat panel).\n"
    "\n"
    "Exit status: 0 done; 1 an output (standard output, an FRD or CSV file) could not be\n"
    "written; 2 refused: a bad option, field, design file or design name, a result that is not\n"
    "finite, or not enough memory. Every failure prints one line on standard error.\n";

// Exit statuses, as the usage states them.
constexpr int exit_output_failed = 1;
constexpr int exit_refused = 2;

struct Options {
    // Field texts and network given as options; they override the design file's.
    std::array<std::optional<std::string>, sim::field_count> fields;
    std::optional<double> segmentation;
    std::optional<std::string> design_file;
    bool json = false;
    bool help = false;
    std::optional<std::string> frd_folder; // one FRD file per listening angle
    std::optional<std::string> name;       // the design's name in the FRD file names
    std::optional<std::string> csv_file;   // levels and phases of every curve
    cli::DirectivityOptions directivity;   // --directivity, --set, --step, --grid
};

struct UsageError {
    std::string message;
};

// Standard output or a file that could not be written.
struct OutputError {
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
        if (cli::take_directivity_option(options.directivity, args, i)) {
            continue;
        }
        const std::string_view arg = args[i];
        if (arg == "--json") {
            options.json = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        const std::optional<cli::OptionArg> option = cli::split_option(arg);
        if (!option) {
            throw UsageError{"unexpected argument " + sim::quoted_text(arg)};
        }
        const std::string_view name = option->name;
        std::optional<std::string_view> value = option->value;
        const std::optional<sim::Field> field = field_of_option(name);
        const bool output_option =
            name == "frd" || name == "name" || name == "csv" || name == "design";
        if (!field && name != "segmentation" && !output_option) {
            throw UsageError{"unknown option " + sim::quoted_text(arg.substr(0, 2 + name.size()))};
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
            throw model::Error(std::string(sim::segmentation_tag),
                               std::string(sim::segmentation_label) +
                                   ": expects ladder, parallel, 1 or 2, got " +
                                   sim::quoted_text(*value));
        }
    }
    if (options.name && !options.frd_folder) {
        throw UsageError{"--name names the FRD files: it needs --frd FOLDER"};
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
    out << ", \"report\": ";
    cli::write_strings(out, result.report);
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

// What the options ask beyond the press.
struct Extras {
    cli::DirectivityOutput directivity;
    std::optional<sim::DriveFigures> drive;
};

// Runs what the options ask beyond the press and writes its files; a file that cannot be
// written is an output failure, not a refusal.
Extras run_extras(const Options& options, const cli::DriveOptions& drive_options,
                  const sim::RadiationSettings& radiation, const sim::FieldTexts& texts,
                  const sim::Design& design) {
    try {
        const std::string name = options.name.value_or("tamblor");
        if ((options.frd_folder && !options.directivity.set) || options.csv_file) {
            // Files hold every row at the frequency written on it.
            const sim::SimulationResult exact =
                sim::simulate_at(design, radiation, sim::grid_frequencies(sim::GridKind::press), 0);
            if (options.frd_folder && !options.directivity.set) {
                (void)sim::write_frd_files(*options.frd_folder, name, texts, design, exact);
            }
            if (options.csv_file) {
                platform::write_file(*options.csv_file, sim::csv_text(exact, design));
            }
        }
        Extras extras;
        extras.directivity = cli::run_directivity(options.directivity, radiation, texts, design,
                                                  options.frd_folder, name);
        extras.drive = cli::run_drive(drive_options, options.design_file, texts, design, radiation);
        return extras;
    } catch (const model::Error& e) {
        if (e.id() == "file") {
            throw OutputError{e.what()};
        }
        throw;
    }
}

// Everything reaches standard output through here, checked once it has been flushed.
void print(const std::function<void(std::ostream&)>& write) {
    errno = 0;
    write(std::cout);
    std::cout.flush();
    if (!std::cout) {
        const int error = errno;
        throw OutputError{"cannot write standard output" +
                          (error != 0 ? ": " + std::string(std::strerror(error)) : std::string())};
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        // --optimise and --drive with their options first; the rest are the press's.
        std::vector<char*> args(argv + 1, argv + argc);
        const cli::OptimiseOptions optimise_options = cli::take_optimise_options(args);
        const cli::DriveOptions drive_options = cli::take_drive_options(args);
        const Options options = parse_options(args);
        if (options.help) {
            print([](std::ostream& out) {
                out << usage << "\nOptimising: tamblor-sim " << cli::optimise_usage << '\n';
            });
            return 0;
        }
        const sim::FieldTexts texts = field_texts(options);
        const sim::Design design = sim::design_from_texts(texts);
        const sim::RadiationSettings radiation =
            cli::radiation_settings(options.directivity, options.design_file);
        const sim::SimulationResult result = sim::simulate(design, radiation, 0);
        const Extras extras = run_extras(options, drive_options, radiation, texts, design);
        const auto optimised =
            cli::run_optimise(optimise_options, options.design_file, design, std::cout);
        print([&](std::ostream& out) {
            if (options.json) {
                write_json(out, result, [&](std::ostream& o) {
                    if (extras.directivity.json) {
                        extras.directivity.json(o);
                    }
                    if (const auto drive = cli::drive_json(extras.drive)) {
                        drive(o);
                    }
                    if (const auto optimise = cli::optimise_json(optimised)) {
                        optimise(o);
                    }
                });
            } else {
                for (const std::string& line : result.report) {
                    out << line << '\n';
                }
                if (extras.directivity.table) {
                    extras.directivity.table(out);
                }
                cli::print_drive(out, extras.drive);
                cli::print_optimise(out, optimised);
            }
        });
        return 0;
    } catch (const UsageError& e) {
        std::cerr << "tamblor-sim: " << e.message << " (tamblor-sim --help shows the usage)\n";
        return exit_refused;
    } catch (const OutputError& e) {
        std::cerr << "tamblor-sim: " << e.message << '\n';
        return exit_output_failed;
    } catch (const model::Error& e) {
        std::cerr << "tamblor-sim: " << e.what() << '\n';
        return exit_refused;
    } catch (const std::bad_alloc&) {
        std::cerr << "tamblor-sim: out of memory\n";
        return exit_refused;
    }
}
