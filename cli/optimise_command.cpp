/*
 * Turns the command line's optimise options into settings for a search over a panel's resistors,
 * runs that search and reports what it found as JSON or as text. The option texts are first copied
 * unread; they are parsed when the search starts, so a bad value is refused only in a run that
 * asked to optimise. The search step then computes the start's curves, calls sim::optimise with
 * the time that is left, and computes the curves of the results. Everything it learns goes into
 * one OptimiseOutput, which both writers only read. An absent OptimiseOutput means that no
 * optimisation was asked for, and both writers then produce nothing.
 */
#include "cli/optimise_command.hpp"

#include "cli/json.hpp"
#include "model/error.hpp"
#include "platform/files.hpp"
#include "platform/numtext.hpp"
#include "platform/text.hpp"
#include "sim/directivity.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <new>

namespace cli {

namespace {

// 1 << 20 is 1,048,576 bytes, the limit handed to read_text_file for a target curve or DI file.
constexpr std::size_t max_target_file_bytes = 1 << 20;

// The options that take a value, and where each goes.
using Slot = std::optional<std::string> OptimiseOptions::*;
// The count must match the rows. With fewer rows the spare entries would hold an empty name and a
// null member pointer, which optimise_options would go on to dereference; with more rows the array
// does not compile.
constexpr std::array<std::pair<std::string_view, Slot>, 11> valued{{
    {"target-beamwidth", &OptimiseOptions::target_beamwidth},
    {"target-curve", &OptimiseOptions::target_curve},
    {"target-di", &OptimiseOptions::target_di},
    {"band", &OptimiseOptions::band},
    {"weights", &OptimiseOptions::weights},
    {"flatness", &OptimiseOptions::flatness},
    {"min-load", &OptimiseOptions::min_load},
    {"series", &OptimiseOptions::series},
    {"seed", &OptimiseOptions::seed},
    {"max-seconds", &OptimiseOptions::max_seconds},
    {"max-evaluations", &OptimiseOptions::max_evaluations},
}};

// Always throws, so callers need no return after it and may rely on the checked condition from
// there on. Pass the option's name without dashes, as they are added here.
[[noreturn]] void refuse(const std::string& option, const std::string& expects,
                         std::string_view got) {
    // For the option "series" and the expectation "E12, E24 or E96" the message starts "--series:
    // expects E12, E24 or E96, got " and ends with the quoted text.
    throw model::Error("optimise", "--" + option + ": expects " + expects + ", got " +
                                       platform::quoted_text(got));
}

// One number from an option's text, or refused naming the option.
double one_number(const std::string& option, std::string_view text, const std::string& expects) {
    // The parser returns a list, so the count has to be checked: no number and several numbers are
    // both refused, as are infinity and NaN. Callers can therefore compare the result without
    // thinking of NaN.
    const std::vector<double> v = platform::text_to_numbers(text);
    if (v.size() != 1 || !std::isfinite(v[0])) {
        refuse(option, expects, text);
    }
    return v[0];
}

// Both bounds are included. Text that is not one number is refused as "a whole number"; a number
// that has a fraction or lies outside the bounds is refused with the range spelled out.
long whole_number(const std::string& option, std::string_view text, double min, double max) {
    const double v = one_number(option, text, "a whole number");
    // 2.5 rounds to 3, which differs from it, so it is refused; 1e3 equals its rounded value and
    // passes if it is in range.
    if (v != std::round(v) || v < min || v > max) {
        refuse(option,
               "a whole number from " + platform::general_number_text(min) + " to " +
                   platform::general_number_text(max),
               text);
    }
    return static_cast<long>(v);
}

// Splits at the first colon, so "2000:16000" gives 2000 and 16000, and a second colon stays in the
// upper half for one_number to judge. Only the form is checked here, not which frequency is the
// larger.
std::pair<double, double> band_of(std::string_view text) {
    const std::size_t colon = text.find(':');
    const std::string expects = "F1:F2 in Hz (\"2000:16000\")";
    if (colon == std::string_view::npos) {
        refuse("band", expects, text);
    }
    // A bad half is quoted alone in the message, while a missing colon quotes the whole text.
    return {one_number("band", text.substr(0, colon), expects),
            one_number("band", text.substr(colon + 1), expects)};
}

// The result is a view into the caller's text and lives no longer than that text. Text of nothing
// but spaces and tabs gives an empty view.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // A character other than a blank is known to exist here, so the second search succeeds too.
    // For " load " the first is at 1 and the last at 4, which makes a length of 4.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "flatness=1,power=100,load=100", any of them, in any order; or three numbers in that order.
sim::Weights weights_of(std::string_view text) {
    // A weight that the text does not mention keeps the value sim::Weights starts with; an empty
    // text leaves all three so.
    sim::Weights w;
    const std::string expects = "flatness=W,power=W,load=W (any of them) or three numbers";
    // The pointers lead into w, so a write through a slot lands in the result. Their order is the
    // meaning of numbers given without a name.
    std::array<double*, 3> order{&w.flatness, &w.power, &w.load};
    std::size_t position = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        // A comma at the very end leaves nothing to read and ends the loop, so "1,2," reads like
        // "1,2". An empty item between two commas still takes a slot and reaches one_number as
        // empty text.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        const std::size_t eq = item.find('=');
        double* slot = nullptr;
        if (eq == std::string_view::npos) {
            // Only unnamed numbers move the position, so in "power=5,2" the 2 goes to flatness. A
            // fourth unnamed number finds no slot.
            slot = position < order.size() ? order[position++] : nullptr;
        } else {
            const std::string_view key = trimmed(item.substr(0, eq));
            slot = key == "flatness" ? &w.flatness
                   : key == "power"  ? &w.power
                   : key == "load"   ? &w.load
                                     : nullptr;
        }
        // Reached with no slot for an unknown key or one unnamed number too many. The whole text
        // is quoted, not just the item.
        if (slot == nullptr) {
            refuse("weights", expects, text);
        }
        *slot = one_number("weights", eq == std::string_view::npos ? item : item.substr(eq + 1),
                           expects);
    }
    return w;
}

sim::Target target_of(const OptimiseOptions& o) {
    const int given =
        (o.target_beamwidth ? 1 : 0) + (o.target_curve ? 1 : 0) + (o.target_di ? 1 : 0);
    // No target and two or three targets are refused alike, so the code below can count on exactly
    // one being set.
    if (given != 1) {
        throw model::Error("optimise", "--optimise: expects one target: --target-beamwidth DEG, "
                                       "--target-curve FILE or --target-di FILE");
    }
    if (o.target_beamwidth) {
        return sim::constant_target(sim::TargetKind::beamwidth,
                                    one_number("target-beamwidth", *o.target_beamwidth, "degrees"));
    }
    const bool di = o.target_di.has_value();
    // With the beamwidth case returned above, exactly one of the two paths is set, so the
    // dereference that is chosen is valid.
    const std::string& path = di ? *o.target_di : *o.target_curve;
    const std::string what = di ? "Target DI file" : "Target curve file";
    return sim::parse_target_curve(platform::read_text_file(path, max_target_file_bytes, what),
                                   di ? sim::TargetKind::di : sim::TargetKind::beamwidth,
                                   what + " " + platform::quoted_text(path));
}

// Starts from the defaults of sim::ObjectiveSettings and overwrites just what was given. The
// target is the exception: target_of throws if there is none.
sim::ObjectiveSettings objective_settings(const OptimiseOptions& o,
                                          const sim::DriveTexts& drive_from_file) {
    sim::ObjectiveSettings s;
    s.target = target_of(o);
    if (o.band) {
        std::tie(s.f_low, s.f_high) = band_of(*o.band);
    }
    if (o.weights) {
        s.weights = weights_of(*o.weights);
    }
    if (o.flatness) {
        if (*o.flatness != "on-axis" && *o.flatness != "listening-window") {
            refuse("flatness", "on-axis or listening-window", *o.flatness);
        }
        s.flatness =
            *o.flatness == "on-axis" ? sim::Flatness::on_axis : sim::Flatness::listening_window;
    }
    if (o.min_load) {
        s.min_load = one_number("min-load", *o.min_load, "ohms, 0 (no limit) or more");
    }
    // The file's drive texts are the base, and a command line option replaces its own entry. They
    // are merged as text, before any parsing, so values from both sources go through the same
    // drive_settings_from_texts.
    sim::DriveTexts drive = drive_from_file;
    for (std::size_t i = 0; i < sim::drive_setting_count; ++i) {
        if (o.drive[i]) {
            drive.text[i] = *o.drive[i];
        }
    }
    s.drive = sim::drive_settings_from_texts(drive);
    return s;
}

// Options that are not given leave the defaults of sim::SearchSettings in place. The thread count
// is not set here; run_search adds it.
sim::SearchSettings search_settings(const OptimiseOptions& o) {
    sim::SearchSettings s;
    s.wires = o.wires;
    s.monotonic = o.monotonic;
    if (o.series) {
        // Stored before it is checked, which does no harm because refuse throws and s is then
        // never returned.
        s.series = *o.series;
        if (!sim::is_series_name(*s.series)) {
            refuse("series", "E12, E24 or E96", *o.series);
        }
    }
    if (o.seed) {
        s.seed = static_cast<std::uint64_t>(whole_number("seed", *o.seed, 0, 1e15));
    }
    if (o.max_seconds) {
        s.max_seconds = one_number("max-seconds", *o.max_seconds, "seconds greater than 0");
        // Zero is refused as well as negative numbers, since run_search derives the search's share
        // of the time from this limit.
        if (!(s.max_seconds > 0)) {
            refuse("max-seconds", "seconds greater than 0", *o.max_seconds);
        }
    }
    if (o.max_evaluations) {
        s.max_evaluations = whole_number("max-evaluations", *o.max_evaluations, 1, 1e8);
    }
    return s;
}

// Writes a fixed count of decimals, so 2.5 with 3 digits is "2.500". snprintf keeps at most 47
// characters and the ending null.
std::string fixed(double value, int digits) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

std::string signed_fixed(double value, int digits) {
    char buffer[48];
    // A negative zero compares equal to 0 and is replaced by 0.0, so it prints as "+0.00" and not
    // as "-0.00".
    std::snprintf(buffer, sizeof buffer, "%+.*f", digits, value == 0 ? 0.0 : value);
    return buffer;
}

// "at most +1.20 dB at 3000 Hz and -4.10 dB at 16000 Hz", leaving out a change under 0.01 dB.
std::string largest_changes(const sim::LevelChange& c) {
    std::vector<std::string> parts;
    // The limit is half of the last printed decimal: a rise of 0.004 would print as +0.00 and is
    // left out, while 0.007 prints as +0.01.
    if (c.largest_rise >= 0.005) {
        parts.push_back(signed_fixed(c.largest_rise, 2) + " dB at " +
                        platform::general_number_text(c.rise_f) + " Hz");
    }
    if (c.largest_fall <= -0.005) {
        parts.push_back(signed_fixed(c.largest_fall, 2) + " dB at " +
                        platform::general_number_text(c.fall_f) + " Hz");
    }
    if (parts.empty()) {
        return "no change of 0.01 dB at any frequency";
    }
    // The rise comes first if there is one. With a fall alone, parts[0] is the fall and the
    // sentence still reads properly.
    return "at most " + parts[0] + (parts.size() > 1 ? " and " + parts[1] : "");
}

// Begins with a comma, so it can only follow another member of an object that is already open.
void write_named(std::ostream& out, std::string_view key, const model::Vector& v) {
    out << ", \"" << key << "\": ";
    write_numbers(out, v);
}

// Resistors are held in ohms and divided by 1000 for the JSON, so 4700 is written as 4.7.
void write_kohm(std::ostream& out, const model::Vector& ohms) {
    write_numbers(out, model::Vector(ohms / 1000));
}

void write_terms(std::ostream& out, const sim::Terms& t) {
    out << "{\"target\": ";
    write_number(out, t.target);
    out << ", \"flatness\": ";
    write_number(out, t.flatness);
    out << ", \"power\": ";
    write_number(out, t.power);
    out << ", \"load\": ";
    write_number(out, t.load);
    out << '}';
}

// The prefix goes before each key, which lets the best, snapped and initial candidates sit in one
// object without a clash: "objective", "snapped_objective" and "initial_objective".
void write_candidate(std::ostream& out, std::string_view prefix, const sim::Candidate& c) {
    out << ", \"" << prefix << "objective\": ";
    write_number(out, c.evaluation.objective);
    out << ", \"" << prefix << "terms\": ";
    write_terms(out, c.evaluation.terms);
    out << ", \"" << prefix << "max_resistor_power_w\": ";
    write_number(out, c.evaluation.max_resistor_power);
    out << ", \"" << prefix << "min_load_ohm\": ";
    write_number(out, c.evaluation.min_load);
}

// Why a search did fewer evaluations than its budget; empty when it did them all.
std::string shortfall(const OptimiseOutput& o) {
    const sim::OptimiseResult& r = o.result;
    // Time is tested first because a run cut off by time can also be under its budget, and would
    // then be given the second reason. The limit shown is the one the user set, not the shortened
    // one the search received.
    if (r.stopped_by_time) {
        return "the time limit (--max-seconds " + platform::general_number_text(o.max_seconds) +
               ") ended the run";
    }
    if (r.evaluations < r.budget) {
        return "the local searches found nothing more to try";
    }
    return {};
}

// The resistors the window applies: the snapped ones when a series was asked for.
const sim::Candidate& applied(const OptimiseOutput& o) {
    // Returns a reference into o, so it is valid only while o lives and its result is unchanged.
    return o.result.snapped ? *o.result.snapped : o.result.best;
}
// Must choose by the same test as applied, or the reported level change would belong to other
// resistors. The snapped curve is filled in by run_search only when there is a snapped design.
const model::Vector& applied_on_axis(const OptimiseOutput& o) {
    return o.result.snapped ? o.snapped_on_axis : o.best_on_axis;
}

// Compares the start with the design that will be applied, from the first to the last frequency of
// the band. The band must hold at least one entry, as both ends are read by index.
sim::LevelChange level_change_of(const OptimiseOutput& o) {
    return sim::level_change(o.f, o.initial_on_axis, applied_on_axis(o), o.band(0),
                             o.band(o.band.size() - 1));
}

// Starts with a comma, so the caller's object must already be open and hold a member. It closes
// its own object but not the caller's.
void write_output(std::ostream& out, const OptimiseOutput& o) {
    const sim::OptimiseResult& r = o.result;
    out << ", \"optimise\": {\"resistors_kohm\": ";
    write_kohm(out, r.best.resistors);
    out << ", \"snapped_kohm\": ";
    if (r.snapped) {
        write_kohm(out, r.snapped->resistors);
    } else {
        // Readers find this key in either case, with null when nothing was snapped. The same goes
        // for the series and the snapped text below.
        out << "null";
    }
    out << ", \"series\": ";
    if (o.series) {
        write_string(out, *o.series);
    } else {
        out << "null";
    }
    out << ", \"resistor_text\": ";
    write_string(out, sim::resistor_field_text(r.best.resistors));
    out << ", \"snapped_text\": ";
    if (r.snapped) {
        write_string(out, sim::resistor_field_text(r.snapped->resistors));
    } else {
        out << "null";
    }
    write_named(out, "wires", r.best.wires);
    out << ", \"wire_text\": ";
    write_string(out, sim::wire_field_text(r.best.wires));
    write_candidate(out, "", r.best);
    // Unlike the keys above, the members with the snapped_ prefix are left out altogether when
    // there is no snapped design, and so are the snapped curves at the end.
    if (r.snapped) {
        write_candidate(out, "snapped_", *r.snapped);
    }
    write_candidate(out, "initial_", r.initial);
    out << ", \"weights\": {\"flatness\": ";
    write_number(out, o.weights.flatness);
    out << ", \"power\": ";
    write_number(out, o.weights.power);
    out << ", \"load\": ";
    write_number(out, o.weights.load);
    out << "}, \"evaluations\": " << r.evaluations << ", \"budget\": " << r.budget
        << ", \"seconds\": ";
    // Covers the whole run with its curve calculations, because run_search replaces the search's
    // own figure.
    write_number(out, r.seconds);
    out << ", \"max_seconds\": ";
    write_number(out, o.max_seconds);
    out << ", \"stopped_by_time\": " << (r.stopped_by_time ? "true" : "false");
    out << ", \"shortfall\": ";
    const std::string why = shortfall(o);
    if (why.empty()) {
        out << "null";
    } else {
        write_string(out, why);
    }
    out << ", \"bound_note\": ";
    // The note concerns the resistors that will be applied, so with a series it can differ from
    // what the unsnapped best would give.
    const std::string note = sim::bound_note(applied(o).resistors, o.parallel);
    if (note.empty()) {
        out << "null";
    } else {
        write_string(out, note);
    }
    const sim::LevelChange change = level_change_of(o);
    out << ", \"on_axis_change\": {\"band_before_db\": ";
    write_number(out, change.band_before);
    out << ", \"band_after_db\": ";
    write_number(out, change.band_after);
    out << ", \"largest_rise_db\": ";
    write_number(out, change.largest_rise);
    out << ", \"rise_hz\": ";
    write_number(out, change.rise_f);
    out << ", \"largest_fall_db\": ";
    write_number(out, change.largest_fall);
    out << ", \"fall_hz\": ";
    write_number(out, change.fall_f);
    out << '}';
    out << ", \"target_kind\": ";
    write_string(out, o.di ? "di" : "beamwidth");
    write_named(out, "band_f", o.band);
    write_named(out, "target", o.target);
    write_named(out, "f", o.f);
    write_named(out, "beamwidth_6db", o.best_beamwidth);
    write_named(out, "initial_beamwidth_6db", o.initial_beamwidth);
    write_named(out, "on_axis_db", o.best_on_axis);
    write_named(out, "initial_on_axis_db", o.initial_on_axis);
    if (r.snapped) {
        write_named(out, "snapped_beamwidth_6db", o.snapped_beamwidth);
        write_named(out, "snapped_on_axis_db", o.snapped_on_axis);
    }
    out << '}';
}

// Prints the objective as a sum, with each term unweighted and its weight in front; the target
// term has no weight. The figures are rounded one by one, so adding up the printed numbers may
// miss the printed objective slightly. The unit of the first term depends on di: dB or degrees.
std::string terms_line(const std::string& name, const sim::Candidate& c, const sim::Weights& w,
                       bool di) {
    const sim::Terms& t = c.evaluation.terms;
    return name + ": objective " + fixed(c.evaluation.objective, 3) + " = " +
           (di ? "DI RMS " + fixed(t.target, 2) + " dB"
               : "beamwidth RMS " + fixed(t.target, 2) + "°") +
           " + " + platform::general_number_text(w.flatness) + " × flatness " +
           fixed(t.flatness, 2) + " dB + " + platform::general_number_text(w.power) + " × power " +
           fixed(t.power, 3) + " + " + platform::general_number_text(w.load) + " × load " +
           fixed(t.load, 3) + " (largest resistor power " +
           platform::general_number_text(c.evaluation.max_resistor_power) + " W, smallest load " +
           platform::general_number_text(c.evaluation.min_load) + " Ω)";
}

// The beamwidth and on-axis curves of a candidate on the dense grid.
struct Curves {
    model::Vector f, beamwidth, on_axis;
};
Curves curves_of(const sim::Design& design, const sim::Candidate& c, double step,
                 unsigned threads) {
    // Works on a copy, so the caller's design keeps its own resistors and wires. Everything else
    // about the panel is the same for each candidate, which makes the curves comparable.
    sim::Design d = design;
    d.R = c.resistors;
    d.Nx = c.wires;
    const sim::Directivity dir = sim::directivity(d, sim::GridKind::dense, step, threads);
    return {dir.f, dir.beamwidth_6db, dir.on_axis};
}

std::optional<OptimiseOutput> run_search(const OptimiseOptions& options,
                                         const sim::DriveTexts& drive_from_file,
                                         const sim::Design& design, std::ostream& progress,
                                         unsigned threads) {
    // Started before the options are parsed, so all the work here counts against the limit. A
    // steady clock is not moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // Both sets of options are parsed before the first curves, so a bad value is refused before
    // any long calculation.
    const sim::ObjectiveSettings settings = objective_settings(options, drive_from_file);
    sim::SearchSettings search = search_settings(options);
    search.threads = threads;
    const sim::Objective objective(settings);
    OptimiseOutput out;
    // Taken before search.max_seconds is cut down below, because the reports and progress lines
    // show the user's limit.
    out.max_seconds = search.max_seconds;
    out.parallel = design.segtype == sim::parallel;
    // The start's curves first: the best's (and the snapped design's) take as long again after
    // the search, so the search leaves room for them within --max-seconds.
    sim::Candidate given;
    // Takes as many resistors from the front of R as there are entries in Nx, so R must be at
    // least that long.
    given.resistors = design.R.head(design.Nx.size());
    given.wires = design.Nx;
    const Curves initial = curves_of(design, given, settings.step, threads);
    const double curve_seconds = elapsed();
    // One more set of curves for the best, and a second for the snapped design when a series was
    // given.
    const double after = curve_seconds * (search.series ? 2 : 1);
    // With a limit of 60 s, a series and curves that took 3 s, the search gets 60 - 3 - 6 = 51 s.
    // With a limit of 10 s and curves of 4 s the sum is -2, so the floor of a quarter applies and
    // the search gets 2.5 s.
    search.max_seconds = std::max(search.max_seconds - elapsed() - after, search.max_seconds / 4);
    std::function<void(const sim::Progress&)> on_progress;
    if (options.progress) {
        // Stays empty without the progress option. The stream is captured by reference, which
        // holds because the search ends before this function returns. The lead is the time already
        // used, so the lines count from the start of the run and not of the search.
        on_progress = [&progress, limit = out.max_seconds,
                       lead = elapsed()](const sim::Progress& p) {
            sim::Progress whole = p;
            whole.elapsed += lead;
            // std::endl flushes, so whoever reads the stream sees each line as it is made.
            progress << progress_line(whole, limit) << std::endl;
        };
    }
    out.result = sim::optimise(design, objective, search, on_progress);
    out.weights = settings.weights;
    out.series = search.series;
    out.band = objective.band();
    out.di = settings.target.kind == sim::TargetKind::di;
    // The target is worked out at each frequency of the band, so target and band have equal
    // lengths and match by index.
    out.target = out.band.unaryExpr([&](double f) { return sim::target_at(settings.target, f); });
    // This one frequency list is reported for the best and snapped curves too. It fits as long as
    // every curves_of call here is given the same step.
    out.f = initial.f;
    out.initial_beamwidth = initial.beamwidth;
    out.initial_on_axis = initial.on_axis;
    const Curves best = curves_of(design, out.result.best, settings.step, threads);
    out.best_beamwidth = best.beamwidth;
    out.best_on_axis = best.on_axis;
    if (out.result.snapped) {
        const Curves snapped = curves_of(design, *out.result.snapped, settings.step, threads);
        out.snapped_beamwidth = snapped.beamwidth;
        out.snapped_on_axis = snapped.on_axis;
    }
    // Set last, so that it includes the curves computed after the search.
    out.result.seconds = elapsed();
    return out;
}

} // namespace

