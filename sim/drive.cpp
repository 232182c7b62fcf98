/*
 * Computes the load a panel puts on its amplifier, the power in its resistors, its peak fields,
 * the highest input voltage at each frequency and the on-axis level, and writes them as summary
 * lines, an impedance table and CSV. Typed texts are checked and turned into settings, which with
 * the design give the electrical network's state at one input voltage. The limits are scaled from
 * that state. A moving film is computed beforehand and handed in. Figures that cannot be given
 * carry a status text, which the writers show instead of a number.
 */
#include "sim/drive.hpp"

#include "model/constants.hpp"
#include "model/error.hpp"
#include "model/model.hpp"
#include "model/stator_field.hpp"
#include "platform/csv.hpp"
#include "platform/numtext.hpp"
#include "platform/text.hpp"
#include "sim/diaphragm.hpp"
#include "sim/export.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace sim {

namespace {

using model::pi;
// 1 kV/mm is 1e6 V/m. Voltages are in volts and distances in metres here, so a field is divided by
// this to be shown, and a limit is multiplied by it before it is compared with a voltage.
constexpr double volts_per_m_per_kv_mm = 1e6;
// Largest wire radius plus coating, as a share of the spacing, the wire field is computed for.
constexpr double max_wire_reach = 0.8;

// Rows are looked up by the numeric value of the DriveSetting, so their order has to follow that
// enum; a row moved alone would give settings another one's label and default. The columns are the
// option, the label, the default text and what a blank stands for. The three rows with an empty
// default are the ones with a text in the last column.
constexpr std::array<DriveSettingInfo, drive_setting_count> setting_table{{
    {"input-voltage", "Input voltage (V rms)", "2.83", ""},
    {"breakdown", "Breakdown field (kV/mm)", "", "the breakdown law for air"},
    {"amp-voltage", "Amplifier rated voltage (V rms)", "28.3", ""},
    {"resistor-rating", "Resistor rating (W)", "10", ""},
    {"primary-resistance", "Primary winding resistance (Ω)", "0", ""},
    {"leakage", "Leakage inductance, primary (H)", "0", ""},
    {"magnetising", "Magnetising inductance (H)", "", "∞ (ideal)"},
    {"winding-capacitance", "Secondary winding capacitance (F)", "0", ""},
    {"design-margin", "Design margin (share of breakdown)", "0.9", ""},
    {"wire-diameter", "Stator wire diameter (mm)", "", "none (the uniform gap alone)"},
    {"insulation", "Wire insulation thickness (µm)", "0", ""},
    {"insulation-permittivity", "Insulation relative permittivity", "4", ""},
    {"drive-grid", "Frequency grid", "dense", ""},
}};

// Three significant digits, for the summary.
std::string short_number(double value) {
    char buffer[32];
    // 12.345 becomes 12.3 and 1234 becomes 1.23e+03. The buffer has room for the longest text this
    // format gives, sign and exponent included.
    std::snprintf(buffer, sizeof buffer, "%.3g", value);
    return buffer;
}

// For the cells of the written files, where the rounding of short_number would lose digits.
std::string exact(double value) {
    return platform::exact_number_text(value);
}

std::string hertz(double hz) {
    return platform::frequency_text(hz);
}

// From 999.5 up the value is divided by 1000 and labelled kΩ, so 4700 is handed on as 4.7.
std::string ohms(double r) {
    return r >= 999.5 ? platform::general_number_text(r / 1000) + " kΩ"
                      : platform::general_number_text(r) + " Ω";
}

// Quotes the text as typed, while refuse below reports a number already worked out. Both put the
// option into the error and the label into its message, and neither returns, so callers need no
// branch after them.
[[noreturn]] void reject(const DriveTexts& texts, DriveSetting setting,
                         const std::string& expects) {
    const DriveSettingInfo& info = drive_setting_info(setting);
    throw model::Error(std::string(info.option), std::string(info.label) + ": expects " + expects +
                                                     ", got " +
                                                     platform::quoted_text(texts[setting]));
}

// An empty text is blank as well, since the search then finds no character at all.
bool blank(std::string_view text) {
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

// The unit of a setting that takes an SI prefix, or none.
std::string_view prefixed_unit(DriveSetting setting) {
    switch (setting) {
    case DriveSetting::input_voltage:
    case DriveSetting::amp_voltage:
        return "V";
    case DriveSetting::primary_resistance:
        return "Ω";
    case DriveSetting::leakage:
    case DriveSetting::magnetising:
        return "H";
    case DriveSetting::winding_capacitance:
        return "F";
    // An empty unit makes prefixed_number take a plain number only. Lengths, ratings and shares
    // end up here, as their label already fixes the unit.
    default:
        return {};
    }
}

std::string_view trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A number, then optionally an SI prefix and the unit ("20u", "200 pF", "4.7kΩ", "5m").
std::optional<double> prefixed_number(std::string_view text, std::string_view unit) {
    // The unit is cut off first, then the prefix, and what is left has to be exactly one number.
    // 4.7kΩ loses its Ω, the k sets the scale to 1000, and 4.7 gives 4700. The unit is optional,
    // so 4.7k gives the same.
    std::string_view t = trim(text);
    if (unit.empty()) {
        const std::vector<double> plain = platform::text_to_numbers(t);
        return plain.size() == 1 ? std::optional<double>(plain[0]) : std::nullopt;
    }
    if (t.ends_with(unit)) {
        t.remove_suffix(unit.size());
    } else if (unit == "Ω" && t.ends_with("ohm")) {
        t.remove_suffix(3);
    }
    // Trimmed a second time because a space before the unit, as in "5 k Ω", would otherwise stay
    // at the end and hide the prefix from ends_with.
    t = trim(t);
    static constexpr std::array<std::pair<std::string_view, double>, 9> prefixes{{
        {"p", 1e-12},
        {"n", 1e-9},
        {"u", 1e-6},
        {"µ", 1e-6}, // micro sign
        {"μ", 1e-6}, // Greek mu
        {"m", 1e-3},
        {"k", 1e3},
        {"M", 1e6},
        {"G", 1e9},
    }};
    double scale = 1;
    for (const auto& [prefix, factor] : prefixes) {
        // A prefix needs something in front of it, so a lone "m" is left as it is. The search
        // stops at the first match, so only one prefix is taken. Case matters: 5m is 0.005 and 5M
        // is 5000000.
        if (t.size() > prefix.size() && t.ends_with(prefix)) {
            t.remove_suffix(prefix.size());
            scale = factor;
            break;
        }
    }
    const std::vector<double> values = platform::text_to_numbers(t);
    // The product is tested and not just the number, since a finite number can overflow with its
    // prefix: 1e306 with k would be 1e309, beyond a double.
    if (values.size() != 1 || !std::isfinite(values[0] * scale)) {
        return std::nullopt;
    }
    return values[0] * scale;
}

std::string prefix_hint(DriveSetting setting) {
    const std::string_view unit = prefixed_unit(setting);
    return unit.empty() ? ""
                        : " (an SI prefix p, n, u, m, k, M or G may follow, and the unit: 5m or "
                          "5m" +
                              std::string(unit) + " is 0.005)";
}

// One number; `positive` or else at least 0.
double number_setting(const DriveTexts& texts, DriveSetting setting, bool positive) {
    const std::optional<double> value = prefixed_number(texts[setting], prefixed_unit(setting));
    // NaN fails both comparisons, so it is refused just like a text that is not one number.
    const bool ok = value && (positive ? *value > 0 : *value >= 0);
    if (!ok) {
        reject(texts, setting,
               (positive ? "one number greater than 0" : "one number, 0 or more") +
                   prefix_hint(setting));
    }
    return *value;
}

// One positive number, or a blank text for what the setting then stands for.
std::optional<double> optional_setting(const DriveTexts& texts, DriveSetting setting,
                                       std::initializer_list<std::string_view> also_blank) {
    // The words in also_blank have to match the whole text exactly, spaces and case included,
    // which is why "paschen" is listed in two spellings. An empty result is no error: the caller
    // then puts in its own meaning, such as infinity for the magnetising inductance.
    const std::string& text = texts[setting];
    if (blank(text) || std::find(also_blank.begin(), also_blank.end(), text) != also_blank.end()) {
        return std::nullopt;
    }
    const std::optional<double> value = prefixed_number(text, prefixed_unit(setting));
    if (!value || !(*value > 0)) {
        reject(texts, setting,
               "one number greater than 0" + prefix_hint(setting) + ", or nothing for " +
                   std::string(drive_setting_info(setting).blank_means));
    }
    return *value;
}

// A setting refused for what the design makes of it, `got` the value as typed.
[[noreturn]] void refuse(DriveSetting setting, const std::string& expects, double got) {
    const DriveSettingInfo& info = drive_setting_info(setting);
    throw model::Error(std::string(info.option), std::string(info.label) + ": expects " + expects +
                                                     ", got " + platform::general_number_text(got));
}

std::string mm_text(double m) {
    return platform::general_number_text(m * 1e3) + " mm";
}

// V/m at the wires' surface (in the air outside any coating) per volt between wire and film,
// once the wires are checked against the design's pitch and spacing.
double wire_field_per_volt(const Design& design, const DriveSettings& settings) {
    // The caller has to make sure that a wire diameter is set. Here a is the bare radius and b the
    // radius with the coating, both in metres; the messages convert back to the mm and µm that
    // were typed.
    const double diameter = *settings.wire_diameter;
    const double a = diameter / 2;
    const double b = a + settings.insulation;
    const double um = settings.insulation * 1e6;
    // This and the two tests below are written as negations, so that a NaN is refused too.
    if (!(diameter < design.dx)) {
        refuse(DriveSetting::wire_diameter, "less than the wire pitch (" + mm_text(design.dx) + ")",
               diameter * 1e3);
    }
    // Neighbouring wires lie one pitch apart from centre to centre, so their coatings would touch
    // at 2 * b = dx. A wire of 1 mm with 100 µm of coating needs a pitch above 1.2 mm.
    if (!(2 * b < design.dx)) {
        refuse(DriveSetting::insulation,
               "coated wires narrower than the pitch (the diameter plus twice the coating below " +
                   mm_text(design.dx) + ")",
               um);
    }
    // The film lies d from the wires' centres; the line charges that stand for a wire need room
    // between it and its image.
    if (!(b <= max_wire_reach * design.d)) {
        // With a spacing of 1 mm, b may reach 0.8 mm. The coating is named whenever there is one,
        // even if the bare wire alone is too thick, and the value shown follows the same choice.
        refuse(settings.insulation > 0 ? DriveSetting::insulation : DriveSetting::wire_diameter,
               "the wire's radius plus its coating at most " +
                   platform::general_number_text(max_wire_reach) + " of the spacing (" +
                   mm_text(max_wire_reach * design.d) + ")",
               settings.insulation > 0 ? um : diameter * 1e3);
    }
    // Asked for 1 V, so that the caller can multiply the result by a voltage or divide a field
    // limit by it.
    return model::coated_wire_surface_field(1, a, settings.insulation,
                                            settings.insulation_permittivity, design.dx, design.d);
}

// The drive's strip pressures as the film model takes them: rows for with_step_below(f), at
// the input of model::drive_voltage.
StripDrive film_drive(const Design& design, const model::Transformer& transformer,
                      const model::Vector& f) {
    // The angular frequencies and the pressures both come from f_ext, so their rows match; drive.f
    // stays the grid the results are wanted on. The voltage is a fixed reference and not the
    // user's input, so one film result serves any input voltage once compute_drive has rescaled
    // it.
    const model::Vector f_ext = with_step_below(f);
    const model::DriveState state =
        model::drive_state(f_ext, design.d, design.h, design.dx, design.Nx, design.R,
                           design.segtype == parallel, transformer, model::drive_voltage);
    StripDrive drive;
    drive.f = f;
    drive.w_ext = f_ext * 2 * pi;
    drive.p = model::strip_pressures_of(state.segment_voltage, design.Nx, design.d, design.Vstatic);
    return drive;
}

// The drive's transformer with the design's ratio; the drive figures need one.
model::Transformer drive_transformer(const Design& design, const DriveSettings& settings) {
    // The ratio belongs to the design, so the error names the design's field and not a drive
    // setting. drive_film and the full compute_drive both call this before any other work.
    if (design.Ntrafo == 0) {
        throw model::Error(std::string(field_info(Field::trafo).tag),
                           std::string(field_info(Field::trafo).label) +
                               ": the drive figures need a ratio other than 0, got 0");
    }
    // The settings supply the losses and stray elements. The ratio is overwritten with the
    // design's, whatever the settings held.
    model::Transformer transformer = settings.transformer;
    transformer.ratio = design.Ntrafo;
    return transformer;
}

// Grid of the pink-noise integral: log-spaced over the band at the dense grid's density.
model::Vector pink_frequencies() {
    // The number of steps is rounded, and one point more than the steps puts a point on both ends
    // of the band. At 48 points per octave from 20 Hz to 20 kHz this is 9.97 octaves, 478 steps
    // and 479 points.
    const auto steps = static_cast<Eigen::Index>(
        std::round(default_points_per_octave * std::log2(pink_high / pink_low)));
    const model::Vector exponents =
        model::Vector::LinSpaced(steps + 1, std::log10(pink_low), std::log10(pink_high));
    return exponents.unaryExpr([](double e) { return std::pow(10.0, e); });
}

// W per segment resistor for a sine of the state's input voltage.
model::RealMatrix resistor_power(const model::DriveState& s) {
    // |I|² · R with rows as frequencies and columns as segments, so each column is multiplied by
    // its own segment's resistor.
    model::RealMatrix P = s.resistor_current.abs2();
    for (Eigen::Index n = 0; n < P.cols(); ++n) {
        P.col(n) *= s.resistance(n);
    }
    return P;
}

// Pink noise of `v_rms` over the band puts v_rms²/ln(fh/fl) per unit of ln f into the input, so
// each resistor takes v_rms²/ln(fh/fl) · ∫ P₁(f) d(ln f), P₁ its power per V² of sine.
model::Vector pink_power(const Design& design, const model::Transformer& transformer,
                         double v_rms) {
    // A grid of its own keeps the pink-noise power the same whichever frequency grid is chosen for
    // the output.
    const model::Vector f = pink_frequencies();
    // The input is 1 V, which makes the powers below watts per V²; the real voltage comes in
    // squared at the return.
    const model::DriveState s =
        model::drive_state(f, design.d, design.h, design.dx, design.Nx, design.R,
                           design.segtype == parallel, transformer, 1.0);
    const model::RealMatrix P1 = resistor_power(s);
    const double step = std::log(f(1) / f(0));
    const Eigen::Index last = f.size() - 1;
    // The trapezoidal rule on equal steps of ln f: the sum of all rows less half of the first and
    // the last, times the step. It relies on pink_frequencies being log-spaced, since one step,
    // taken from the first two points, is used for the whole band.
    model::Vector integral = (P1.colwise().sum() - (P1.row(0) + P1.row(last)) / 2).transpose();
    integral *= step;
    // As a check, a resistor that takes the same P₁ at every frequency has an integral of P₁ ·
    // ln(fh/fl), so the logarithm cancels and pink noise heats it exactly as a sine of the same
    // rms voltage does.
    return v_rms * v_rms / std::log(pink_high / pink_low) * integral;
}

} // namespace

const std::array<DriveSettingInfo, drive_setting_count>& drive_setting_infos() {
    return setting_table;
}

const DriveSettingInfo& drive_setting_info(DriveSetting setting) {
    return setting_table[static_cast<std::size_t>(setting)];
}

// The defaults are texts and go through the same checks as typed ones, so a default changed in the
// table has to pass drive_settings_from_texts.
DriveTexts default_drive_texts() {
    DriveTexts texts;
    for (std::size_t i = 0; i < drive_setting_count; ++i) {
        texts.text[i] = std::string(setting_table[i].default_text);
    }
    return texts;
}

// Settings are read one after another and the first bad one throws, so whatever is returned has
// passed all the checks here. Upper bounds on lengths are tested in the typed unit and the value
// is converted to metres afterwards: a wire of 0.5 mm becomes 5e-4.
DriveSettings drive_settings_from_texts(const DriveTexts& texts) {
    DriveSettings s;
    s.input_voltage = number_setting(texts, DriveSetting::input_voltage, true);
    // compute_drive divides by this voltage and by its square, so it has to stay well away from
    // zero.
    if (s.input_voltage < input_voltage_floor || s.input_voltage > input_voltage_limit) {
        reject(texts, DriveSetting::input_voltage, "one number greater than 0, from 1e-6 to 1e6");
    }
    s.breakdown = optional_setting(texts, DriveSetting::breakdown, {"paschen", "Paschen"});
    s.amp_voltage = number_setting(texts, DriveSetting::amp_voltage, true);
    s.resistor_rating = number_setting(texts, DriveSetting::resistor_rating, true);
    s.transformer.primary_resistance =
        number_setting(texts, DriveSetting::primary_resistance, false);
    s.transformer.leakage = number_setting(texts, DriveSetting::leakage, false);
    // No magnetising inductance typed means an ideal transformer core, expressed as an infinite
    // inductance.
    s.transformer.magnetising = optional_setting(texts, DriveSetting::magnetising, {"inf", "∞"})
                                    .value_or(std::numeric_limits<double>::infinity());
    s.transformer.winding_capacitance =
        number_setting(texts, DriveSetting::winding_capacitance, false);
    s.design_margin = number_setting(texts, DriveSetting::design_margin, true);
    if (s.design_margin > 1) {
        reject(texts, DriveSetting::design_margin,
               "one number greater than 0 and at most 1 (0.9: the peak field stays within 90 % "
               "of the breakdown field)");
    }
    s.wire_diameter = optional_setting(texts, DriveSetting::wire_diameter, {"none"});
    if (s.wire_diameter) {
        if (*s.wire_diameter > max_wire_diameter_mm) {
            reject(texts, DriveSetting::wire_diameter,
                   "one number greater than 0 and at most " +
                       platform::general_number_text(max_wire_diameter_mm) +
                       ", or nothing for the uniform gap alone");
        }
        *s.wire_diameter *= 1e-3;
    }
    s.insulation = number_setting(texts, DriveSetting::insulation, false);
    if (s.insulation > max_insulation_um) {
        reject(texts, DriveSetting::insulation,
               "one number from 0 to " + platform::general_number_text(max_insulation_um));
    }
    // Depends on the wire diameter having been read above, so the two settings cannot change
    // places.
    if (s.insulation > 0 && !s.wire_diameter) {
        reject(texts, DriveSetting::insulation,
               "0 while no stator wire diameter is typed (a coating needs a wire)");
    }
    s.insulation *= 1e-6;
    s.insulation_permittivity = number_setting(texts, DriveSetting::insulation_permittivity, true);
    if (s.insulation_permittivity < 1 || s.insulation_permittivity > max_insulation_permittivity) {
        reject(texts, DriveSetting::insulation_permittivity,
               "one number from 1 (air) to " +
                   platform::general_number_text(max_insulation_permittivity) +
                   " (PVC about 4, polyethylene 2.3)");
    }
    const std::string& grid = texts[DriveSetting::grid];
    // Compared exactly, so a text with a space or a capital letter is refused and a blank does not
    // fall back to the default.
    if (grid != "dense" && grid != "press") {
        reject(texts, DriveSetting::grid,
               "\"dense\" (48 points per octave) or \"press\" (the press's 101 points)");
    }
    s.grid = grid == "press" ? GridKind::press : GridKind::dense;
    return s;
}

// The names go into the CSV cells as well as into the sentence limited_by builds, so a changed
// word shows in both.
std::string_view limit_name(Limit limit) {
    switch (limit) {
    case Limit::field:
        return "field";
    case Limit::amplifier:
        return "amplifier";
    case Limit::resistor:
        return "resistor";
    case Limit::wire_field:
        return "wire field";
    case Limit::excursion:
        return "excursion";
    }
    // Reached only with a value outside the enum. Leaving out a default case lets a compiler warn
    // when a new Limit has no name.
    return "";
}

// "Excursion" goes without an article: "limited by excursion", but "limited by the amplifier".
std::string limited_by(Limit limit) {
    return std::string(limit == Limit::excursion ? "limited by " : "limited by the ") +
           std::string(limit_name(limit));
}

DriveFigures compute_drive(const Design& design, const DriveSettings& settings, unsigned threads) {
    return compute_drive(design, settings, RadiationSettings{}, threads);
}

DriveFigures compute_drive(const Design& design, const DriveSettings& settings,
                           const RadiationSettings& radiation, unsigned threads) {
    // The film is computed here from the same design and settings it is then used with. A caller
    // that already holds a matching DriveFilm can go straight to the overload that takes one.
    return compute_drive(
        design, settings, radiation,
        radiation.film ? drive_film(design, settings, radiation, threads) : DriveFilm{}, threads);
}

// An empty status in the result means that the film's arrays are filled; any other text says why
// they are not. The frequencies are filled in either case.
DriveFilm drive_film(const Design& design, const DriveSettings& settings,
                     const RadiationSettings& radiation, unsigned threads,
                     const FilmProgress& progress) {
    const model::Transformer transformer = drive_transformer(design, settings);
    DriveFilm out;
    out.f = grid_frequencies(settings.grid);
    if (!radiation.film) {
        out.status = "the film is ideal";
        return out;
    }
    if (design.Vstatic == 0) {
        out.status = "the film does not move: the bias is 0";
        return out;
    }
    // Only a model::Error becomes a status. The transformer is prepared before the try, so a ratio
    // of 0 still reaches the caller as an error and is not taken for an unstable film.
    try {
        DiaphragmResult film =
            run_diaphragm(design, *radiation.film, radiation,
                          film_drive(design, transformer, out.f), {}, threads, progress);
        out.air_load = std::move(film.air_load);
        out.max_excursion = std::move(film.max_excursion);
        out.excursion_voltage = std::move(film.excursion_voltage);
    } catch (const model::Error& e) {
        // An unstable film is an answer, not an input error: the rest still shows.
        out.status = e.what();
    }
    return out;
}

// Works from the network's state to powers and fields, then to the highest input voltage, and last
// to the level, which needs that voltage. The film has to match the design and the frequency grid,
// but not the input voltage, since its figures are for model::drive_voltage and are scaled here.
DriveFigures compute_drive(const Design& design, const DriveSettings& settings,
                           const RadiationSettings& radiation, const DriveFilm& film,
                           unsigned threads) {
    const model::Transformer transformer = drive_transformer(design, settings);
    const double v_in = settings.input_voltage;

    DriveFigures out;
    out.input_voltage = v_in;
    out.distance = design.r;
    out.state =
        model::drive_state(grid_frequencies(settings.grid), design.d, design.h, design.dx,
                           design.Nx, design.R, design.segtype == parallel, transformer, v_in);
    // Refers to the state inside out, so out.state must not be replaced while s is in use.
    const model::DriveState& s = out.state;
    // Checked before anything is derived: a NaN voltage would fail the "> 0" tests further down
    // and so come out as an infinite limit instead of an error.
    if (!s.z_primary.isFinite().all() || !s.segment_voltage.isFinite().all()) {
        throw model::Error("drive", "Drive figures: the network's state is not finite (is a "
                                    "transformer resonance exactly on a grid frequency?)");
    }
    const Eigen::Index nf = s.f.size();
    out.z_primary = s.z_primary;
    out.power_sine = resistor_power(s);
    out.power_pink = pink_power(design, transformer, v_in);

    // Each stator carries half the segment's voltage against the diaphragm, on top of the bias.
    const double bias = std::abs(design.Vstatic);
    // The segment voltages are rms, hence the √2 for the peak. With a bias of 2000 V, 1000 V rms
    // on the segment and a spacing of 1 mm, this is (2000 + 707) V over 0.001 m, or about 2.71
    // kV/mm.
    out.field =
        (bias + std::sqrt(2.0) * s.segment_voltage.abs() / 2) / design.d / volts_per_m_per_kv_mm;
    // The worst segment at each frequency; the wire figures below start from it too.
    out.field_peak = out.field.rowwise().maxCoeff();
    if (settings.breakdown) {
        out.breakdown = *settings.breakdown;
    } else {
        // If the law gives no answer for this spacing, the error is passed on under the breakdown
        // setting, because typing a limit there gets round the law.
        try {
            out.breakdown = model::air_breakdown_kv_mm(design.d);
        } catch (const model::Error& e) {
            const DriveSettingInfo& info = drive_setting_info(DriveSetting::breakdown);
            throw model::Error(std::string(info.option),
                               std::string(info.label) + ": " + e.what() + "; type the limit");
        }
        out.breakdown_from_law = true;
    }
    out.design_margin = settings.design_margin;
    // A margin of 0.9 on a breakdown of 3 kV/mm allows 2.7 kV/mm, bias included.
    out.allowed_field = settings.design_margin * out.breakdown;

    // Every figure scales with the input: the field's signal part and the currents linearly,
    // the powers with its square.
    const double bias_field = bias / design.d / volts_per_m_per_kv_mm; // kV/mm
    // Volts of signal peak left between diaphragm and stator once the bias has taken its share.
    // 2.7 kV/mm over 1 mm is 2700 V, so a bias of 2000 V leaves 700 V. A bias beyond the limit
    // gives exactly 0, which the status texts below test for.
    const double signal_room =
        std::max(0.0, out.allowed_field * volts_per_m_per_kv_mm * design.d - bias);
    // The wires' surface: the same voltage as the uniform gap's, times the grid's field per volt.
    double wire_room = 0; // V of signal peak the wires allow above the bias
    if (settings.wire_diameter) {
        const double per_volt = wire_field_per_volt(design, settings);
        out.wire = true;
        out.wire_insulated = settings.insulation > 0;
        // The radius at which the air begins, so it includes the coating; the onset field below is
        // taken at this radius.
        out.wire_surface_radius = *settings.wire_diameter / 2 + settings.insulation;
        // The uniform gap has 1/d of field per volt, so this is the ratio of the two fields. 3000
        // V/m per volt at a spacing of 1 mm gives 3, and the wires then see three times the gap's
        // peak field.
        out.wire_enhancement = per_volt * design.d;
        out.wire_field_peak = out.field_peak * out.wire_enhancement;
        out.wire_breakdown =
            model::peek_onset_field(out.wire_surface_radius) / volts_per_m_per_kv_mm;
        out.wire_allowed_field = settings.design_margin * out.wire_breakdown;
        // The allowed field divided by the field per volt is the whole voltage the wires stand,
        // and the bias is taken off it. With 9 kV/mm allowed and 3000 V/m per volt that is 3000 V,
        // so a bias of 2000 V leaves 1000 V.
        wire_room = std::max(0.0, out.wire_allowed_field * volts_per_m_per_kv_mm / per_volt - bias);
    }

    // The film on the drive grid, driven through the drive's transformer; the model is linear,
    // so its excursion scales with the input.
    const bool film_known = radiation.film && film.status.empty();
    // A film can be handed in from an earlier call, so its frequencies and sizes are compared with
    // this design and grid. The sizes have to be compared before the values, as Eigen cannot
    // compare arrays of different length.
    if (radiation.film) {
        // A film that gives no figures says why whatever its grid.
        const bool fits =
            !film_known ||
            (film.f.size() == nf && (film.f == s.f).all() && film.air_load.rows() == nf &&
             film.air_load.cols() == static_cast<Eigen::Index>(model::wire_count(design.Nx)) &&
             film.max_excursion.size() == nf && film.excursion_voltage.size() == nf);
        if (!fits) {
            throw model::Error("drive", "Drive figures: the film's result is of another grid or "
                                        "panel than the design and drive settings");
        }
        out.film = true;
        out.excursion_limit = radiation.film->excursion_limit * design.d;
        out.excursion_status = film.status;
        if (film_known) {
            // A film computed at the reference voltage is scaled to the input: at twice the
            // reference it moves twice as far. The excursion voltage is itself an input voltage
            // and is copied unscaled.
            out.excursion_peak = film.max_excursion * (v_in / model::drive_voltage);
            out.excursion_voltage = film.excursion_voltage;
        }
    }

    out.max_input_voltage.resize(nf);
    out.binding.resize(static_cast<std::size_t>(nf));
    for (Eigen::Index k = 0; k < nf; ++k) {
        // The segment with the highest voltage decides. Dividing by the input gives volts on the
        // segment per volt in, from which the limits for any input follow.
        const double v_per_volt = s.segment_voltage.row(k).abs().maxCoeff() / v_in;
        const double p_per_volt2 = out.power_sine.row(k).maxCoeff() / (v_in * v_in);
        // The room is a peak between film and one stator, while v_per_volt is rms across the whole
        // segment, hence the 2 and the √2. A room of 707 V and 50 V per volt give 1414 / 70.7,
        // about 20 V in.
        const double by_field = v_per_volt > 0 ? signal_room * 2 / (std::sqrt(2.0) * v_per_volt)
                                               : std::numeric_limits<double>::infinity();
        // Power grows with the square of the voltage, so the limit takes a root: 0.1 W at 2.83 V
        // in and a rating of 10 W allow ten times the voltage, 28.3 V.
        const double by_resistor = p_per_volt2 > 0
                                       ? std::sqrt(settings.resistor_rating / p_per_volt2)
                                       : std::numeric_limits<double>::infinity();
        // The smallest limit wins. The comparisons below are strict, so in a tie the limit tested
        // first keeps its name: field, amplifier, resistor, wire field, excursion.
        double v = by_field;
        Limit limit = Limit::field;
        if (settings.amp_voltage < v) {
            v = settings.amp_voltage;
            limit = Limit::amplifier;
        }
        if (by_resistor < v) {
            v = by_resistor;
            limit = Limit::resistor;
        }
        // The wires' limit joins the uniform gap's and does not replace it. The room is measured
        // in the same volts of peak, so the conversion is the same.
        const double by_wire = out.wire && v_per_volt > 0
                                   ? wire_room * 2 / (std::sqrt(2.0) * v_per_volt)
                                   : std::numeric_limits<double>::infinity();
        if (by_wire < v) {
            v = by_wire;
            limit = Limit::wire_field;
        }
        // A film without figures sets no limit; its excursion voltages are not filled in then, so
        // the status has to be tested before the index is used.
        if (out.film && out.excursion_status.empty() && out.excursion_voltage(k) < v) {
            v = out.excursion_voltage(k);
            limit = Limit::excursion;
        }
        out.max_input_voltage(k) = v;
        out.binding[static_cast<std::size_t>(k)] = limit;
    }

    // Straight ahead at the listener, the strips driven by these segment voltages, with the
    // chosen radiation model.
    // With the film on, the real film's μ̄/2 stands where the ideal film's p does.
    const model::ComplexMatrix p =
        film_known ? model::ComplexMatrix(film.air_load * (v_in / model::drive_voltage / 2))
                   : model::ComplexMatrix(model::strip_pressures_of(s.segment_voltage, design.Nx,
                                                                    design.d, design.Vstatic));
    const model::Vector w = s.f * 2 * pi;
    model::ComplexMatrix q;
    if (radiation.is_press_model()) {
        // One angle, 0, is asked for in each of the models, so q has a row per frequency and a
        // single column.
        q = radiate_at(w, p, design.dx, model::Vector::Zero(1), design.r, threads);
    } else {
        const model::PanelShape shape = panel_shape(design, radiation);
        const auto points =
            model::horizontal_points(model::Vector::Zero(1), design.r, radiation.listener_height);
        const model::Vector k = w / model::speed_of_sound;
        q = radiation.three_d ? model::radiate_3d(k, p, shape, points, threads)
                              : model::radiate_2d(k, p, shape, points, threads);
    }
    out.radiation = radiation_summary(radiation);
    out.level_on_axis = model::db(q).col(0);
    // The level follows the voltage ratio: a highest input of 28.3 V against 2.83 V adds 20 dB. A
    // highest input of 0 V gives minus infinity, for which a status text is set below.
    out.max_level_on_axis = out.level_on_axis + 20 * (out.max_input_voltage / v_in).log10();

    // Silence and a bias with no room left are answers, said in words where a level would be.
    if (design.Vstatic == 0) {
        // Tested first, so that with no bias this plain reason is given and not the film's own
        // status.
        out.level_status = "no sound: the bias is 0";
    } else if ((q.col(0).abs() < 1e-10).all()) {
        // Below the levels' floor of -200 dB: a listener in the panel's own plane.
        out.level_status = "no sound straight ahead, " + platform::general_number_text(design.r) +
                           " m from the panel's centre";
    }
    // Without the film's figures the pressures above were those of the ideal film, so
    // level_on_axis holds numbers that do not belong to the film asked for. Readers have to look
    // at level_status before they use them.
    if (out.level_status.empty() && out.film && !out.excursion_status.empty()) {
        out.level_status = "no level with this film: " + out.excursion_status;
    }
    if (!out.level_status.empty()) {
        // If there is no level at the present input, there is none at the highest input either,
        // and the same reason is given.
        out.max_level_status = out.level_status;
    } else if (signal_room == 0) {
        // With a breakdown of 3 kV/mm and a margin of 0.9, a bias of 2.8 kV/mm is beyond the
        // allowed 2.7 but not beyond breakdown, so the text names the allowed field.
        const bool beyond_breakdown = bias_field >= out.breakdown;
        out.max_level_status =
            "no signal possible: the bias alone (" + short_number(bias_field) + " kV/mm) " +
            (beyond_breakdown
                 ? "exceeds the breakdown field (" + short_number(out.breakdown) + " kV/mm)"
                 : "exceeds the allowed field (" + short_number(out.allowed_field) + " kV/mm, " +
                       short_number(100 * out.design_margin) + " % of breakdown)");
    } else if (out.wire && wire_room == 0) {
        out.max_level_status = "no signal possible: the bias alone gives " +
                               short_number(bias_field * out.wire_enhancement) +
                               " kV/mm at the wires' surface, beyond the allowed " +
                               short_number(out.wire_allowed_field) + " kV/mm (" +
                               short_number(100 * out.design_margin) + " % of Peek's onset " +
                               short_number(out.wire_breakdown) + " kV/mm)";
    } else if (!out.max_level_on_axis.isFinite().all()) {
        out.max_level_status = "no level straight ahead at some frequencies";
    }
    return out;
}

// Segments are counted from 0 in the code and from 1 in texts. The first one also shows the
// resistance it is modelled with, taken from the state.
std::string segment_name(const DriveFigures& figures, Eigen::Index segment) {
    const std::string n = std::to_string(segment + 1);
    if (segment != 0) {
        return n;
    }
    return n + " (centre, modelled as " + ohms(figures.state.resistance(0)) + ")";
}

// Returns four lines, and one more each for wires and for a film. Every figure is searched for
// together with its index, so that the line can also name the frequency or the segment.
std::vector<std::string> drive_summary(const DriveFigures& figures) {
    const model::Vector& f = figures.state.f;
    Eigen::Index k_load = 0;
    (void)figures.z_primary.abs().minCoeff(&k_load);
    const std::complex<double> z = figures.z_primary(k_load);

    Eigen::Index k_power = 0;
    Eigen::Index n_power = 0;
    // The row of the maximum is its frequency and the column its segment.
    const double power = figures.power_sine.maxCoeff(&k_power, &n_power);
    Eigen::Index n_pink = 0;
    const double pink = figures.power_pink.maxCoeff(&n_pink);

    Eigen::Index k_field = 0;
    // The allowed field is the same at all frequencies, so the smallest margin lies where the peak
    // field is largest. It turns negative when the field is beyond what is allowed.
    const double field = figures.field_peak.maxCoeff(&k_field);
    Eigen::Index n_field = 0;
    (void)figures.field.row(k_field).maxCoeff(&n_field);

    Eigen::Index k_level = 0;
    // The levels are searched only when there is no status; the 0 is a filler that the last line
    // then leaves out.
    const double level =
        figures.max_level_status.empty() ? figures.max_level_on_axis.maxCoeff(&k_level) : 0;

    std::vector<std::string> lines{
        "Minimum load: " + short_number(std::abs(z)) + " Ω at " + hertz(f(k_load)) + " (phase " +
            short_number(std::arg(z) * 180 / pi) + "°)",
        "Largest resistor power: " + short_number(power) + " W in segment " +
            segment_name(figures, n_power) + " at " + hertz(f(k_power)) + " for a sine of " +
            platform::general_number_text(figures.input_voltage) + " V; pink noise " +
            short_number(pink) + " W in segment " + segment_name(figures, n_pink),
        "Smallest arc margin: " + short_number(figures.allowed_field - field) + " kV/mm at " +
            hertz(f(k_field)) + " (peak field " + short_number(field) + " of the allowed " +
            short_number(figures.allowed_field) + " kV/mm, " +
            short_number(100 * figures.design_margin) + " % of the breakdown field " +
            short_number(figures.breakdown) + " kV/mm" +
            (figures.breakdown_from_law ? " of air" : "") + ", segment " +
            std::to_string(n_field + 1) + ")"};
    if (figures.wire) {
        Eigen::Index k_wire = 0;
        const double wire = figures.wire_field_peak.maxCoeff(&k_wire);
        lines.push_back(
            "Smallest margin at the wires: " + short_number(figures.wire_allowed_field - wire) +
            " kV/mm at " + hertz(f(k_wire)) + " (peak field " + short_number(wire) +
            (figures.wire_insulated ? " in the air outside the coating"
                                    : " at the bare wires' surface") +
            ", " + short_number(figures.wire_enhancement) +
            " times the uniform gap's, of the allowed " + short_number(figures.wire_allowed_field) +
            " kV/mm, " + short_number(100 * figures.design_margin) + " % of Peek's onset " +
            short_number(figures.wire_breakdown) + " kV/mm at a radius of " +
            short_number(figures.wire_surface_radius * 1e3) + " mm)");
    }
    if (figures.film) {
        if (!figures.excursion_status.empty()) {
            lines.push_back("Largest excursion: none, " + figures.excursion_status);
        } else {
            // The excursion limit is quoted at the frequency of the largest excursion, so both
            // numbers in the line belong to the same place.
            Eigen::Index k_x = 0;
            const double x = figures.excursion_peak.maxCoeff(&k_x);
            lines.push_back("Largest excursion: " + short_number(x * 1e3) + " mm peak at " +
                            hertz(f(k_x)) + " for " +
                            platform::general_number_text(figures.input_voltage) +
                            " V in (the limit " + short_number(figures.excursion_limit * 1e3) +
                            " mm is reached at " + short_number(figures.excursion_voltage(k_x)) +
                            " V in there)");
        }
    }
    lines.push_back(figures.max_level_status.empty()
                        ? "Highest on-axis level: " + short_number(level) + " dB at " +
                              platform::general_number_text(figures.distance) + " m, at " +
                              hertz(f(k_level)) + " (" +
                              short_number(figures.max_input_voltage(k_level)) + " V in, " +
                              limited_by(figures.binding[static_cast<std::size_t>(k_level)]) +
                              "; " + figures.radiation + ")"
                        : "Highest on-axis level: none, " + figures.max_level_status);
    return lines;
}

// One line per setting in the table's order. It shows the texts as typed and not the parsed
// values, and a blank is replaced by what it stands for.
std::vector<std::string> drive_header(const DriveTexts& texts) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < drive_setting_count; ++i) {
        const std::string& text = texts.text[i];
        const std::string value =
            blank(text) ? std::string(setting_table[i].blank_means) : platform::visible_text(text);
        lines.push_back(std::string(setting_table[i].label) + ": " + value);
    }
    return lines;
}

