// tamblor-sim: runs the loudspeaker model on field texts given as options, without a window.
#include "cli/diaphragm_command.hpp"
#include "cli/directivity_command.hpp"
#include "cli/drive_command.hpp"
#include "cli/json.hpp"
#include "cli/optimise_command.hpp"
#include "cli/options.hpp"
#include "cli/panel_commands.hpp"
#include "model/constants.hpp"
#include "model/error.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "sim/design_file.hpp"
#include "sim/export.hpp"
#include "sim/parameters.hpp"
#include "sim/simulation.hpp"
#include "tamblor/version.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using cli::write_complex;
using cli::write_number;
using cli::write_string;

// Turns a command line into one run of the loudspeaker model and prints either the text report or
// one JSON object. run() lays the options' texts over those of the design file or the defaults,
// turns them into a design and settings, and checks the output paths before it computes or writes.
// Files come first, then the press's result and the optional commands, and the printing last, so a
// step that throws leaves standard output empty. Failures travel as exceptions to main, which
// picks the message and exit status. The texts are kept to the end because Settings echoes them in
// the JSON document.
constexpr std::string_view usage =
    "usage: tamblor-sim [--height TEXT] [--spacing TEXT] [--wire TEXT] [--segment TEXT]\n"
    "                   [--resistor TEXT] [--trafo TEXT] [--static TEXT] [--distance TEXT]\n"
    "                   [--angle TEXT] [--segmentation ladder|parallel|1|2] [--design FILE]\n"
    "                   [--json] [--threads N] [--frd FOLDER [--name NAME]] [--csv FILE]\n"
    "                   [--directivity] [--set] [--step DEG] [--grid dense|press]\n"
    "                   [--directivity-progress] [--directivity-file FILE]\n"
    "                   [--set-naming frd|spinorama] [--cta2034]\n"
    "                   [--radiation 2d|3d] [--listener-height M] [--strip line|band]\n"
    "                   [--curvature M|inf] [--film ideal|membrane]\n"
    "                   [--drive [--input-voltage V] [--breakdown KV_PER_MM] [--amp-voltage V]\n"
    "                            [--resistor-rating W] [--leakage H] [--primary-resistance OHM]\n"
    "                            [--magnetising H] [--winding-capacitance F]\n"
    "                            [--design-margin SHARE] [--drive-grid dense|press]\n"
    "                            [--wire-diameter MM [--insulation UM]\n"
    "                             [--insulation-permittivity E]] [--zma FILE]\n"
    "                            [--drive-film-file FILE [--progress]]]\n"
    "                   [--room \"W L H\" [--panel-position \"X Y Z\"] [--toe-in DEG]\n"
    "                           [--seat \"X Y Z\"] [--reflection \"F B L R FLOOR CEILING\"]\n"
    "                           [--order N] [--placement FROM:STEP:TO [--progress]]]\n"
    "                   [--diaphragm [--film-thickness UM] [--film-density KG_M3]\n"
    "                                [--tension N_PER_M] [--support-spacing MM]\n"
    "                                [--supports \"MM ...\"] [--damping PA_S_PER_M]\n"
    "                                [--excursion-limit FRACTION] [--progress]]\n"
    "                   [--measured FILE...]\n"
    "                   [--fit FILE... --fit-parameters NAME[:LOW:HIGH],...]\n"
    "       tamblor-sim --help | --version\n"
    "\n"
    "Each field option takes the text as typed into the window's field of that name; a missing\n"
    "one comes from the design file, or else from the default design. An option's value is the\n"
    "next argument, whatever it begins with, or follows \"=\" (--angle=-45). Prints the report,\n"
    "or with --json the whole result as one JSON object, with the settings it used under\n"
    "\"settings\". The radiation options choose the model of the listener response everywhere;\n"
    "a missing one comes from the design file, or else is the press's (2-D lines on a flat\n"
    "panel, ideal film). --film membrane radiates the film's air load, with the film's settings\n"
    "from the design file or their defaults; a film that collapses under the bias is refused.\n"
    "\n"
    "--frd writes one FRD file per listening angle on the press's grid, or with --grid dense on\n"
    "the dense grid (48 points per octave); with --set the response set round the circle\n"
    "(dense grid unless --grid press). --directivity's table and key use the dense grid unless\n"
    "--grid press. --threads N runs the model on N threads; 0 or none: every usable core.\n"
    "No output may be an input or another output of the same run: such a run writes nothing.\n"
    "\n"
    "--cta2034 gives the CTA-2034 curves and --room the response at the seat in a room, both with\n"
    "--radiation 3d (dense grid unless --grid press); the room's settings not given come from\n"
    "the design file, or else are the default room, and --placement's map reports each distance\n"
    "with --progress. --measured reads measured FRD, ZMA or CSV\n"
    "files; --fit moves the named parameters (tamblor-sim's options without the dashes, or\n"
    "resistorN; with --film membrane also the film's tension, film-thickness, film-density,\n"
    "support-spacing and damping) to match them over --band F1:F2 (20:20000), at most\n"
    "--max-evaluations N (2000) evaluations, with --progress lines on standard error.\n"
    "\n"
    "--diaphragm gives the film as a membrane with mass and tension loaded by the air (dense\n"
    "grid unless --grid press, --progress lines on standard error): its pull-in bias, its\n"
    "resonances, the velocity, air load and excursion of each strip and the listener response;\n"
    "a film that collapses under the bias is refused, saying what would hold it.\n"
    "\n"
    "Exit status: 0 done; 1 an output (standard output, an FRD, CSV or ZMA file) could not be\n"
    "written; 2 refused: a bad option, field, setting, design file or design name, a result\n"
    "that is not finite, or not enough memory. Every failure prints one line on standard\n"
    "error; --progress lines go there too.\n";

