#include "cli/drive_command.hpp"

#include "cli/json.hpp"
#include "cli/options.hpp"
#include "model/error.hpp"
#include "platform/files.hpp"
#include "sim/design_file.hpp"

namespace cli {

namespace {

[[noreturn]] void usage_error(const std::string& problem) {
    throw model::Error("drive", problem);
}

void write_complex_vector(std::ostream& out, const Eigen::ArrayXcd& v) {
    out << "{\"re\": ";
    write_numbers(out, model::Vector(v.real()));
    out << ", \"im\": ";
    write_numbers(out, model::Vector(v.imag()));
    out << '}';
}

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
    std::vector<std::string> binding;
    for (const sim::Limit limit : fig.binding) {
        binding.emplace_back(sim::limit_name(limit));
    }
    out << ", \"binding_limit\": ";
    write_strings(out, binding);
    out << '}';
}

} // namespace

std::optional<std::size_t> drive_setting_of_option(std::string_view name) {
    for (std::size_t i = 0; i < sim::drive_setting_count; ++i) {
        if (sim::drive_setting_infos()[i].option == name) {
            return i;
        }
    }
    return std::nullopt;
}

DriveOptions take_drive_options(std::vector<char*>& args) {
    DriveOptions options;
    std::vector<char*> rest;
    std::string first_drive_option;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--drive") {
            options.drive = true;
            continue;
        }
        const std::optional<OptionArg> option = split_option(arg);
        if (!option) {
            rest.push_back(args[i]);
            continue;
        }
        const std::string_view name = option->name;
        std::optional<std::string_view> value = option->value;
        const std::optional<std::size_t> setting = drive_setting_of_option(name);
        if (!setting && name != "zma") {
            rest.push_back(args[i]);
            continue;
        }
        if (!value) {
            if (i + 1 == args.size()) {
                usage_error("--" + std::string(name) + " needs a value");
            }
            value = args[++i];
        }
        if (first_drive_option.empty()) {
            first_drive_option = "--" + std::string(name);
        }
        if (setting) {
            options.settings[*setting] = std::string(*value);
        } else {
            options.zma_file = std::string(*value);
        }
    }
    if (!options.drive && !first_drive_option.empty()) {
        usage_error(first_drive_option + " needs --drive");
    }
    args = rest;
    return options;
}

std::optional<sim::DriveFigures> run_drive(const DriveOptions& options,
                                           const std::optional<std::string>& design_file,
                                           const sim::FieldTexts& texts, const sim::Design& design,
                                           const sim::RadiationSettings& radiation) {
    if (!options.drive) {
        return std::nullopt;
    }
    sim::DriveTexts drive =
        design_file ? sim::load_design_file(*design_file).drive : sim::default_drive_texts();
    for (std::size_t i = 0; i < sim::drive_setting_count; ++i) {
        if (options.settings[i]) {
            drive.text[i] = *options.settings[i];
        }
    }
    sim::DriveFigures figures =
        sim::compute_drive(design, sim::drive_settings_from_texts(drive), radiation, 0);
    if (options.zma_file) {
        platform::write_file(*options.zma_file,
                             sim::zma_text(sim::load_header(texts, drive), figures));
    }
    return figures;
}

std::function<void(std::ostream&)> drive_json(const std::optional<sim::DriveFigures>& figures) {
    if (!figures) {
        return {};
    }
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
