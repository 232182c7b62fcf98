/*
 * Runs the CTA-2034, room, measurement and fit commands and prepares what they print. A command
 * whose option is absent returns an empty PanelOutput, so its two functions must be tested before
 * they are called. Otherwise the work is done at once, and the returned functions only format the
 * finished result, as JSON or as text, whenever the caller is ready. They hold that result through
 * shared pointers, so it outlives the command and is not duplicated when the functions are copied.
 * The JSON parts start with a comma and therefore continue an object that already has a member.
 * Option values that do not parse or are out of range are thrown as model::Error under the
 * option's name.
 */
#include "cli/panel_commands.hpp"

#include "cli/directivity_command.hpp"
#include "cli/json.hpp"
#include "model/error.hpp"
#include "platform/numtext.hpp"
#include "platform/text.hpp"
#include "sim/cta2034.hpp"
#include "sim/directivity.hpp"
#include "sim/fit.hpp"
#include "sim/measurement.hpp"
#include "sim/room.hpp"
#include "sim/simulation.hpp"

#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

namespace cli {

namespace {

// The design file's room (or the default one) with the options on top.
sim::RoomTexts room_texts(const Arguments& args, sim::RoomTexts texts) {
    // A setting's index is the same in room_setting_infos() and in `text`, so the two must keep
    // one order. `texts` came by value: the caller's copy stays as the file gave it.
    for (std::size_t i = 0; i < sim::room_setting_count; ++i) {
        if (const auto v = args.value(sim::room_setting_infos()[i].key)) {
            texts.text[i] = *v;
        }
    }
    return texts;
}

// Turns n array values into an n×1 matrix, the form handed to write_complex; Eigen treats arrays
// and matrices as different types.
model::ComplexMatrix column(const Eigen::ArrayXcd& v) {
    return v;
}

// Formats in a stream of its own so that std::fixed and the precision do not stick to the output
// stream and change the numbers written after it. fixed(3.14159, 2) gives "3.14".
std::string fixed(double v, int digits) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(digits) << v;
    return out.str();
}

} // namespace

PanelOutput run_cta2034(const Arguments& args, const sim::Design& design,
                        const sim::RadiationSettings& radiation, unsigned threads) {
    if (!args.has("cta2034")) {
        return {};
    }
    const sim::GridKind grid = grid_option(args);
    // Computed now and shared by both functions below; capturing the pointer by value keeps the
    // curves alive after this function returns.
    const auto c =
        std::make_shared<const sim::Cta2034>(sim::cta2034(design, radiation, grid, threads));
    PanelOutput out;
    out.json = [c, grid](std::ostream& o) {
        o << ", \"cta2034\": {\"grid\": ";
        write_string(o, sim::grid_name(grid));
        o << ", \"f\": ";
        write_numbers(o, c->f);
        // The same index picks the name and the curve, so the order of cta2034_curve_names has to
        // match that of sim::curve().
        for (std::size_t i = 0; i < sim::cta2034_curve_names.size(); ++i) {
            o << ", ";
            write_string(o, sim::cta2034_curve_names[i]);
            o << ": ";
            write_numbers(o, sim::curve(*c, i));
        }
        o << '}';
    };
    out.text = [c](std::ostream& o) {
        o << "\nCTA-2034 (dB re 20 µPa at the listener distance for 2.83 V; DIs in dB)\n";
        // The header and the row below are two separate lists: a column added, removed or moved in
        // one needs the same change in the other. Columns are split by single blanks, so a name
        // may not contain one.
        o << "f_hz on_axis listening_window early_reflections sound_power erdi spdi "
             "estimated_in_room di_sphere\n";
        for (Eigen::Index k = 0; k < c->f.size(); ++k) {
            o << platform::general_number_text(c->f(k)) << ' ' << fixed(c->on_axis(k), 2) << ' '
              << fixed(c->listening_window(k), 2) << ' ' << fixed(c->early_reflections(k), 2) << ' '
              << fixed(c->sound_power(k), 2) << ' ' << fixed(c->early_reflections_di(k), 2) << ' '
              << fixed(c->sound_power_di(k), 2) << ' ' << fixed(c->estimated_in_room(k), 2) << ' '
              << fixed(c->di_sphere(k), 2) << '\n';
        }
    };
    return out;
}