// Exit statuses, as the usage states them.
constexpr int exit_output_failed = 1;
// Shared in main by usage errors, model errors and memory that runs out, so a caller can tell
// these from 1, where an output could not be written.
constexpr int exit_refused = 2;

// Most threads --threads may ask for.
constexpr unsigned max_threads = 1024;

// Standard output or a file that could not be written.
struct OutputError {
    // Holds the text without the "tamblor-sim: " prefix or a line end; main adds both.
    std::string message;
};

// The words and the digits are two spellings of the same choice: "ladder" and "1" give
// sim::ladder, "parallel" and "2" give sim::parallel. The comparison is exact, so "Ladder" or "1 "
// is refused rather than falling back to a default.
double segmentation_value(std::string_view text) {
    if (text == "ladder" || text == "1") {
        return sim::ladder;
    }
    if (text == "parallel" || text == "2") {
        return sim::parallel;
    }
    throw model::Error(std::string(sim::segmentation_tag),
                       std::string(sim::segmentation_label) +
                           ": expects ladder, parallel, 1 or 2, got " +
                           platform::quoted_text(text));
}

// 0 (every usable core) when not given.
unsigned thread_count(const std::optional<std::string>& text) {
    if (!text) {
        return 0;
    }
    unsigned n = 0;
    const char* end = text->data() + text->size();
    const auto [at, ec] = std::from_chars(text->data(), end, n);
    // Three ways to be refused: from_chars finds no number or one too large for unsigned (ec),
    // stops before the end ("8x" parses 8 and leaves at on the x), or the number is above the
    // limit. It takes no leading space and no sign, so " 8", "+8" and "-1" fail as well, and so
    // does an empty text.
    if (ec != std::errc() || at != end || n > max_threads) {
        throw model::Error("threads", "--threads: expects a whole number from 0 (every usable "
                                      "core) to " +
                                          std::to_string(max_threads) + ", got " +
                                          platform::quoted_text(*text));
    }
    return n;
}