std::vector<std::string> load_header(const FieldTexts& texts, const DriveTexts& drive) {
    std::vector<std::string> header = design_header(texts);
    // Replaces the title that design_header puts first, so that function has to return at least
    // one line.
    header[0] = "tamblor amplifier load";
    const std::vector<std::string> settings = drive_header(drive);
    header.insert(header.end(), settings.begin(), settings.end());
    return header;
}

// Header lines become comments through the "* " in front. A line break inside one would leave its
// rest uncommented among the figures, so each header entry has to be a single line.
std::string zma_text(const std::vector<std::string>& header, const DriveFigures& figures) {
    std::string out;
    for (const std::string& line : header) {
        out += "* " + line + "\n";
    }
    out += "* Amplifier load: the impedance at the transformer's primary\n";
    out += "* Every row is computed at the frequency written on it\n";
    out += "* Freq(Hz) Impedance(Ohm) Phase(deg)\n";
    const model::Vector& f = figures.state.f;
    for (Eigen::Index k = 0; k < f.size(); ++k) {
        const std::complex<double> z = figures.z_primary(k);
        // The magnitude in ohms and the angle converted from radians to degrees, positive where
        // the load is inductive.
        out += exact(f(k)) + " " + exact(std::abs(z)) + " " + exact(std::arg(z) * 180 / pi) + "\n";
    }
    return out;
}