PanelOutput run_room(const Arguments& args, const sim::RoomTexts& from_file,
                     const sim::Design& design, const sim::RadiationSettings& radiation,
                     unsigned threads) {
    if (!args.has("room")) {
        return {};
    }
    // The options win over the file setting by setting, so "--room" on the command line can be
    // combined with the other settings of the design file's room.
    const sim::RoomPlacement room = sim::room_from_texts(room_texts(args, from_file), design);
    const sim::GridKind grid = grid_option(args);
    const model::Vector f = sim::grid_frequencies(grid);
    // One strip drive (with the film, its solve) for the seat and every distance; the 2-D
    // model the room refuses, so none is made for it.
    const sim::StripDrive drive =
        radiation.three_d ? sim::strip_drive(design, radiation, f, threads) : sim::StripDrive{};
    const auto response = std::make_shared<const sim::RoomResponse>(
        sim::room_response(design, radiation, room, drive, threads));
    // Stays null without --placement, and the JSON function then leaves out the "placement" key.
    std::shared_ptr<const model::RealMatrix> map;
    model::Vector distances;
    if (const auto placement = args.value("placement")) {
        const std::vector<double> d = platform::text_to_numbers(*placement);
        // Written as !(x > 0) so that a NaN is refused as well as zero and negative distances. The
        // far wall itself is outside: with room.size.y at 5, 4.9 is accepted and 5 is not. One bad
        // distance refuses the whole list.
        if (d.empty() || d.size() > 200 || std::any_of(d.begin(), d.end(), [&](double x) {
                return !(x > 0) || x >= room.size.y;
            })) {
            throw model::Error("placement", "--placement: expects distances from the front wall in "
                                            "metres, FROM:STEP:TO inside the room (at most 200), "
                                            "got " +
                                                platform::quoted_text(*placement));
        }
        // The Map only views `d`, which ends with this block; assigning it to a Vector copies the
        // numbers for the JSON function to keep.
        distances = Eigen::Map<const model::Vector>(d.data(), static_cast<Eigen::Index>(d.size()));
        try {
            // One distance at a time (each on every core), so that --progress can say how far.
            const bool progress = args.has("progress");
            // One row per frequency and one column per distance.
            model::RealMatrix levels(f.size(), distances.size());
            for (Eigen::Index i = 0; i < distances.size(); ++i) {
                // segment(i, 1) passes a vector of one distance, so the map that comes back has
                // its levels in column 0. The drive solved above is reused for each distance.
                levels.col(i) = sim::placement_map(design, radiation, room, distances.segment(i, 1),
                                                   drive, threads)
                                    .col(0);
                if (progress) {
                    // Goes to the error stream, so it does not mix with results on standard
                    // output, and std::endl flushes it so that a reader sees each step as it
                    // finishes.
                    std::cerr << "progress distances=" << i + 1 << '/' << distances.size()
                              << std::endl;
                }
            }
            map = std::make_shared<const model::RealMatrix>(std::move(levels));
        } catch (const model::Error& e) {
            // Errors from the model are rethrown under "placement" with the option's name in
            // front. The range error above is thrown outside this try block, so it does not get
            // the prefix twice.
            throw model::Error("placement", std::string("--placement: ") + e.what());
        }
    }
    PanelOutput out;
    // The pointers, the distances and the grid are captured by value because the function runs
    // after these locals are gone.
    out.json = [response, map, distances, grid](std::ostream& o) {
        o << ", \"room\": {\"grid\": ";
        write_string(o, sim::grid_name(grid));
        o << ", \"f\": ";
        write_numbers(o, response->f);
        o << ", \"direct\": ";
        write_complex(o, column(response->direct));
        o << ", \"total\": ";
        write_complex(o, column(response->total));
        o << ", \"reflections\": [";
        for (std::size_t i = 0; i < response->reflections.size(); ++i) {
            const sim::Reflection& r = response->reflections[i];
            o << (i ? ", " : "") << "{\"surfaces\": ";
            write_string(o, r.surfaces);
            o << ", \"order\": " << r.order << ", \"delay_ms\": ";
            write_number(o, r.delay_ms);
            o << ", \"level_db\": ";
            write_number(o, r.level_db);
            o << ", \"leaves_at_deg\": ";
            write_number(o, r.leaves_at_deg);
            o << '}';
        }
        o << ']';
        // Tests the pointer, not its contents: the key appears exactly when --placement was given.
        if (map) {
            o << ", \"placement\": {\"distances_m\": ";
            write_numbers(o, distances);
            o << ", \"level_db\": ";
            write_rows(o, *map);
            o << '}';
        }
        o << '}';
    };
    out.text = [response](std::ostream& o) {
        o << "\nRoom: " << response->reflections.size()
          << " reflections (delay after the direct sound, level against it over "
          << platform::general_number_text(sim::reflection_band_low) << "–"
          << platform::general_number_text(sim::reflection_band_high)
          << " Hz, angle off the panel's front axis)\n";
        for (const sim::Reflection& r : response->reflections) {
            // The side is chosen from the unrounded angle, while the angle is printed without
            // decimals: 90.3 prints as "90°" with "(rear)", and exactly 90 counts as front.
            o << "  " << r.surfaces << ": " << fixed(r.delay_ms, 2) << " ms, "
              << fixed(r.level_db, 1) << " dB, leaves at " << fixed(r.leaves_at_deg, 0) << "°"
              << (r.leaves_at_deg > 90 ? " (rear)" : " (front)") << '\n';
        }
    };
    return out;
}