// The design file's texts, or the default design's, with the options' texts on top.
sim::FieldTexts field_texts(const cli::Arguments& args, const sim::FieldTexts& from_file) {
    sim::FieldTexts texts = from_file;
    // text[i] belongs to field_infos()[i], so both must keep the same order. A field whose option
    // is missing keeps the text it had in from_file.
    for (std::size_t i = 0; i < sim::field_count; ++i) {
        if (const auto text = args.value(sim::field_infos()[i].option)) {
            texts.text[i] = *text;
        }
    }
    // Handled apart from the loop because the segmentation is held as a value, not as one of the
    // indexed texts.
    if (const auto segmentation = args.value("segmentation")) {
        texts.segmentation = segmentation_value(*segmentation);
    }
    return texts;
}

// Whether two paths name one file, the file existing or not yet.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code error;
    // Compares the files themselves, so two different paths that reach one file through a link
    // count as the same. It fails when neither file exists yet, which for an output is normal; the
    // overload with an error code then returns false instead of throwing, and the comparison of
    // the paths below decides.
    if (fs::equivalent(a, b, error)) {
        return true;
    }
    std::error_code error_b;
    // Resolves the part of the path that exists and tidies the rest as text. With an existing
    // folder out that holds no x, "out/x/../a.csv" and "out/a.csv" come out equal although neither
    // file is there. The call also overwrites the error left by the comparison above.
    const fs::path canonical_a = fs::weakly_canonical(a, error);
    const fs::path canonical_b = fs::weakly_canonical(b, error_b);
    // A path that could not be resolved counts as different from the other.
    return !error && !error_b && canonical_a == canonical_b;
}

// A bare name such as "a.csv" has an empty parent path, which names no folder to compare; "."
// stands for the current folder instead.
fs::path folder_of(const fs::path& file) {
    return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

// The option is held without its dashes: it serves as the error's id, and the message puts "--"
// before it.
struct NamedPath {
    std::string option;
    fs::path path;
};

// Refuses, before anything is computed or written, an output that is an input or another
// output of the run: a CSV written over the design file, a ZMA over an FRD file.
void check_paths(const cli::Arguments& args, const std::string& name, const sim::Design& design,
                 bool set) {
    // The two lists are kept apart because two inputs may be the same file; only a clash that
    // involves an output is refused.
    std::vector<NamedPath> inputs;
    std::vector<NamedPath> outputs;
    for (const char* option : {"design", "target-curve", "target-di"}) {
        if (const auto path = args.value(option)) {
            inputs.push_back({option, *path});
        }
    }
    // These options can name several files, so each of their values becomes an input of its own.
    for (const char* option : {"measured", "fit"}) {
        for (const std::string& path : args.values(option)) {
            inputs.push_back({option, path});
        }
    }
    for (const char* option : {"csv", "zma", "drive-film-file"}) {
        if (const auto path = args.value(option)) {
            outputs.push_back({option, *path});
        }
    }
    // Ends the check by throwing, so only the first clash found is reported.
    const auto refuse = [](const NamedPath& p, const std::string& what) {
        throw model::Error(p.option, "--" + p.option + ": " + platform::quoted_path(p.path) +
                                         " is " + what + " too; nothing was written");
    };
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (const NamedPath& input : inputs) {
            if (same_file(outputs[i].path, input.path)) {
                refuse(outputs[i], "the file of --" + input.option);
            }
        }
        // Only earlier outputs are looked at, so each pair is compared once and no output is
        // compared with itself. If --csv and --zma name one file, csv is at 0 and zma at 1, and
        // the message names --zma as the file of --csv.
        for (std::size_t j = 0; j < i; ++j) {
            if (same_file(outputs[i].path, outputs[j].path)) {
                refuse(outputs[i], "the file of --" + outputs[j].option);
            }
        }
    }
    const auto frd = args.value("frd");
    if (!frd) {
        return;
    }
    // The set's angles come from its computation; its files all have this form.
    const std::vector<std::string> names =
        set ? std::vector<std::string>{} : sim::frd_file_names(name, design.phi);
    // A path clashes only if it lies in the --frd folder and its file name is one the run would
    // write there. The captured names must therefore come from the same name and angles as the
    // writing itself.
    const auto is_frd_file = [&](const fs::path& path) {
        if (!same_file(folder_of(path), *frd)) {
            return false;
        }
        const std::string file = path.filename().string();
        // Goes by the start and the ending of the file name, whatever stands between. With the
        // name "tamblor", "tamblor hor 30.frd" and "tamblor _V 10.txt" are both refused, even if
        // the set turns out to have no such angle.
        if (set) {
            return (file.ends_with(".frd") &&
                    (file.starts_with(name + " hor ") || file.starts_with(name + " ver "))) ||
                   (file.ends_with(".txt") &&
                    (file.starts_with(name + " _H ") || file.starts_with(name + " _V ")));
        }
        return std::find(names.begin(), names.end(), file) != names.end();
    };
    // From here the list holds the outputs too, so one loop checks both against the FRD files. It
    // must stay after the pairwise checks: earlier, every output would match itself and be
    // refused.
    inputs.insert(inputs.end(), outputs.begin(), outputs.end());
    for (const NamedPath& p : inputs) {
        if (is_frd_file(p.path)) {
            refuse(p, "one of the FRD files of --frd");
        }
    }
}