// The names and the cells are built by separate code in the same order, so a column added to one
// needs its partner in the other. There are 10 fixed columns and 4 per segment, with 3 more each
// for wires and film: 6 segments with both make 40.
std::string drive_csv_text(const DriveFigures& figures) {
    const Eigen::Index Ns = figures.power_sine.cols();
    std::vector<std::string> names{"frequency_hz", "load_ohm", "load_phase_deg"};
    for (Eigen::Index n = 0; n < Ns; ++n) {
        names.push_back("segment " + std::to_string(n + 1) + " voltage V rms");
    }
    for (Eigen::Index n = 0; n < Ns; ++n) {
        names.push_back("segment " + segment_name(figures, n) + " resistor W sine");
    }
    for (Eigen::Index n = 0; n < Ns; ++n) {
        names.push_back("segment " + segment_name(figures, n) + " resistor W pink 20 Hz-20 kHz");
    }
    for (Eigen::Index n = 0; n < Ns; ++n) {
        names.push_back("segment " + std::to_string(n + 1) + " peak field kV/mm");
    }
    for (const char* name :
         {"largest peak field kV/mm", "breakdown kV/mm", "max input V rms", "binding limit",
          "on-axis level dB", "max on-axis level dB", "allowed peak field kV/mm"}) {
        names.emplace_back(name);
    }
    if (figures.wire) {
        for (const char* name : {"wire surface peak field kV/mm", "wire onset (Peek) kV/mm",
                                 "wire allowed peak field kV/mm"}) {
            names.emplace_back(name);
        }
    }
    if (figures.film) {
        for (const char* name :
             {"peak excursion mm", "excursion limit mm", "input V rms at the excursion limit"}) {
            names.emplace_back(name);
        }
    }
    std::string out = platform::csv_row(names);
    std::vector<std::string> row;
    for (Eigen::Index k = 0; k < figures.state.f.size(); ++k) {
        const std::complex<double> z = figures.z_primary(k);
        row = {exact(figures.state.f(k)), exact(std::abs(z)), exact(std::arg(z) * 180 / pi)};
        for (Eigen::Index n = 0; n < Ns; ++n) {
            row.push_back(exact(std::abs(figures.state.segment_voltage(k, n))));
        }
        for (Eigen::Index n = 0; n < Ns; ++n) {
            row.push_back(exact(figures.power_sine(k, n)));
        }
        // Pink-noise power covers the whole band and has no frequency of its own, so the same
        // values are repeated in each row.
        for (Eigen::Index n = 0; n < Ns; ++n) {
            row.push_back(exact(figures.power_pink(n)));
        }
        for (Eigen::Index n = 0; n < Ns; ++n) {
            row.push_back(exact(figures.field(k, n)));
        }
        row.push_back(exact(figures.field_peak(k)));
        row.push_back(exact(figures.breakdown));
        row.push_back(exact(figures.max_input_voltage(k)));
        // emplace_back builds the string from the string_view; push_back would not, because that
        // conversion is explicit.
        row.emplace_back(limit_name(figures.binding[static_cast<std::size_t>(k)]));
        // A level that is no number says why in its cell.
        const auto level = [](double db, const std::string& status) {
            return status.empty() ? exact(db) : status;
        };
        row.push_back(level(figures.level_on_axis(k), figures.level_status));
        row.push_back(level(figures.max_level_on_axis(k), figures.max_level_status));
        row.push_back(exact(figures.allowed_field));
        if (figures.wire) {
            row.push_back(exact(figures.wire_field_peak(k)));
            row.push_back(exact(figures.wire_breakdown));
            row.push_back(exact(figures.wire_allowed_field));
        }
        if (figures.film) {
            const bool known = figures.excursion_status.empty();
            // Metres are turned into the millimetres of the column's name. Without figures the
            // status fills both film cells that depend on the frequency, while the limit is known
            // either way.
            row.push_back(known ? exact(figures.excursion_peak(k) * 1e3)
                                : figures.excursion_status);
            row.push_back(exact(figures.excursion_limit * 1e3));
            row.push_back(known ? exact(figures.excursion_voltage(k)) : figures.excursion_status);
        }
        out += platform::csv_row(row);
    }
    return out;
}

} // namespace sim
