/*
 * Computes a design's levels round the circle for the command line and delivers them as a response
 * set on disk, a text table, a JSON key or a byte file. directivity_options parses the step and
 * grid but leaves the radiation settings as text, which radiation_texts lays over the design
 * file's. run_directivity then computes once for the set and once more for the table, since the
 * two differ in default step and in whether power is needed. Both writers replace the figures by a
 * status text when the result carries one.
 */
#include "cli/directivity_command.hpp"

#include "cli/json.hpp"
#include "model/error.hpp"
#include "model/parallel.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "sim/directivity_bytes.hpp"
#include "sim/export.hpp"
#include "sim/response_set.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string_view>
#include <thread>

namespace cli {

namespace {

// Accepts the text if the number fills it completely: "5deg" stops at the d and is refused, as are
// an empty text and "+5", which from_chars does not read. The range is left to check_angle_step.
double step_value(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        throw model::Error("step", "--step: expects an angle step in degrees, got " +
                                       platform::quoted_text(text));
    }
    sim::check_angle_step(value, "--step");
    return value;
}

void write_named(std::ostream& out, const char* name, const model::Vector& values) {
    out << ", \"" << name << "\": ";
    write_numbers(out, values);
}

sim::GridKind grid_value(std::string_view text) {
    if (text == "dense") {
        return sim::GridKind::dense;
    }
    if (text == "press") {
        return sim::GridKind::press;
    }
    throw model::Error("grid",
                       "--grid: expects dense or press, got " + platform::quoted_text(text));
}

// The circle on every core; with --directivity-progress in about 20 steps, each reported on
// stderr, so that a window running this as its child can show how far it is.
// A response set needs no power (`with_power` false), the table does.
sim::Directivity compute(const DirectivityOptions& options, const sim::RadiationSettings& settings,
                         const sim::Design& design, double step, unsigned threads,
                         bool with_power) {
    sim::DirectivityJob job(design, settings, options.grid.value_or(sim::GridKind::dense), step,
                            with_power, threads);
    const std::size_t cores = model::thread_count(threads);
    // Each slice waits for its slowest core: a few slices of several positions per core cost
    // about 10 % over one slice where twenty short ones cost 50 % (3-D map, 15 cores).
    const std::size_t slice =
        options.progress ? std::max(4 * cores, job.total() / 5 + 1) : job.total();
    while (!job.finished()) {
        job.advance(slice, threads);
        if (options.progress) {
            std::cerr << "progress positions=" << job.done() << '/' << job.total() << std::endl;
        }
    }
    return job.result();
}

} // namespace

sim::GridKind grid_option(const Arguments& args) {
    const std::optional<std::string> text = args.value("grid");
    return text ? grid_value(*text) : sim::GridKind::dense;
}

DirectivityOptions directivity_options(const Arguments& args) {
    DirectivityOptions options;
    options.table = args.has("directivity");
    options.set = args.has("set");
    if (const auto step = args.value("step")) {
        options.step = step_value(*step);
    }
    if (const auto grid = args.value("grid")) {
        // Stays empty when --grid is absent; compute then falls back to dense.
        options.grid = grid_value(*grid);
    }
    options.progress = args.has("directivity-progress");
    options.file = args.value("directivity-file");
    if (const auto naming = args.value("set-naming")) {
        options.naming = sim::set_naming_from_text(*naming);
    }
    // Here the setting's key serves as the option name. Slot s must match the index
    // radiation_texts uses for its texts.
    for (std::size_t s = 0; s < sim::radiation_setting_count; ++s) {
        options.radiation[s] = args.value(sim::radiation_setting_infos()[s].key);
    }
    return options;
}

sim::RadiationTexts radiation_texts(const DirectivityOptions& options,
                                    const sim::RadiationTexts& from_file) {
    sim::RadiationTexts texts = from_file;
    for (std::size_t i = 0; i < sim::radiation_setting_count; ++i) {
        if (options.radiation[i]) {
            texts.text[i] = *options.radiation[i];
        }
    }
    return texts;
}