// Does not ask whether --room was given: it writes the merged texts in any case. The values go out
// as strings, just as they were typed or stored, without being parsed.
void write_room_settings(std::ostream& out, const Arguments& args,
                         const sim::RoomTexts& from_file) {
    const sim::RoomTexts texts = room_texts(args, from_file);
    out << '{';
    for (std::size_t i = 0; i < sim::room_setting_count; ++i) {
        out << (i ? ", " : "");
        write_string(out, sim::room_setting_infos()[i].key);
        out << ": ";
        write_string(out, texts.text[i]);
    }
    out << '}';
}

PanelOutput run_measured(const Arguments& args) {
    const std::vector<std::string> files = args.values("measured");
    if (files.empty()) {
        return {};
    }
    // The files are read here, so a failure surfaces before anything is printed and the output
    // functions need no file access. `read` keeps the order of `files`; the JSON relies on that to
    // pair a file name with its measurement by index.
    auto read = std::make_shared<std::vector<sim::Measurement>>();
    for (const std::string& file : files) {
        read->push_back(sim::read_measurement(file));
    }
    PanelOutput out;
    out.json = [read, files](std::ostream& o) {
        o << ", \"measured\": [";
        for (std::size_t i = 0; i < read->size(); ++i) {
            const sim::Measurement& m = (*read)[i];
            o << (i ? ", " : "") << "{\"file\": ";
            write_string(o, files[i]);
            o << ", \"name\": ";
            write_string(o, m.name);
            o << ", \"kind\": ";
            write_string(o, sim::measurement_kind_name(m.kind));
            o << ", \"f\": ";
            write_numbers(o, m.f);
            o << ", \"values\": ";
            write_numbers(o, m.value);
            // An empty phase means the measurement has none, and the key is left out rather than
            // written as an empty list. The angle below is optional in the same way.
            if (m.phase.size() > 0) {
                o << ", \"phase\": ";
                write_numbers(o, m.phase);
            }
            if (m.angle) {
                o << ", \"angle\": {\"plane\": ";
                write_string(o, m.angle->plane == sim::MeasurementPlane::vertical ? "vertical"
                                                                                  : "horizontal");
                o << ", \"degrees\": ";
                write_number(o, m.angle->degrees);
                o << '}';
            }
            o << '}';
        }
        o << ']';
    };
    out.text = [read](std::ostream& o) {
        o << '\n';
        for (const sim::Measurement& m : *read) {
            o << "Measured " << platform::quoted_text(m.name) << ": "
              << sim::measurement_kind_name(m.kind) << ", " << m.f.size() << " rows, "
              << platform::frequency_text(m.f(0)) << " to "
              << platform::frequency_text(m.f(m.f.size() - 1))
              << (m.phase.size() > 0 ? ", with phase" : "");
            if (m.angle) {
                o << ", "
                  << (m.angle->plane == sim::MeasurementPlane::vertical ? "vertical "
                                                                        : "horizontal ")
                  << platform::general_number_text(m.angle->degrees) << "°";
            }
            o << '\n';
        }
    };
    return out;
}