// What the run uses beyond the command line's texts, for the JSON document's "settings".
struct Settings {
    // The reference members point at objects that run() owns, so a Settings must not outlive that
    // call.
    const cli::Arguments& args;
    const sim::FieldTexts& texts;
    const sim::RadiationTexts& radiation;
    // Filled only with --drive; whether it holds a value decides if the "drive" key is written.
    std::optional<sim::DriveTexts> drive;
    // Filled only with --optimise, and written inside the "optimise" object rather than beside it.
    std::optional<sim::DriveTexts> optimise_drive;
    const cli::DirectivityOptions& directivity;
    sim::GridKind frd_grid;
    // The number as asked for: 0 stays 0 in the document and is not replaced by the count of cores
    // used.
    unsigned threads;
    // The file's own texts, before any option; the fit's drive texts are built from them again in
    // write_settings.
    sim::DriveTexts file_drive;
    sim::RoomTexts file_room;
    std::optional<sim::DiaphragmTexts> diaphragm; // the film's texts when it is the membrane
};

// Writes one JSON object, pairing infos[i] with texts.text[i], so both must have the same order
// and texts at least as many entries as infos. The key function picks which member of an info
// names the entry, as some settings go by their option and others by their key.
template <typename Texts, typename Infos, typename Key>
void write_texts(std::ostream& out, const Texts& texts, const Infos& infos, Key key) {
    out << '{';
    for (std::size_t i = 0; i < infos.size(); ++i) {
        out << (i ? ", " : "");
        write_string(out, key(infos[i]));
        out << ": ";
        write_string(out, texts.text[i]);
    }
    out << '}';
}

// Used where a run has a step between its angles: the response set and the directivity table.
void write_grid_and_step(std::ostream& out, sim::GridKind grid, double step) {
    out << "{\"grid\": ";
    write_string(out, sim::grid_name(grid));
    out << ", \"step_deg\": ";
    write_number(out, step);
    out << '}';
}

