// Any bytes as a saved design: a refusal is one line starting "Design file"; a design that
// loads saves back to the same texts, its field texts go on down the window's road like typed
// texts, and its drive and radiation settings through their own conversions: a refusal names
// the setting, an accepted setting holds the numbers its rules allow.

#include "design_checks.hpp"
#include "sim/design_file.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// A refusal names the setting by its label, and its id is the setting's option.
void check_setting_refusal(const model::Error& error, std::string_view label,
                           std::string_view option) {
    fuzz::check_one_line(error);
    // The prefix is built from the label, so a message that opens with another setting's label, or
    // with this one but no ": expects ", is a finding.
    if (!std::string_view(error.what()).starts_with(std::string(label) + ": expects ") ||
        error.id() != option) {
        fuzz::finding("setting refusal names the wrong setting", error.what());
    }
}

void check_drive(const sim::DriveTexts& texts) {
    sim::DriveSettings s;
    try {
        s = sim::drive_settings_from_texts(texts);
    } catch (const model::Error& error) {
        // The refusal's id picks the setting whose label the message must carry. The id has
        // matched by the time the helper runs, so what it still tests is the one-line form and the
        // wording.
        for (const sim::DriveSettingInfo& info : sim::drive_setting_infos()) {
            if (error.id() == info.option) {
                check_setting_refusal(error, info.label, info.option);
                return;
            }
        }
        // finding() aborts and never returns, so the checks below see only settings that were
        // converted.
        fuzz::finding("drive refusal names no setting", error.what());
    }
    const model::Transformer& t = s.transformer;
    // NaN fails every comparison, so magnetising > 0 needs no isfinite, and infinity passes there.
    // An unset breakdown or wire_diameter is accepted, but insulation above 0 needs a
    // wire_diameter: 0.001 without one breaks the rule, 0 without one does not.
    const bool ok =
        std::isfinite(s.input_voltage) && s.input_voltage > 0 && std::isfinite(s.amp_voltage) &&
        s.amp_voltage > 0 && std::isfinite(s.resistor_rating) && s.resistor_rating > 0 &&
        (!s.breakdown || (std::isfinite(*s.breakdown) && *s.breakdown > 0)) &&
        std::isfinite(t.primary_resistance) && t.primary_resistance >= 0 &&
        std::isfinite(t.leakage) && t.leakage >= 0 && t.magnetising > 0 &&
        std::isfinite(t.winding_capacitance) && t.winding_capacitance >= 0 &&
        (!s.wire_diameter || (std::isfinite(*s.wire_diameter) && *s.wire_diameter > 0)) &&
        std::isfinite(s.insulation) && s.insulation >= 0 &&
        (s.insulation == 0 || s.wire_diameter) && s.insulation_permittivity >= 1 &&
        s.insulation_permittivity <= sim::max_insulation_permittivity;
    if (!ok) {
        fuzz::finding("accepted drive settings break their rules", "");
    }
}

void check_radiation(const sim::RadiationTexts& texts) {
    sim::RadiationSettings s;
    try {
        s = sim::radiation_from_texts(texts);
    } catch (const model::Error& error) {
        for (const sim::RadiationSettingInfo& info : sim::radiation_setting_infos()) {
            if (error.id() == info.key) {
                check_setting_refusal(error, info.label, info.key);
                return;
            }
        }
        fuzz::finding("radiation refusal names no setting", error.what());
    }
    // The height is limited by its size, so -1 is judged like 1. A curvature of plus infinity is
    // accepted and minus infinity is not; any other value must lie within the two limits, which
    // NaN fails.
    const bool ok = std::isfinite(s.listener_height) &&
                    std::abs(s.listener_height) <= sim::max_listener_height &&
                    (std::isinf(s.curvature)
                         ? s.curvature > 0
                         : s.curvature >= sim::min_curvature && s.curvature <= sim::max_curvature);
    if (!ok) {
        fuzz::finding("accepted radiation settings break their rules", "");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Copied with its explicit size, so zero bytes inside the input reach the parser too.
    const std::string json(reinterpret_cast<const char*>(data), size);
    sim::DesignFile file;
    try {
        file = sim::parse_design_file(json, "fuzz.json");
    } catch (const model::Error& error) {
        fuzz::check_one_line(error);
        if (!std::string_view(error.what()).starts_with("Design file")) {
            fuzz::finding("refusal does not name the design file", error.what());
        }
        return 0;
    }
    // Outside any try on purpose of the check: if the parser refuses what design_json wrote, the
    // exception escapes and libFuzzer reports a crash.
    const sim::DesignFile again = sim::parse_design_file(
        sim::design_json(file.texts, file.drive, file.radiation, {}, {}, file.diaphragm),
        "again.json");
    if (again.texts.text != file.texts.text ||
        again.texts.segmentation != file.texts.segmentation || again.drive != file.drive ||
        again.radiation.text != file.radiation.text || again.diaphragm != file.diaphragm) {
        fuzz::finding("a loaded design does not save back to the same texts", "");
    }
    // Each check returns only when its rules hold, as a finding ends the process. The field texts
    // come last and may go as far as a simulation.
    check_drive(file.drive);
    check_radiation(file.radiation);
    fuzz::check_design_path(file.texts);
    return 0;
}