OptimiseOptions optimise_options(const Arguments& args) {
    OptimiseOptions options;
    options.optimise = args.has("optimise");
    options.wires = args.has("wires");
    options.progress = args.has("progress");
    for (const auto& [name, member] : valued) {
        // The member pointer picks the field for this name, so a new option needs its row in the
        // table and its field, but no change here.
        options.*member = args.value(name);
    }
    options.monotonic = args.has("monotonic");
    for (std::size_t i = 0; i < sim::drive_setting_count; ++i) {
        // The index ties three lists together: the setting infos, options.drive and the texts
        // merged in objective_settings. They must keep the same order.
        options.drive[i] = args.value(sim::drive_setting_infos()[i].option);
    }
    return options;
}

// 120 evaluations of 1000, a best of 3.5 and 2.25 s give "progress evaluations=120/1000
// best=3.5000 elapsed=2.25/" followed by the limit.
std::string progress_line(const sim::Progress& p, double max_seconds) {
    return "progress evaluations=" + std::to_string(p.evaluations) + "/" +
           std::to_string(p.budget) + " best=" + fixed(p.best, 4) +
           " elapsed=" + fixed(p.elapsed, 2) + "/" + platform::general_number_text(max_seconds);
}

std::optional<OptimiseOutput> run_optimise(const OptimiseOptions& options,
                                           const sim::DriveTexts& drive_from_file,
                                           const sim::Design& design, std::ostream& progress,
                                           unsigned threads) {
    if (!options.optimise) {
        return std::nullopt;
    }
    // A silent panel has no beam to shape: every candidate would score the same.
    if (design.Vstatic == 0 || design.Ntrafo == 0) {
        // If both are 0, the message names only the bias.
        throw model::Error(
            "optimise", std::string("--optimise: the design makes no sound (") +
                            (design.Vstatic == 0 ? "the bias is 0" : "the transformer ratio is 0") +
                            "): there is no beam to optimise");
    }
    // Only a failed allocation is reworded here. Refused options and other errors pass through
    // with their own message.
    try {
        return run_search(options, drive_from_file, design, progress, threads);
    } catch (const std::bad_alloc&) {
        throw model::Error("optimise", "--optimise: not enough memory for the search (a smaller "
                                       "design or band, or more memory)");
    }
}

