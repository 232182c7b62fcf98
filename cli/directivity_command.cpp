#include "cli/directivity_command.hpp"

#include "cli/json.hpp"
#include "model/error.hpp"
#include "sim/design_file.hpp"
#include "sim/response_set.hpp"

#include <charconv>
#include <cstdio>
#include <memory>
#include <string_view>

namespace cli {

namespace {

double step_value(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        throw model::Error("step", "--step: expects an angle step in degrees, got \"" +
                                       std::string(text) + "\"");
    }
    sim::check_angle_step(value, "--step");
    return value;
}

sim::GridKind grid_value(std::string_view text) {
    if (text == "dense") {
        return sim::GridKind::dense;
    }
    if (text == "press") {
        return sim::GridKind::press;
    }
    throw model::Error("grid", "--grid: expects dense or press, got \"" + std::string(text) + "\"");
}

void write_named(std::ostream& out, const char* name, const model::Vector& values) {
    out << ", \"" << name << "\": ";
    write_numbers(out, values);
}

} // namespace

bool take_directivity_option(DirectivityOptions& options, std::span<char* const> args,
                             std::size_t& i) {
    const std::string_view arg = args[i];
    if (arg == "--directivity") {
        options.table = true;
        return true;
    }
    if (arg == "--set") {
        options.set = true;
        return true;
    }
    for (const std::string_view name :
         {"--step", "--grid", "--radiation", "--listener-height", "--strip", "--curvature"}) {
        std::optional<std::string_view> value;
        if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
            value = arg.substr(name.size() + 1);
        } else if (arg != name) {
            continue;
        } else if (i + 1 == args.size()) {
            throw model::Error(std::string(name.substr(2)), std::string(name) + " needs a value");
        } else {
            value = args[++i];
        }
        if (name == "--step") {
            options.step = step_value(*value);
        } else if (name == "--grid") {
            options.grid = grid_value(*value);
            options.grid_given = true;
        } else {
            for (std::size_t s = 0; s < sim::radiation_setting_count; ++s) {
                if (sim::radiation_setting_infos()[s].key == name.substr(2)) {
                    options.radiation[s] = std::string(*value);
                }
            }
        }
        return true;
    }
    return false;
}

sim::RadiationSettings radiation_settings(const DirectivityOptions& options,
                                          const std::optional<std::string>& design_file) {
    sim::RadiationTexts texts =
        design_file ? sim::load_design_file(*design_file).radiation : sim::RadiationTexts{};
    for (std::size_t i = 0; i < sim::radiation_setting_count; ++i) {
        if (options.radiation[i]) {
            texts.text[i] = *options.radiation[i];
        }
    }
    return sim::radiation_from_texts(texts);
}

DirectivityOutput run_directivity(const DirectivityOptions& options,
                                  const sim::RadiationSettings& settings,
                                  const sim::FieldTexts& texts, const sim::Design& design,
                                  const std::optional<std::string>& frd_folder,
                                  const std::string& name) {
    if (options.set && !frd_folder) {
        throw model::Error("set", "--set: writes the response set into the --frd folder; give "
                                  "--frd FOLDER too");
    }
    if ((options.step || options.grid_given) && !options.set && !options.table) {
        throw model::Error("step", std::string(options.step ? "--step" : "--grid") +
                                       ": applies to --directivity or --set; give one of them");
    }
    constexpr unsigned all_cores = 0;
    if (options.set) {
        (void)sim::write_response_set(*frd_folder, name, texts, design, settings, options.grid,
                                      options.step.value_or(sim::default_set_step), all_cores);
    }
    if (!options.table) {
        return {};
    }
    const auto directivity = std::make_shared<const sim::Directivity>(sim::directivity(
        design, settings, options.grid, options.step.value_or(sim::default_view_step), all_cores));
    return {[directivity](std::ostream& out) { write_directivity_json(out, *directivity); },
            [directivity](std::ostream& out) { write_directivity_table(out, *directivity); }};
}

void write_directivity_table(std::ostream& out, const sim::Directivity& d) {
    out << "Directivity (" << sim::grid_name(d.grid) << " grid, " << d.angles.size()
        << " angles round the circle";
    if (!d.radiation.is_press_model()) {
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
    if (d.elevations.size() > 0) {
        write_named(out, "elevations", d.elevations);
        if (d.status.empty()) {
            out << ", \"level_vertical\": ";
            write_rows(out, d.level_vertical);
        }
    }
    out << '}';
}

} // namespace cli
