/*
 * Computes the drive figures of a design, writes the amplifier load and film files when asked, and
 * prints the figures as a JSON key or summary lines. Options stay as typed text until run_drive
 * lays them over the design file's texts and parses the result. The film is solved before the
 * figures because compute_drive takes it as an input, and files are written after both, so an
 * error in the computation leaves no file behind. The function from drive_json borrows the
 * figures, which must outlive it.
 */
#include "cli/drive_command.hpp"

#include "cli/json.hpp"
#include "model/error.hpp"
#include "platform/files.hpp"
#include "sim/drive_film_bytes.hpp"

#include <algorithm>

namespace cli {

namespace {

// real() and imag() give Eigen expressions; building a Vector evaluates each into plain numbers
// for write_numbers.
void write_complex_vector(std::ostream& out, const Eigen::ArrayXcd& v) {
    out << "{\"re\": ";
    write_numbers(out, model::Vector(v.real()));
    out << ", \"im\": ";
    write_numbers(out, model::Vector(v.imag()));
    out << '}';
}

// Continues an object that already has a key, hence the leading comma, and closes just its own
// brace. Several keys depend on the run, so a reader must test for them: levels give way to a
// status, and the wire and excursion groups appear when the figures include them.
void write_figures(std::ostream& out, const sim::DriveFigures& fig) {
    out << ", \"drive\": {\"f\": ";
    write_numbers(out, fig.state.f);
    out << ", \"z_primary\": ";
    write_complex_vector(out, fig.z_primary);
    out << ", \"segment_voltage\": ";
    write_complex(out, fig.state.segment_voltage);
    out << ", \"resistor_power_sine\": ";
    write_rows(out, fig.power_sine);
    out << ", \"resistor_power_pink\": ";
    write_numbers(out, fig.power_pink);
    out << ", \"field_peak_kv_mm\": ";
    write_numbers(out, fig.field_peak);
    out << ", \"breakdown_kv_mm\": ";
    write_number(out, fig.breakdown);
    out << ", \"design_margin\": ";
    write_number(out, fig.design_margin);
    out << ", \"allowed_field_kv_mm\": ";
    write_number(out, fig.allowed_field);
    out << ", \"max_input_voltage\": ";
    write_numbers(out, fig.max_input_voltage);
    // A level that is no number is left out, and a status says why.
    if (fig.level_status.empty()) {
        out << ", \"level_on_axis\": ";
        write_numbers(out, fig.level_on_axis);
    } else {
        out << ", \"level_on_axis_status\": ";
        write_string(out, fig.level_status);
    }
    if (fig.max_level_status.empty()) {
        out << ", \"max_level_on_axis\": ";
        write_numbers(out, fig.max_level_on_axis);
    } else {
        out << ", \"max_level_on_axis_status\": ";
        write_string(out, fig.max_level_status);
    }
    out << ", \"radiation\": ";
    write_string(out, fig.radiation);
    // Limits go out by name, in the order of fig.binding, so the JSON does not depend on the
    // enum's numeric values.
    std::vector<std::string> binding;
    for (const sim::Limit limit : fig.binding) {
        binding.emplace_back(sim::limit_name(limit));
    }
    out << ", \"binding_limit\": ";
    write_strings(out, binding);
    if (fig.wire) {
        out << ", \"wire_field_peak_kv_mm\": ";
        write_numbers(out, fig.wire_field_peak);
        out << ", \"wire_breakdown_kv_mm\": ";
        write_number(out, fig.wire_breakdown);
        out << ", \"wire_allowed_field_kv_mm\": ";
        write_number(out, fig.wire_allowed_field);
        out << ", \"wire_enhancement\": ";
        write_number(out, fig.wire_enhancement);
    }
    if (fig.film) {
        out << ", \"excursion_limit_mm\": ";
        // The limit is written even when a status replaces the peaks and voltages. The factor 1e3
        // turns metres into millimetres, here and for the peaks: 0.002 becomes 2.
        write_number(out, fig.excursion_limit * 1e3);
        if (fig.excursion_status.empty()) {
            out << ", \"excursion_peak_mm\": ";
            write_numbers(out, model::Vector(fig.excursion_peak * 1e3));
            out << ", \"excursion_voltage\": ";
            write_numbers(out, fig.excursion_voltage);
        } else {
            out << ", \"excursion_status\": ";
            write_string(out, fig.excursion_status);
        }
    }
    out << '}';
}

} // namespace

DriveOptions drive_options(const Arguments& args) {
    DriveOptions options;
    options.drive = args.has("drive");
    // An option not given leaves its slot empty, which drive_texts reads as "keep the file's
    // text". The two loops rely on the same index order.
    for (std::size_t i = 0; i < sim::drive_setting_count; ++i) {
        options.settings[i] = args.value(sim::drive_setting_infos()[i].option);
    }
    options.zma_file = args.value("zma");
    options.film_file = args.value("drive-film-file");
    options.progress = args.has("progress");
    return options;
}

sim::DriveTexts drive_texts(const DriveOptions& options, const sim::DriveTexts& from_file) {
    sim::DriveTexts drive = from_file;
    for (std::size_t i = 0; i < sim::drive_setting_count; ++i) {
        if (options.settings[i]) {
            drive.text[i] = *options.settings[i];
        }
    }
    return drive;
}

std::optional<sim::DriveFigures> run_drive(const DriveOptions& options,
                                           const sim::DriveTexts& from_file,
                                           const sim::FieldTexts& texts, const sim::Design& design,
                                           const sim::RadiationSettings& radiation,
                                           std::ostream& progress, unsigned threads) {
    if (!options.drive) {
        return std::nullopt;
    }
    // Refused before the settings are parsed or anything is solved, so the user does not wait for
    // a run that has no film to write.
    if (options.film_file && !radiation.film) {
        throw UsageError{"--drive-film-file needs the membrane film (--film membrane or "
                         "--diaphragm)"};
    }
    const sim::DriveTexts drive = drive_texts(options, from_file);
    const sim::DriveSettings settings = sim::drive_settings_from_texts(drive);
    // About twenty lines, so that a window running this as its child can show how far it is.
    sim::FilmProgress report;
    if (options.progress) {
        // The grid is built here just for its length. The max avoids a remainder by zero when it
        // has fewer than 20 points; with 100 points `every` is 5, which gives 20 lines if each
        // count is reported.
        const auto every = std::max<std::size_t>(
            1, static_cast<std::size_t>(sim::grid_frequencies(settings.grid).size()) / 20);
        report = [&progress, every](std::size_t done, std::size_t total) {
            if (done % every == 0 || done == total) {
                progress << "progress frequencies=" << done << '/' << total << std::endl;
            }
        };
    }
    // Without a film in the radiation settings an empty DriveFilm stands in, and no progress lines
    // appear because the report goes to the film solver alone.
    const sim::DriveFilm film = radiation.film
                                    ? sim::drive_film(design, settings, radiation, threads, report)
                                    : sim::DriveFilm{};
    sim::DriveFigures figures = sim::compute_drive(design, settings, radiation, film, threads);
    // Writes the same film the figures were computed from, so a window reading the file sees data
    // that agrees with them.
    if (options.film_file) {
        platform::write_file(*options.film_file, sim::drive_film_bytes(film));
    }
    if (options.zma_file) {
        // The header gets the merged texts, not from_file, so it records the settings this load
        // was computed with.
        platform::write_file(*options.zma_file,
                             sim::zma_text(sim::load_header(texts, drive), figures));
    }
    return figures;
}

std::function<void(std::ostream&)> drive_json(const std::optional<sim::DriveFigures>& figures) {
    if (!figures) {
        // An empty std::function throws when called, so the caller must test it first.
        return {};
    }
    // Refers to the figures inside the optional, which must not be reset or destroyed before the
    // output is written.
    return [&fig = *figures](std::ostream& out) { write_figures(out, fig); };
}

void print_drive(std::ostream& out, const std::optional<sim::DriveFigures>& figures) {
    if (!figures) {
        return;
    }
    out << '\n';
    for (const std::string& line : sim::drive_summary(*figures)) {
        out << line << '\n';
    }
}

} // namespace cli