// , "settings": {…}: every setting the figures depend on, as used.
void write_settings(std::ostream& out, const Settings& s) {
    // The design file's key only when there was one: no number or name is ever null.
    out << ", \"settings\": {";
    if (const auto file = s.args.value("design")) {
        out << "\"design_file\": ";
        write_string(out, *file);
        out << ", ";
    }
    out << "\"fields\": ";
    write_texts(out, s.texts, sim::field_infos(), [](const auto& i) { return i.option; });
    out << ", \"segmentation\": ";
    // Every value other than sim::parallel is written as "ladder".
    write_string(out, s.texts.segmentation == sim::parallel ? "parallel" : "ladder");
    out << ", \"radiation\": ";
    write_texts(out, s.radiation, sim::radiation_setting_infos(),
                [](const auto& i) { return i.key; });
    if (s.diaphragm) {
        out << ", \"diaphragm\": ";
        write_texts(out, *s.diaphragm, sim::diaphragm_setting_infos(),
                    [](const auto& i) { return i.option; });
    }
    // The model's constant, not a setting of this run.
    out << ", \"input_voltage_v\": ";
    write_number(out, model::drive_voltage);
    out << ", \"grid\": ";
    // Fixed, because the figures at the top of the document are always the press's. Outputs that
    // can use another grid carry a grid key of their own below.
    write_string(out, sim::grid_name(sim::GridKind::press));
    out << ", \"threads\": " << s.threads;
    if (const auto folder = s.args.value("frd")) {
        out << ", \"frd\": {\"folder\": ";
        write_string(out, *folder);
        out << ", \"name\": ";
        write_string(out, s.args.value("name").value_or("tamblor"));
        // The defaults for a missing --grid differ: dense for the set, press for the files per
        // listening angle. The fallbacks written here must match those in run(), or the document
        // would state a grid or step that was not the one used.
        if (s.directivity.set) {
            out << ", \"set\": ";
            write_grid_and_step(out, s.directivity.grid.value_or(sim::GridKind::dense),
                                s.directivity.step.value_or(sim::default_set_step));
        } else {
            out << ", \"grid\": ";
            write_string(out, sim::grid_name(s.frd_grid));
        }
        out << '}';
    }
    if (const auto csv = s.args.value("csv")) {
        out << ", \"csv\": {\"file\": ";
        write_string(out, *csv);
        out << ", \"grid\": ";
        write_string(out, sim::grid_name(sim::GridKind::press));
        out << '}';
    }
    // Has its own default step, default_view_step, where the set uses default_set_step; both
    // objects can appear in one document.
    if (s.directivity.table) {
        out << ", \"directivity\": ";
        write_grid_and_step(out, s.directivity.grid.value_or(sim::GridKind::dense),
                            s.directivity.step.value_or(sim::default_view_step));
    }
    const auto drive_key = [&](const char* key, const sim::DriveTexts& drive) {
        out << ", \"" << key << "\": ";
        write_texts(out, drive, sim::drive_setting_infos(), [](const auto& i) { return i.option; });
    };
    if (s.drive) {
        drive_key("drive", *s.drive);
    }
    if (s.optimise_drive) {
        out << ", \"optimise\": {";
        const auto given = s.args.given(cli::Group::optimise);
        for (std::size_t i = 0; i < given.size(); ++i) {
            out << (i ? ", " : "");
            write_string(out, given[i].first);
            out << ": ";
            // These four are switches, so an empty value means they were simply given: --wires
            // becomes "wires": true. Every other option keeps its text, even where it is a number:
            // --seed 7 becomes "seed": "7".
            if (given[i].second.empty() &&
                (given[i].first == "optimise" || given[i].first == "wires" ||
                 given[i].first == "monotonic" || given[i].first == "progress")) {
                out << "true";
            } else {
                write_string(out, given[i].second);
            }
        }
        // Starts with a comma, so at least one option must have been written before it in this
        // object.
        drive_key("drive", *s.optimise_drive);
        out << '}';
    }
    // The default shared by --cta2034 and --room, which use the dense grid unless --grid says
    // otherwise.
    const auto grid_text = [&] { return s.args.value("grid").value_or("dense"); };
    if (s.args.has("cta2034")) {
        out << ", \"cta2034\": {\"grid\": ";
        write_string(out, grid_text());
        out << '}';
    }
    if (s.args.has("room")) {
        out << ", \"room\": ";
        cli::write_room_settings(out, s.args, s.file_room);
        // A key beside "room", not inside it, since write_room_settings has already written that
        // whole value; "placement" follows in the same way.
        out << ", \"room_grid\": ";
        write_string(out, grid_text());
        if (const auto placement = s.args.value("placement")) {
            out << ", \"placement\": ";
            write_string(out, *placement);
        }
    }
    // Gives the keys "measured_files" and "fit_files", which leaves "fit" free for the object
    // below. An option without files writes no key.
    for (const char* option : {"measured", "fit"}) {
        if (const auto files = s.args.values(option); !files.empty()) {
            out << ", \"" << option << "_files\": ";
            cli::write_strings(out, files);
        }
    }
    // The band and the limit are written as texts, with the usage's defaults "20:20000" and "2000"
    // when not given. A change of either default has to be made here as well.
    if (const auto names = s.args.value("fit-parameters")) {
        out << ", \"fit\": {\"parameters\": ";
        write_string(out, *names);
        out << ", \"band\": ";
        write_string(out, s.args.value("band").value_or("20:20000"));
        out << ", \"max_evaluations\": ";
        write_string(out, s.args.value("max-evaluations").value_or("2000"));
        out << ", \"drive\": ";
        // Built afresh from the options and the file, as run() does for run_fit, because s.drive
        // is empty when --drive was not given.
        write_texts(out, cli::drive_texts(cli::drive_options(s.args), s.file_drive),
                    sim::drive_setting_infos(), [](const auto& i) { return i.option; });
        out << '}';
    }
    out << '}';
}