// Without output the returned function is empty, and calling it would throw
// std::bad_function_call, so test it first.
std::function<void(std::ostream&)> optimise_json(const std::optional<OptimiseOutput>& output) {
    if (!output) {
        return {};
    }
    // Captures a reference to the value inside output, not a copy. The optional must outlive the
    // returned function and must not be reset or reassigned before the call.
    return [&o = *output](std::ostream& out) { write_output(out, o); };
}

void print_optimise(std::ostream& out, const std::optional<OptimiseOutput>& output) {
    if (!output) {
        return;
    }
    const sim::OptimiseResult& r = output->result;
    out << "\nOptimised resistors (kΩ): " << sim::resistor_field_text(r.best.resistors) << '\n';
    // A snapped result must come with a series, as the series name is dereferenced without a test
    // of its own.
    if (r.snapped) {
        out << "Snapped to " << *output->series
            << " (kΩ): " << sim::resistor_field_text(r.snapped->resistors) << '\n';
    }
    out << "Wires per segment: " << sim::wire_field_text(r.best.wires) << '\n';
    out << terms_line("Start", r.initial, output->weights, output->di) << '\n';
    out << terms_line("Optimised", r.best, output->weights, output->di) << '\n';
    if (r.snapped) {
        out << terms_line("Snapped", *r.snapped, output->weights, output->di) << '\n';
    }
    const std::string note = sim::bound_note(applied(*output).resistors, output->parallel);
    if (!note.empty()) {
        out << "On a bound: " << note << '\n';
    }
    const sim::LevelChange c = level_change_of(*output);
    // "Before" is the start and "after" the applied design, so a rise from 80.10 to 81.35 prints
    // as +1.25 dB.
    out << "On axis at the listener distance, 2.83 V: " << fixed(c.band_before, 2) << " dB → "
        << fixed(c.band_after, 2) << " dB averaged over the band ("
        << signed_fixed(c.band_after - c.band_before, 2) << " dB); " << largest_changes(c) << '\n';
    const std::string why = shortfall(*output);
    // The reason in brackets appears only when the search stopped short, as shortfall is empty
    // otherwise.
    out << "Evaluations: " << r.evaluations << " of " << r.budget << " in " << fixed(r.seconds, 2)
        << " s" << (why.empty() ? "" : " (" + why + ")") << '\n';
}

} // namespace cli