PanelOutput run_fit(const Arguments& args, const sim::FieldTexts& texts,
                    const sim::DriveTexts& drive, const sim::RadiationSettings& radiation,
                    const sim::DiaphragmTexts& film, std::ostream& progress, unsigned threads) {
    const std::vector<std::string> files = args.values("fit");
    if (files.empty()) {
        return {};
    }
    // Members not set below, such as the band and the evaluation limit without their options, keep
    // the defaults of FitProblem.
    sim::FitProblem problem;
    problem.texts = texts;
    problem.drive = drive;
    problem.radiation = radiation;
    problem.film = film;
    const auto names = args.value("fit-parameters");
    // The option table makes --fit-parameters need --fit but not the reverse, so the reverse is
    // checked here. The list of names is built by a lambda called on the spot, only when the error
    // is thrown, and depends on whether the film is on.
    if (!names) {
        throw model::Error(
            "fit-parameters", "--fit needs --fit-parameters NAME[:LOW:HIGH],… (one "
                              "of " +
                                  [&] {
                                      std::string all;
                                      for (const auto& n : sim::fit_parameter_names(
                                               texts, radiation.film.has_value())) {
                                          all += (all.empty() ? "" : ", ") + n;
                                      }
                                      return all;
                                  }() +
                                  ")");
    }
    problem.parameters = sim::parse_fit_parameters(*names);
    for (const std::string& file : files) {
        problem.measured.push_back(sim::read_measurement(file));
    }
    if (const auto band = args.value("band")) {
        // "200:5000" gives low {200} and high {5000}. Without a colon, substr(0, npos) hands the
        // whole text to `low`, and the empty `high` makes the test below fail.
        const std::size_t colon = band->find(':');
        const auto low = platform::text_to_numbers(band->substr(0, colon));
        const auto high = colon == std::string::npos
                              ? std::vector<double>{}
                              : platform::text_to_numbers(band->substr(colon + 1));
        // The sizes are tested first, so low[0] and high[0] are read only when they exist. The
        // negated comparisons also refuse NaN, and equal ends such as 500:500 are refused as an
        // empty band.
        if (low.size() != 1 || high.size() != 1 || !(low[0] > 0) || !(low[0] < high[0])) {
            throw model::Error("band", "--band: expects F1:F2 in Hz with 0 < F1 < F2, got " +
                                           platform::quoted_text(*band));
        }
        problem.f_low = low[0];
        problem.f_high = high[0];
    }
    if (const auto n = args.value("max-evaluations")) {
        const auto v = platform::text_to_numbers(*n);
        // 2.5 fails because its floor is 2. NaN passes both range tests but is unequal to its own
        // floor, so it is refused too. The upper limit also keeps the cast to int below in range.
        if (v.size() != 1 || v[0] < 1 || v[0] > 1e6 || v[0] != std::floor(v[0])) {
            throw model::Error("max-evaluations",
                               "--max-evaluations: expects a whole number from 1 "
                               "to 1000000, got " +
                                   platform::quoted_text(*n));
        }
        problem.max_evaluations = static_cast<int>(v[0]);
    }
    const bool show = args.has("progress");
    const int limit = problem.max_evaluations;
    // A steady clock is not moved by changes to the system time. It starts after the files are
    // read, so the seconds cover the fit alone.
    const auto start = std::chrono::steady_clock::now();
    const auto result = std::make_shared<const sim::FitResult>(sim::fit(
        problem,
        [&](int evaluations, double best) {
            if (show) {
                progress << "progress evaluations=" << evaluations << '/' << limit
                         << " best=" << platform::exact_number_text(best) << std::endl;
            }
            return true;
        },
        threads));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    PanelOutput out;
    out.json = [result, seconds](std::ostream& o) {
        o << ", \"fit\": {\"parameters\": {";
        for (std::size_t i = 0; i < result->parameters.size(); ++i) {
            const sim::FittedParameter& p = result->parameters[i];
            o << (i ? ", " : "");
            write_string(o, p.name);
            o << ": {\"start\": ";
            write_number(o, p.start);
            o << ", \"fitted\": ";
            write_number(o, p.fitted);
            o << ", \"low\": ";
            write_number(o, p.low);
            o << ", \"high\": ";
            write_number(o, p.high);
            o << '}';
        }
        o << "}, \"rms_db_before\": ";
        write_number(o, result->rms_db_before);
        o << ", \"rms_db_after\": ";
        write_number(o, result->rms_db_after);
        o << ", \"evaluations\": " << result->evaluations << ", \"points\": " << result->points
          << ", \"collapsed\": " << result->collapsed << ", \"seconds\": ";
        write_number(o, seconds);
        o << ", \"sensitivity\": {";
        // A second object keyed by the same names, in the same order as "parameters".
        for (std::size_t i = 0; i < result->parameters.size(); ++i) {
            o << (i ? ", " : "");
            write_string(o, result->parameters[i].name);
            o << ": ";
            write_number(o, result->parameters[i].sensitivity_db_per_percent);
        }
        // A parameter the data cannot tell from the others has no finite uncertainty: it is
        // listed under "not_pinned" instead of given a number.
        o << "}, \"uncertainty_percent\": {";
        // A flag, not the index, decides on the comma because parameters are skipped: if the first
        // has no finite uncertainty, an index test would start the object with a comma. It is set
        // again before the next list.
        bool first = true;
        for (const sim::FittedParameter& p : result->parameters) {
            if (std::isfinite(p.uncertainty_percent)) {
                o << (first ? "" : ", ");
                first = false;
                write_string(o, p.name);
                o << ": ";
                write_number(o, p.uncertainty_percent);
            }
        }
        o << "}, \"not_pinned\": [";
        first = true;
        for (const sim::FittedParameter& p : result->parameters) {
            // The exact opposite of the test above, so a parameter lands in one of the two lists
            // and never in both. NaN counts as not finite and goes here.
            if (!std::isfinite(p.uncertainty_percent)) {
                o << (first ? "" : ", ");
                first = false;
                write_string(o, p.name);
            }
        }
        o << "]}";
    };
    out.text = [result, seconds](std::ostream& o) {
        o << "\nFit: RMS difference " << fixed(result->rms_db_before, 3) << " dB → "
          << fixed(result->rms_db_after, 3) << " dB over " << result->points << " points, "
          << result->evaluations << " evaluations in " << fixed(seconds, 2) << " s\n";
        // Mentioned only when it happened; the JSON gives the count even when it is zero.
        if (result->collapsed > 0) {
            o << "  The film collapsed under the bias at " << result->collapsed
              << " trial points; they were penalised and the search went on\n";
        }
        for (const sim::FittedParameter& p : result->parameters) {
            o << "  " << p.name << ": " << platform::general_number_text(p.start) << " → "
              << platform::general_number_text(p.fitted) << " (bounds "
              << platform::general_number_text(p.low) << "…"
              << platform::general_number_text(p.high) << "), "
              << fixed(p.sensitivity_db_per_percent, 4) << " dB per 1 %, ";
            // Splits the parameters by the same test as the JSON, so both outputs agree on which
            // ones the data could not pin down.
            if (std::isfinite(p.uncertainty_percent)) {
                o << "± " << platform::general_number_text(p.uncertainty_percent) << " %\n";
            } else {
                o << "not pinned down: the data cannot tell it from the other parameters\n";
            }
        }
    };
    return out;
}

} // namespace cli