// The press's figures; `more` adds further keys (", \"name\": value") before the end.
void write_json(std::ostream& out, const sim::SimulationResult& result,
                const std::function<void(std::ostream&)>& more) {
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
    // Called while the object is still open and after its last key, so whatever it writes must
    // begin with a comma and leave the final brace to this function.
    more(out);
    out << "}\n";
}

// Everything reaches standard output through here, checked once it has been flushed.
void print(const std::function<void(std::ostream&)>& write) {
    // Cleared so that an error left over from earlier work is not given as the reason for a failed
    // write.
    errno = 0;
    write(std::cout);
    // Output may still sit in the buffer, and a full disk or a closed pipe can show up only when
    // it is flushed; testing the stream before this could miss the failure.
    std::cout.flush();
    if (!std::cout) {
        // Copied at once, because building the message may change errno. If it is still 0, the
        // message goes without a reason.
        const int error = errno;
        throw OutputError{"cannot write standard output" +
                          (error != 0 ? ": " + std::string(std::strerror(error)) : std::string())};
    }
}

// A file that cannot be written is an output failure, not a refusal.
template <typename Run> auto writing(Run run) {
    // Passes on whatever run returns, including nothing. A model error with the id "file" becomes
    // an OutputError and so exit status 1; any other is thrown on unchanged and ends as 2. Wrap
    // only steps that write files: an input that fails with that id in here would be reported as
    // an output failure too.
    try {
        return run();
    } catch (const model::Error& e) {
        if (e.id() == "file") {
            throw OutputError{e.what()};
        }
        throw;
    }
}

// --diaphragm reports the membrane film, so it runs every figure with it; the film's own
// settings mean nothing to the ideal film.
sim::RadiationTexts film_texts(const cli::Arguments& args, sim::RadiationTexts texts) {
    // Refers into the function's own copy of the texts, so setting it changes what is returned and
    // not the caller's object.
    std::string& film = texts[sim::RadiationSetting::film];
    if (args.has("diaphragm")) {
        // Only a --film on the command line can contradict --diaphragm. "--diaphragm --film ideal"
        // is refused, while an ideal film that comes from the design file is replaced by the
        // membrane without a word.
        if (args.value("film") && film != "membrane") {
            throw cli::UsageError{"--diaphragm runs the membrane film: --film " + film +
                                  " contradicts it"};
        }
        film = "membrane";
    }
    // Tests the film after --diaphragm has had its say, so --tension is accepted with --diaphragm
    // alone. With the ideal film the message names the first of the film's options that was given.
    if (film != "membrane") {
        const auto given = args.given(cli::Group::diaphragm);
        if (!given.empty()) {
            throw cli::UsageError{"--" + given.front().first +
                                  " needs the membrane film (--film membrane or --diaphragm)"};
        }
    }
    return texts;
}