DirectivityOutput run_directivity(const DirectivityOptions& options,
                                  const sim::RadiationSettings& settings,
                                  const sim::FieldTexts& texts, const sim::Design& design,
                                  const std::optional<std::string>& frd_folder,
                                  const std::string& name, unsigned threads) {
    // The name is checked first, so a bad one is refused before the long sums. frd_folder is
    // dereferenced here, so the caller must supply it whenever --set is given.
    if (options.set) {
        sim::check_design_name(name);
        // The compute call is an argument, so the sums have finished and the whole set is built
        // before write_files starts.
        platform::write_files(sim::response_set_files(
            *frd_folder, name, texts, design,
            compute(options, settings, design, options.step.value_or(sim::default_set_step),
                    threads, false),
            options.naming));
    }
    if (!options.table) {
        return {};
    }
    // Shared ownership lets both output functions below outlive this call and use one result
    // without copying it.
    const auto directivity = std::make_shared<const sim::Directivity>(compute(
        options, settings, design, options.step.value_or(sim::default_view_step), threads, true));
    // Reached with --directivity alone: without the table the function has already returned and no
    // byte file is written.
    if (options.file) {
        platform::write_file(*options.file, sim::directivity_bytes(*directivity));
    }
    return {[directivity](std::ostream& out) { write_directivity_json(out, *directivity); },
            [directivity](std::ostream& out) { write_directivity_table(out, *directivity); }};
}

void write_directivity_table(std::ostream& out, const sim::Directivity& d) {
    out << "Directivity (" << sim::grid_name(d.grid) << " grid, " << d.angles.size()
        << " angles round the circle";
    // The plain press model without a film goes unmentioned; other radiation settings are spelled
    // out, so that tables from different models can be told apart.
    if (!d.radiation.is_press_model() || d.radiation.film) {
        out << "; " << sim::radiation_summary(d.radiation);
    }
    out << ")\n";
    if (!d.status.empty()) {
        out << d.status << '\n';
        return;
    }
    // Power and DI are the horizontal circle's, not the sphere's.
    out << "      f (Hz)  on axis (dB)  window (dB)  horizontal power (dB)  horizontal DI (dB)  "
           "-3 dB (deg)  -6 dB (deg)\n";
    for (Eigen::Index k = 0; k < d.f.size(); ++k) {
        // The columns take 96 characters, the gaps 12 and the newline 1, so a normal row is 109
        // long. A figure wider than its column stretches the row, and snprintf cuts it at the
        // buffer's end.
        char line[192];
        std::snprintf(line, sizeof line, "%12.2f  %12.2f  %11.2f  %21.2f  %18.2f  %11.1f  %11.1f\n",
                      d.f(k), d.on_axis(k), d.listening_window(k), d.power(k), d.di(k),
                      d.beamwidth_3db(k), d.beamwidth_6db(k));
        out << line;
    }
}

void write_directivity_json(std::ostream& out, const sim::Directivity& d) {
    out << ", \"directivity\": {\"grid\": ";
    write_string(out, sim::grid_name(d.grid));
    write_named(out, "f", d.f);
    write_named(out, "angles", d.angles);
    // f and the angles have been written by now, so a reader finds the axes even when a status
    // replaces the levels.
    if (!d.status.empty()) {
        // Silence: no level is a number; the reason stands in their place.
        out << ", \"status\": ";
        write_string(out, d.status);
    } else {
        out << ", \"level\": ";
        write_rows(out, d.level);
        write_named(out, "on_axis", d.on_axis);
        write_named(out, "listening_window", d.listening_window);
        write_named(out, "power", d.power);
        write_named(out, "di", d.di);
        write_named(out, "beamwidth_3db", d.beamwidth_3db);
        write_named(out, "beamwidth_6db", d.beamwidth_6db);
    }
    // The vertical keys appear when the result has elevations. As with the horizontal circle, the
    // axis is written even under a status and the figures are left out.
    if (d.elevations.size() > 0) {
        write_named(out, "elevations", d.elevations);
        if (d.status.empty()) {
            out << ", \"level_vertical\": ";
            write_rows(out, d.level_vertical);
            write_named(out, "power_vertical", d.power_vertical);
            write_named(out, "di_vertical", d.di_vertical);
            write_named(out, "beamwidth_3db_vertical", d.beamwidth_3db_vertical);
            write_named(out, "beamwidth_6db_vertical", d.beamwidth_6db_vertical);
        }
    }
    out << '}';
}

} // namespace cli