// Returns 0 or throws; the other exit statuses are chosen in main.
int run(const cli::Arguments& args) {
    // Answered before any option's value is looked at here, so --version together with a bad
    // --threads still prints the version. It also wins over --help when both are given.
    if (args.has("version")) {
        print([](std::ostream& out) { out << "tamblor-sim " << tamblor::version << '\n'; });
        return 0;
    }
    if (args.has("help")) {
        print([](std::ostream& out) {
            out << usage << "\nOptimising: tamblor-sim " << cli::optimise_usage << '\n';
        });
        return 0;
    }
    // The options are read before the design file is opened, so a bad one is refused without
    // touching the disk.
    const unsigned threads = thread_count(args.value("threads"));
    const cli::DirectivityOptions directivity = cli::directivity_options(args);
    const cli::DriveOptions drive_options = cli::drive_options(args);
    const cli::OptimiseOptions optimise_options = cli::optimise_options(args);

    // The design file is read once; every part of the run takes its texts from here.
    const std::optional<std::string> design_path = args.value("design");
    // Not wrapped in writing(), so a design file that cannot be read is a refusal (2) and not an
    // output failure (1).
    const sim::DesignFile file =
        design_path
            ? sim::load_design_file(*design_path)
            : sim::DesignFile{sim::default_texts(), sim::default_drive_texts(), {}, {}, {}, {}, {}};
    const sim::FieldTexts texts = field_texts(args, file.texts);
    const sim::Design design = sim::design_from_texts(texts);
    const sim::RadiationTexts radiation_texts =
        film_texts(args, cli::radiation_texts(directivity, file.radiation));
    // The film's options go over the file's texts.
    const sim::DiaphragmTexts diaphragm_texts = cli::diaphragm_texts(args, file.diaphragm);
    // Needs the finished design as well as the texts, so it has to follow design_from_texts.
    const sim::RadiationSettings radiation =
        sim::radiation_from_texts(radiation_texts, diaphragm_texts, design);
    std::optional<sim::DriveTexts> drive_texts;
    if (drive_options.drive) {
        drive_texts = cli::drive_texts(drive_options, file.drive);
        (void)sim::drive_settings_from_texts(*drive_texts); // refused before anything is written
    }
    const std::optional<std::string> frd_folder = args.value("frd");
    const std::string name = args.value("name").value_or("tamblor");
    // The name goes into file names, so it is checked only when FRD files will be written, and
    // before check_paths builds names from it.
    if (frd_folder) {
        sim::check_design_name(name);
    }
    check_paths(args, name, design, directivity.set);
    // The film before any file: one that collapses is refused with nothing written.
    const std::optional<cli::DiaphragmRun> diaphragm =
        cli::run_diaphragm(args, design, radiation, std::cerr, threads, file.diaphragm);
    // A directivity run too large is refused before the press or any file costs its time.
    const sim::GridKind directivity_grid = directivity.grid.value_or(sim::GridKind::dense);
    // The set and the table are checked separately, since one run may ask for both and their
    // default steps differ.
    if (directivity.set) {
        sim::check_directivity_size(design, radiation, directivity_grid,
                                    directivity.step.value_or(sim::default_set_step), false);
    }
    if (directivity.table) {
        sim::check_directivity_size(design, radiation, directivity_grid,
                                    directivity.step.value_or(sim::default_view_step));
    }

    // Files hold every row at the frequency written on it: the press's grid unless --grid.
    const sim::GridKind frd_grid = directivity.grid.value_or(sim::GridKind::press);
    // Each output below runs the model for itself, and its result is a temporary that is gone once
    // the file is written. With --grid dense the FRD files are on the dense grid while the CSV
    // stays on the press's.
    writing([&] {
        const auto exact = [&](sim::GridKind grid) {
            return sim::simulate_at(design, radiation, sim::grid_frequencies(grid), threads);
        };
        // With --set the FRD files are left to run_directivity below, which is given the folder
        // and the name.
        if (frd_folder && !directivity.set) {
            (void)sim::write_frd_files(*frd_folder, name, texts, design, exact(frd_grid));
        }
        if (const auto csv = args.value("csv")) {
            sim::write_csv(*csv, exact(sim::GridKind::press), design);
        }
    });
    // After the files, so that their own run (freed by now) and this one are never held
    // together; both refuse a result that is not finite.
    const sim::SimulationResult result = sim::simulate(design, radiation, threads);
    const cli::DirectivityOutput directivity_output = writing([&] {
        return cli::run_directivity(directivity, radiation, texts, design, frd_folder, name,
                                    threads);
    });
    const std::optional<sim::DriveFigures> drive = writing([&] {
        return cli::run_drive(drive_options, file.drive, texts, design, radiation, std::cerr,
                              threads);
    });
    // Not wrapped in writing(), so an error that names a file, such as a target curve, stays a
    // refusal.
    const auto optimised =
        cli::run_optimise(optimise_options, file.drive, design, std::cerr, threads);
    std::optional<sim::DriveTexts> optimise_drive;
    // Built separately from drive_texts above, which is empty when --optimise is used without
    // --drive.
    if (optimise_options.optimise) {
        optimise_drive = cli::drive_texts(drive_options, file.drive);
    }
    // A braced list is evaluated from left to right, so this is the order in which the commands
    // run as well as the order of their output.
    const std::vector<cli::PanelOutput> panel{
        cli::run_cta2034(args, design, radiation, threads),
        cli::run_room(args, file.room, design, radiation, threads), cli::run_measured(args),
        cli::run_fit(args, texts, cli::drive_texts(drive_options, file.drive), radiation,
                     diaphragm_texts, std::cerr, threads)};
    // Filled by position, so the order must follow the members of Settings. drive_texts and
    // optimise_drive have the same type: swapped, they would still compile and land under each
    // other's keys.
    const Settings settings{args,
                            texts,
                            radiation_texts,
                            drive_texts,
                            optimise_drive,
                            directivity,
                            frd_grid,
                            threads,
                            file.drive,
                            file.room,
                            radiation.film ? std::optional(diaphragm_texts) : std::nullopt};
    print([&](std::ostream& out) {
        if (args.has("json")) {
            write_json(out, result, [&](std::ostream& o) {
                // Comes right after the press's figures. Each later piece adds its own keys to the
                // same object, and an empty function is skipped, since calling one would throw.
                write_settings(o, settings);
                if (directivity_output.json) {
                    directivity_output.json(o);
                }
                if (const auto json = cli::drive_json(drive)) {
                    json(o);
                }
                if (const auto json = cli::optimise_json(optimised)) {
                    json(o);
                }
                if (const auto json = cli::diaphragm_json(diaphragm)) {
                    json(o);
                }
                for (const cli::PanelOutput& p : panel) {
                    if (p.json) {
                        p.json(o);
                    }
                }
            });
        } else {
            // The text output keeps the order of the JSON keys: directivity, drive, optimise,
            // diaphragm, then the panel's commands.
            for (const std::string& line : result.report) {
                out << line << '\n';
            }
            if (directivity_output.table) {
                directivity_output.table(out);
            }
            cli::print_drive(out, drive);
            cli::print_optimise(out, optimised);
            cli::print_diaphragm(out, diaphragm);
            for (const cli::PanelOutput& p : panel) {
                if (p.text) {
                    p.text(out);
                }
            }
        }
    });
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Parsing is inside the try as well, so a bad option ends in the same one-line message as a
    // later refusal. The span skips argv[0], the program's name, and only points at the arguments,
    // which last as long as main does.
    try {
        return run(cli::parse_arguments(
            std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))));
    } catch (const cli::UsageError& e) {
        std::cerr << "tamblor-sim: " << e.message << " (tamblor-sim --help shows the usage)\n";
        return exit_refused;
    } catch (const OutputError& e) {
        std::cerr << "tamblor-sim: " << e.message << '\n';
        return exit_output_failed;
    } catch (const model::Error& e) {
        std::cerr << "tamblor-sim: " << e.what() << '\n';
        return exit_refused;
    } catch (const std::bad_alloc&) {
        // A fixed text, so reporting this failure needs no new string to be built when memory has
        // just run out.
        std::cerr << "tamblor-sim: out of memory\n";
        return exit_refused;
    }
}
