/*
 * Fits chosen design, transformer and film parameters so that the model's curves come as close as
 * they can to measured ones in RMS dB. Parameter names resolve to slots in the settings' texts,
 * and each trial writes its numbers into fresh copies of those texts and builds the design from
 * them, so a trial passes the same parsing as typed input. The measured points are first cut to
 * the band and stacked in one vector, and the model's points are stacked in the same order for
 * comparison. Three NLopt searches then share one record of the best point and the evaluations
 * used. Sensitivities and uncertainties come last, from small steps around that best point.
 */
#include "sim/fit.hpp"

#include "model/constants.hpp"
#include "model/drive.hpp"
#include "model/error.hpp"
#include "platform/numtext.hpp"
#include "platform/text.hpp"
#include "sim/diaphragm.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <nlopt.hpp>

namespace sim {

namespace {

// Never returns, which slot_of relies on: its last statement is a call to this, with no value
// returned after it.
[[noreturn]] void refuse(const std::string& why) {
    throw model::Error("fit-parameters", "--fit-parameters: " + why);
}

// The field each design parameter lives in, by tamblor-sim's option name.
struct FieldParameter {
    const char* name;
    Field field;
};
constexpr std::array<FieldParameter, 6> field_parameters{{{"height", Field::height},
                                                          {"spacing", Field::spacing},
                                                          {"wire", Field::wire},
                                                          {"trafo", Field::trafo},
                                                          {"static", Field::bias},
                                                          {"distance", Field::distance}}};
// No names are held here, unlike the fields above: slot_of and fit_parameter_names take them from
// drive_setting_info, so an entry added here is found by both.
constexpr std::array<DriveSetting, 4> drive_parameters{
    DriveSetting::primary_resistance, DriveSetting::leakage, DriveSetting::magnetising,
    DriveSetting::winding_capacitance};
// The membrane film's settings a fit may move (the supports' positions and the excursion limit
// do not change a response it could match).
constexpr std::array<DiaphragmSetting, 5> film_parameters{
    DiaphragmSetting::tension, DiaphragmSetting::thickness, DiaphragmSetting::density,
    DiaphragmSetting::support_spacing, DiaphragmSetting::damping};
// Damping starts at none: its default bounds, from none to a Q well below one on the default
// panel (about 10 Pa·s/m gives Q ≈ 7).
constexpr double damping_high = 100; // Pa·s/m

std::string number_text(double v) {
    return platform::exact_number_text(v);
}

// Where a parameter's value is read and written.
struct Slot {
    // One of the four members is set in a slot. read_slot and write_slot test film, field and
    // drive in that order and take what is left as a resistor, so a slot with none set would index
    // the resistor list at 0 - 1.
    std::optional<Field> field;
    std::optional<DriveSetting> drive;
    std::size_t resistor = 0; // 1-based; 0: not a resistor
    std::optional<DiaphragmSetting> film;
};

// Tries the fixed names first, then the film settings, then resistorN. The texts are needed only
// to count the resistors. A film name resolves even when the film is ideal; fit makes that check
// itself.
Slot slot_of(const std::string& name, const FieldTexts& texts) {
    for (const FieldParameter& p : field_parameters) {
        if (name == p.name) {
            return {p.field, {}, 0, {}};
        }
    }
    for (const DriveSetting s : drive_parameters) {
        if (name == drive_setting_info(s).option) {
            return {{}, s, 0, {}};
        }
    }
    for (const DiaphragmSetting s : film_parameters) {
        if (name == diaphragm_setting_info(s).option) {
            return {{}, {}, 0, s};
        }
    }
    // The bare word "resistor" has no number and falls through to the general refusal at the end,
    // as does "resistorx".
    if (name.rfind("resistor", 0) == 0 && name.size() > 8) {
        const std::string digits = name.substr(8);
        if (std::all_of(digits.begin(), digits.end(),
                        [](char c) { return c >= '0' && c <= '9'; }) &&
            digits.size() < 6) {
            // At most five digits reach this point, so stoul cannot overflow. With four resistors
            // in the design, "resistor4" gives n = 4, while "resistor0" and "resistor7" get the
            // refusal that states the count.
            const auto n = static_cast<std::size_t>(std::stoul(digits));
            const std::size_t count = platform::text_to_numbers(texts[Field::resistor]).size();
            if (n >= 1 && n <= count) {
                return {{}, {}, n, {}};
            }
            refuse(platform::quoted_text(name) + " names resistor " + digits +
                   " but the design has " + std::to_string(count));
        }
    }
    refuse("no parameter " + platform::quoted_text(name) +
           " (one of spacing, static, trafo, height, wire, "
           "distance, resistor1…, primary-resistance, leakage, magnetising, winding-capacitance, "
           "and with --film membrane tension, film-thickness, film-density, support-spacing, "
           "damping)");
}

// Gives the number a fit starts from. A slot other than a resistor must hold exactly one number: a
// list or a range has no single start and is refused below.
double read_slot(const Slot& s, const FieldTexts& texts, const DriveTexts& drive,
                 const DiaphragmTexts& film) {
    std::vector<double> values;
    if (s.film) {
        const std::string& t = film[*s.film];
        if (t.find_first_not_of(" \t") == std::string::npos &&
            *s.film == DiaphragmSetting::support_spacing) {
            // A blank support spacing stands for the panel's height, so the fit starts from that
            // height and not from zero. The factor 1e3 turns metres into the text's millimetres.
            return design_from_texts(texts).h * 1e3; // blank: the panel's height, in mm
        }
        values = platform::text_to_numbers(t);
    } else if (s.field) {
        values = platform::text_to_numbers(texts[*s.field]);
    } else if (s.drive) {
        const std::string& t = drive[*s.drive];
        // An empty drive text counts as 0. fit then refuses the parameter unless bounds are given,
        // because halving and doubling 0 leaves no range to search.
        values = t.empty() ? std::vector<double>{0} : platform::text_to_numbers(t);
    } else {
        values = platform::text_to_numbers(texts[Field::resistor]);
        // Returns early because the resistor text is normally a list, which the one-number check
        // below would refuse.
        return values.at(s.resistor - 1);
    }
    if (values.size() != 1) {
        throw model::Error("fit-parameters",
                           "--fit-parameters: the design's value is not one number");
    }
    return values[0];
}

// The inverse of read_slot. It changes only the text the slot points to, so several slots can be
// written one after another into the same texts.
void write_slot(const Slot& s, double v, FieldTexts& texts, DriveTexts& drive,
                DiaphragmTexts& film) {
    if (s.film) {
        film[*s.film] = number_text(v);
    } else if (s.field) {
        texts[*s.field] = number_text(v);
    } else if (s.drive) {
        drive[*s.drive] = number_text(v);
    } else {
        // The whole list is read, one place changed and the text joined again, which keeps the
        // other resistors in their places: "100 200 300" with resistor 2 set to 250 becomes "100
        // 250 300". Two fitted resistors therefore both survive, each write starting from the text
        // the last one left.
        std::vector<double> values = platform::text_to_numbers(texts[Field::resistor]);
        values.at(s.resistor - 1) = v;
        std::string joined;
        for (const double r : values) {
            joined += (joined.empty() ? "" : " ") + number_text(r);
        }
        texts[Field::resistor] = joined;
    }
}

// The strip pressures with the drive settings' transformer, on f with one step below it first,
// as the radiation sums take them.
StripDrive drive_with_transformer(const Design& design, const DriveSettings& settings,
                                  const model::Vector& f) {
    // f_ext has one entry more than f, and so have the pressures and w_ext computed from it;
    // drive.f keeps the caller's frequencies, which curves_of later compares to find a drive it
    // can share.
    const model::Vector f_ext = with_step_below(f);
    model::Transformer transformer = settings.transformer;
    // The ratio is a design field while the other transformer values are drive settings. Without
    // this line a fitted "trafo" would not reach the network.
    transformer.ratio = design.Ntrafo;
    const model::DriveState state =
        model::drive_state(f_ext, design.d, design.h, design.dx, design.Nx, design.R,
                           design.segtype == parallel, transformer, model::drive_voltage);
    StripDrive drive;
    drive.f = f;
    drive.w_ext = f_ext * 2 * model::pi;
    drive.p = model::strip_pressures_of(state.segment_voltage, design.Nx, design.d, design.Vstatic);
    return drive;
}

// The measured points within the band, one row per compared point.
struct Compared {
    std::vector<Measurement> within; // each measurement cut to the band
    Eigen::VectorXd measured;        // dB, all points stacked
};

// Cuts each measurement to the band, both ends included, and stacks what is left in the order of
// the measurements. curves_of walks `within` in that same order, so row k of the model's vector
// and row k of the measured one are the same point.
Compared compared_points(const FitProblem& problem) {
    Compared c;
    std::vector<double> stacked;
    for (const Measurement& m : problem.measured) {
        Measurement cut = m;
        std::vector<Eigen::Index> keep;
        for (Eigen::Index k = 0; k < m.f.size(); ++k) {
            if (m.f(k) >= problem.f_low && m.f(k) <= problem.f_high) {
                keep.push_back(k);
            }
        }
        cut.f.resize(static_cast<Eigen::Index>(keep.size()));
        cut.value.resize(cut.f.size());
        for (std::size_t i = 0; i < keep.size(); ++i) {
            const auto at = static_cast<Eigen::Index>(i);
            cut.f(at) = m.f(keep[i]);
            const double v = m.value(keep[i]);
            // Impedances are compared in dB like the responses, so one RMS can cover both: 8 ohms
            // becomes 20·log10(8), about 18.06 dB. curve_of converts the model's impedance in the
            // same way.
            cut.value(at) = m.kind == MeasurementKind::impedance ? 20 * std::log10(std::abs(v)) : v;
            stacked.push_back(cut.value(at));
        }
        // Only magnitudes are compared, and the phase still has its uncut length, so it is dropped
        // here and cannot be paired with the shortened f.
        cut.phase.resize(0);
        // A measurement with no point in the band is left out, so curves_of does not solve the
        // model on an empty set of frequencies. It is an error only when all of them end up empty.
        if (cut.f.size() > 0) {
            c.within.push_back(cut);
        }
    }
    if (stacked.empty()) {
        throw model::Error("band", "--band: no measured point lies in " +
                                       platform::general_number_text(problem.f_low) + "–" +
                                       platform::general_number_text(problem.f_high) + " Hz");
    }
    // The map only views `stacked`, which ends with this function; the assignment copies its
    // values into a vector that c owns.
    c.measured = Eigen::Map<const Eigen::VectorXd>(stacked.data(),
                                                   static_cast<Eigen::Index>(stacked.size()));
    return c;
}

} // namespace

void set_fit_parameter(const std::string& name, double value, FieldTexts& texts, DriveTexts& drive,
                       DiaphragmTexts& film) {
    write_slot(slot_of(name, texts), value, texts, drive, film);
}

void set_fit_parameter(const std::string& name, double value, FieldTexts& texts,
                       DriveTexts& drive) {
    // A film name resolves here too, but its value goes into these local texts and does not reach
    // the caller.
    DiaphragmTexts film;
    set_fit_parameter(name, value, texts, drive, film);
}

// Splits at commas, trims each item and reads optional bounds. Names are checked here only for
// being empty or repeated; whether one exists depends on the design's resistors, so slot_of
// decides that later.
std::vector<FitParameter> parse_fit_parameters(std::string_view text) {
    std::vector<FitParameter> out;
    std::size_t start = 0;
    // The <= lets one more pass run after a trailing comma: for "a," start becomes 2, equal to the
    // size, and the empty item is refused. An empty text is refused in the same way.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string item(text.substr(start, end - start));
        start = end + 1;
        // For an item of blanks only, find_first_not_of gives npos and this erases everything; the
        // next line then adds 1 to npos, which wraps to 0, and erases from the start of an empty
        // string.
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (item.empty()) {
            refuse("expects names separated by commas, NAME or NAME:LOW:HIGH, got an empty one");
        }
        FitParameter p;
        const std::size_t colon = item.find(':');
        p.name = item.substr(0, colon);
        if (colon != std::string::npos) {
            // text_to_numbers would read "a:b" as a range: read the two bounds one by one.
            const std::size_t second = item.find(':', colon + 1);
            const auto low = platform::text_to_numbers(item.substr(colon + 1, second - colon - 1));
            const auto high = second == std::string::npos
                                  ? std::vector<double>{}
                                  : platform::text_to_numbers(item.substr(second + 1));
            // With only one bound, as in "static:3000", `second` is npos and `high` stays empty,
            // so the item is refused here. Writing the test as !(low < high) also turns away NaN
            // bounds, which a plain low >= high would let through.
            if (low.size() != 1 || high.size() != 1 || !(low[0] < high[0])) {
                refuse("bounds of " + platform::quoted_text(p.name) +
                       " expect NAME:LOW:HIGH with LOW < HIGH, got " + platform::quoted_text(item));
            }
            p.low = low[0];
            p.high = high[0];
        }
        // Two entries of one name would write the same slot, and the later value would hide the
        // earlier one.
        if (std::any_of(out.begin(), out.end(),
                        [&](const FitParameter& q) { return q.name == p.name; })) {
            refuse(platform::quoted_text(p.name) + " is named twice");
        }
        out.push_back(p);
    }
    return out;
}

// Takes the names from the same tables slot_of searches, and counts the resistors from the texts,
// so the list follows the design at hand.
std::vector<std::string> fit_parameter_names(const FieldTexts& texts, bool film) {
    std::vector<std::string> out;
    for (const FieldParameter& p : field_parameters) {
        out.emplace_back(p.name);
    }
    const std::size_t count = platform::text_to_numbers(texts[Field::resistor]).size();
    for (std::size_t i = 1; i <= count; ++i) {
        out.push_back("resistor" + std::to_string(i));
    }
    for (const DriveSetting s : drive_parameters) {
        out.emplace_back(drive_setting_info(s).option);
    }
    if (film) {
        for (const DiaphragmSetting s : film_parameters) {
            out.emplace_back(diaphragm_setting_info(s).option);
        }
    }
    return out;
}

namespace {

// The strip drive a response radiates: the drive settings' transformer's strip pressures, or
// with the membrane film on the film's air load under them.
StripDrive response_drive(const Design& design, const DriveSettings& drive,
                          const RadiationSettings& radiation, const model::Vector& f,
                          unsigned threads) {
    // The network's pressures are worked out in both cases; the film solve takes them as its input
    // and gives back a strip drive of the same type.
    const StripDrive network = drive_with_transformer(design, drive, f);
    return radiation.film ? film_strip_drive(design, *radiation.film, network, threads) : network;
}

// The model's curve for one measurement; `strips` on its frequencies (a response only).
model::Vector curve_of(const Design& design, const DriveSettings& drive,
                       const RadiationSettings& radiation, const Measurement& measured,
                       const StripDrive* strips, unsigned threads) {
    // An impedance needs neither strips nor radiation, which is why callers may pass a null
    // `strips` for it. A response dereferences the pointer below.
    if (measured.kind == MeasurementKind::impedance) {
        model::Transformer transformer = drive.transformer;
        transformer.ratio = design.Ntrafo;
        const model::DriveState state =
            model::drive_state(measured.f, design.d, design.h, design.dx, design.Nx, design.R,
                               design.segtype == parallel, transformer, model::drive_voltage);
        // The floor keeps log10 finite where the impedance is zero: 1e-300 gives -6000 dB, where
        // zero would give minus infinity.
        return 20 * state.z_primary.abs().max(1e-300).log10();
    }
    const double angle = measured.angle ? measured.angle->degrees : 0;
    const bool vertical = measured.angle && measured.angle->plane == MeasurementPlane::vertical;
    if (vertical && !radiation.three_d) {
        throw model::Error("radiation", "Measurement " + platform::quoted_text(measured.name) +
                                            " is a vertical one: it needs the 3-D radiation");
    }
    // One listening point only, so the result has one column, which the last line takes out.
    const model::Vector phi = model::Vector::Constant(1, angle);
    const auto points = vertical
                            ? model::vertical_points(phi, design.r)
                            : model::horizontal_points(phi, design.r, radiation.listener_height);
    const model::ComplexMatrix q =
        radiate(design, radiation, *strips, points, vertical ? model::Vector() : phi, threads);
    return model::db(q).col(0);
}

} // namespace

// Repeats for one measurement what fit does at each trial, except that radiation.film is used as
// given and not read from film texts.
model::Vector model_curve(const FieldTexts& texts, const DriveTexts& drive_texts,
                          const RadiationSettings& radiation, const Measurement& measured,
                          unsigned threads) {
    const Design design = design_from_texts(texts);
    const DriveSettings drive = drive_settings_from_texts(drive_texts);
    if (measured.kind == MeasurementKind::impedance) {
        return curve_of(design, drive, radiation, measured, nullptr, threads);
    }
    const StripDrive strips = response_drive(design, drive, radiation, measured.f, threads);
    return curve_of(design, drive, radiation, measured, &strips, threads);
}

// Checks the whole problem before any search: the band first, then each name, start and bounds.
// Errors up to the start's RMS leave the function; during the search they only mark a trial as
// bad.
FitResult fit(const FitProblem& problem, const std::function<bool(int, double)>& progress,
              unsigned threads) {
    if (problem.parameters.empty()) {
        refuse("names no parameter to fit");
    }
    const Compared compared = compared_points(problem);
    std::vector<Slot> slots;
    FitResult result;
    for (const FitParameter& p : problem.parameters) {
        const Slot s = slot_of(p.name, problem.texts);
        if (s.film && !problem.radiation.film) {
            refuse(platform::quoted_text(p.name) +
                   " is a setting of the membrane film, and the film is ideal: set --film "
                   "membrane to fit it");
        }
        FittedParameter f;
        f.name = p.name;
        f.start = read_slot(s, problem.texts, problem.drive, problem.film);
        const bool damping = s.film == DiaphragmSetting::damping;
        // The default range is half to twice the start, which needs a positive start. Damping is
        // exempt because its default bounds do not depend on the start in that way.
        if (!p.low && f.start <= 0 && !damping) {
            refuse(platform::quoted_text(p.name) + " starts at " +
                   platform::general_number_text(f.start) + ": give its bounds as " + p.name +
                   ":LOW:HIGH");
        }
        f.low = p.low.value_or(damping ? 0 : f.start / 2);
        // A damping start of 10 gets the range 0 to 100, one of 80 gets 0 to 160, so the start
        // lies within it even when it is above damping_high.
        f.high = p.high.value_or(damping ? std::max(damping_high, 2 * f.start) : f.start * 2);
        // NLopt needs a first point within its bounds. A start outside low and high would map
        // outside [0, 1] below.
        if (f.start < f.low || f.start > f.high) {
            refuse(platform::quoted_text(p.name) + " starts at " +
                   platform::general_number_text(f.start) + ", outside its bounds " +
                   platform::general_number_text(f.low) + ":" +
                   platform::general_number_text(f.high));
        }
        slots.push_back(s);
        result.parameters.push_back(f);
    }
    const std::size_t n = slots.size();
    // Each parameter is searched on [0, 1]: logarithmically between positive bounds.
    const auto value_of = [&](std::size_t i, double u) {
        // With bounds 1 and 4, u = 0.5 gives 2, so equal steps in u are equal ratios; the default
        // bounds thus put the start in the middle. With bounds 0 and 100 no ratio exists, and u =
        // 0.5 gives 50.
        const FittedParameter& p = result.parameters[i];
        return p.low > 0 ? p.low * std::pow(p.high / p.low, u) : p.low + (p.high - p.low) * u;
    };
    // The exact inverse of value_of, with the same choice between the two scales. If the two
    // differ, the search starts from a point other than the one whose RMS is held as the best.
    const auto unit_of = [&](std::size_t i, double v) {
        const FittedParameter& p = result.parameters[i];
        return p.low > 0 ? std::log(v / p.low) / std::log(p.high / p.low)
                         : (v - p.low) / (p.high - p.low);
    };
    const auto apply = [&](const std::vector<double>& values, FieldTexts& texts, DriveTexts& drive,
                           DiaphragmTexts& film) {
        for (std::size_t i = 0; i < n; ++i) {
            write_slot(slots[i], values[i], texts, drive, film);
        }
    };
    // The design, drive and radiation settings (with the film read from its texts) at a point.
    struct Trial {
        Design design;
        DriveSettings drive;
        RadiationSettings radiation;
    };
    const auto trial_at = [&](const std::vector<double>& values) {
        // Fresh copies for each trial, so nothing of one trial's values is left in the next.
        FieldTexts texts = problem.texts;
        DriveTexts drive = problem.drive;
        DiaphragmTexts film = problem.film;
        apply(values, texts, drive, film);
        Trial t{design_from_texts(texts), drive_settings_from_texts(drive), problem.radiation};
        if (t.radiation.film) {
            // Must follow the design: the film is read against this trial's panel, which may have
            // another height or spacing than the start's.
            t.radiation.film = diaphragm_from_texts(film, t.design);
        }
        return t;
    };
    // The model's points stacked as the measured ones. The responses on one set of frequencies
    // (a set's angles) share one strip drive: with the film, one film solve.
    const auto curves_of = [&](const Trial& t) {
        Eigen::VectorXd out(compared.measured.size());
        Eigen::Index at = 0;
        std::vector<StripDrive> drives;
        for (const Measurement& m : compared.within) {
            const StripDrive* strips = nullptr;
            if (m.kind != MeasurementKind::impedance) {
                for (const StripDrive& d : drives) {
                    // The size is compared first because Eigen's elementwise == needs arrays of
                    // equal length.
                    if (d.f.size() == m.f.size() && (d.f == m.f).all()) {
                        strips = &d;
                    }
                }
                if (strips == nullptr) {
                    drives.push_back(response_drive(t.design, t.drive, t.radiation, m.f, threads));
                    // push_back may move the vector's elements, so this pointer is good only until
                    // the next one. It is used in this pass alone, and each pass looks its drive
                    // up again.
                    strips = &drives.back();
                }
            }
            const model::Vector c = curve_of(t.design, t.drive, t.radiation, m, strips, threads);
            out.segment(at, c.size()) = c.matrix();
            at += c.size();
        }
        return out;
    };
    const auto curves = [&](const std::vector<double>& values) {
        return curves_of(trial_at(values));
    };
    // How far past holding the film is at a trial: the bias over the pull-in bias, or 0 while
    // it holds (or the film is ideal).
    const auto collapse_of = [&](const Trial& t) {
        if (!t.radiation.film) {
            return 0.0;
        }
        const model::FilmStability st = diaphragm_stability(t.design, *t.radiation.film);
        return st.stable() ? 0.0 : st.margin;
    };
    // The root of the mean squared difference, each point with equal weight: differences of 3 and
    // 4 dB give about 3.54 dB. A curve with many points therefore counts for more than a sparse
    // one.
    const auto rms_of = [&](const Eigen::VectorXd& model) {
        return std::sqrt((model - compared.measured).squaredNorm() /
                         static_cast<double>(compared.measured.size()));
    };

    std::vector<double> start(n);
    for (std::size_t i = 0; i < n; ++i) {
        start[i] = result.parameters[i].start;
    }
    // A film that collapses at the start is the design's own fault: refused with the film's
    // message, as every figure that needs the film is.
    result.rms_db_before = rms_of(curves(start));
    // A trial whose film collapses has no response to compare. NLopt's local methods need a
    // finite number that a search can walk back from: a penalty well above the start's
    // difference that rises with the bias's excess over the pull-in bias.
    const double collapse_penalty = 10 * std::max(1.0, result.rms_db_before);

    // The state the three searches share, reached through NLopt's untyped data pointer. `opt`
    // points to the search now running, so the callback can stop it.
    struct Run {
        const std::function<double(const std::vector<double>&)>* objective = nullptr;
        const std::function<bool(int, double)>* progress = nullptr;
        nlopt::opt* opt = nullptr;
        int evaluations = 0;
        int limit = 0;
        double best = std::numeric_limits<double>::infinity();
        std::vector<double> best_u;
    };
    const std::function<double(const std::vector<double>&)> objective =
        [&](const std::vector<double>& u) {
            std::vector<double> values(n);
            for (std::size_t i = 0; i < n; ++i) {
                // Keeps a step that rounding puts just outside the unit range within the
                // parameter's bounds.
                values[i] = value_of(i, std::clamp(u[i], 0.0, 1.0));
            }
            try {
                const Trial t = trial_at(values);
                // Tested before the curves are computed: the film solve would throw on a collapsed
                // film, and the flat 1e6 below would give the search no slope to follow back.
                if (const double margin = collapse_of(t); margin > 0) {
                    ++result.collapsed;
                    return collapse_penalty * margin;
                }
                const double rms = rms_of(curves_of(t));
                return std::isfinite(rms) ? rms : 1e6;
            } catch (const model::Error&) {
                return 1e6; // a design the checks refuse: never the best
            }
        };
    Run run;
    run.objective = &objective;
    run.progress = &progress;
    run.limit = std::max(1, problem.max_evaluations);
    for (std::size_t i = 0; i < n; ++i) {
        run.best_u.push_back(unit_of(i, start[i]));
    }
    // The start counts as the first best point, so a search that finds nothing better leaves the
    // start in place.
    run.best = result.rms_db_before;
    const auto callback = [](const std::vector<double>& u, std::vector<double>&, void* data) {
        Run& r = *static_cast<Run*>(data);
        // This limit holds across all three searches, whatever budget each was given. The call
        // that meets it is not evaluated or counted, and returns a finite number only because
        // NLopt expects one.
        if (r.evaluations >= r.limit) {
            r.opt->force_stop();
            return r.best;
        }
        const double v = (*r.objective)(u);
        ++r.evaluations;
        // The best point is kept here and not taken from optimize, whose result is lost when it
        // ends by an exception. NaN fails this test and so cannot become the best.
        if (v < r.best) {
            r.best = v;
            r.best_u = u;
        }
        if (*r.progress && !(*r.progress)(r.evaluations, r.best)) {
            r.opt->force_stop();
        }
        return v;
    };
    const auto search = [&](nlopt::algorithm algorithm, std::vector<double> u, int budget,
                            double step) {
        nlopt::opt opt(algorithm, static_cast<unsigned>(n));
        run.opt = &opt;
        opt.set_lower_bounds(std::vector<double>(n, 0.0));
        opt.set_upper_bounds(std::vector<double>(n, 1.0));
        // Steps are in unit coordinates: 0.1 is a tenth of each parameter's range, whatever its
        // unit.
        opt.set_initial_step(std::vector<double>(n, step));
        opt.set_maxeval(budget);
        opt.set_xtol_abs(1e-9);
        opt.set_ftol_abs(1e-12);
        opt.set_min_objective(callback, &run);
        double value = 0;
        try {
            (void)opt.optimize(u, value);
        } catch (const std::exception&) {
            // A forced stop or a roundoff-limited end: the best point met stands.
        }
    };
    // Subplex from the start, then again from its best with a small step to polish; a third
    // of the budget each, the rest for a last polish.
    search(nlopt::LN_SBPLX, run.best_u, run.limit / 3, 0.1);
    // With a limit of 2000 the budgets are 666, then 667 and 667; evaluations an earlier search
    // leaves unused pass to the later ones. NLopt reads a maxeval of 0 as no limit, hence the
    // floor of 1.
    search(nlopt::LN_BOBYQA, run.best_u, std::max(1, (run.limit - run.evaluations) / 2), 0.01);
    search(nlopt::LN_SBPLX, run.best_u, std::max(1, run.limit - run.evaluations), 0.001);
    result.evaluations = run.evaluations;

    std::vector<double> fitted(n);
    for (std::size_t i = 0; i < n; ++i) {
        fitted[i] = value_of(i, std::clamp(run.best_u[i], 0.0, 1.0));
        result.parameters[i].fitted = fitted[i];
    }
    // Computed again because the searches keep only the RMS, while the steps below need the whole
    // curve at the best point.
    const Eigen::VectorXd at_best = curves(fitted);
    result.rms_db_after = rms_of(at_best);
    result.points = static_cast<std::size_t>(compared.measured.size());

    // The model's change for a 1 % change of each parameter: its sensitivity, and the columns
    // of the Jacobian (dB per relative change) whose normal matrix gives the uncertainties.
    Eigen::MatrixXd jacobian(at_best.size(), static_cast<Eigen::Index>(n));
    for (std::size_t i = 0; i < n; ++i) {
        // A fitted value of 0, which damping may reach, has no percent of its own, so 1 % of its
        // range is used: 1 for the range 0 to 100. The step may pass the search bounds, which no
        // longer apply here.
        const double h = fitted[i] != 0
                             ? 0.01 * fitted[i]
                             : 0.01 * (result.parameters[i].high - result.parameters[i].low);
        // A step up that the checks refuse (a film just holding at a looser tension) is taken
        // down instead.
        Eigen::VectorXd change = Eigen::VectorXd::Zero(at_best.size());
        for (const double sign : {1.0, -1.0}) {
            std::vector<double> moved = fitted;
            moved[i] += sign * h;
            try {
                // For a step down the sign turns the difference round, so the column keeps the
                // direction of an increase. If both steps are refused, `change` stays zero: the
                // sensitivity is 0 and the uncertainty becomes infinite.
                change = sign * (curves(moved) - at_best);
                break;
            } catch (const model::Error&) {
            }
        }
        result.parameters[i].sensitivity_db_per_percent =
            std::sqrt(change.squaredNorm() / static_cast<double>(change.size()));
        // A change of 0.05 dB for 1 % becomes 5 dB per relative unit. Relative columns make
        // parameters in different units comparable and let the result be read as a percentage.
        jacobian.col(static_cast<Eigen::Index>(i)) = change / 0.01;
    }
    // σ: the residual left, but never below 0.01 dB, what the files' digits hold.
    const double sigma = std::max(result.rms_db_after, 0.01);
    const Eigen::MatrixXd normal = jacobian.transpose() * jacobian;
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(normal, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::VectorXd s = svd.singularValues();
    // Eigen sorts singular values from the largest down, so s(0) sets the scale. Those of the
    // normal matrix are squares of the Jacobian's, so 1e-10 here means a direction 1e5 times
    // weaker than the strongest.
    const double cutoff = s.size() > 0 ? s(0) * 1e-10 : 0;
    Eigen::MatrixXd inverse =
        Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    bool singular = false;
    for (Eigen::Index k = 0; k < s.size(); ++k) {
        if (s(k) > cutoff && s(k) > 0) {
            // Summing only the directions above the cutoff gives the pseudo-inverse; dividing by a
            // value near zero would swamp the rest with rounding noise.
            inverse += svd.matrixV().col(k) * svd.matrixU().col(k).transpose() / s(k);
        } else {
            singular = true;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto at = static_cast<Eigen::Index>(i);
        double variance = inverse(at, at);
        // A parameter that takes part in a flat direction cannot be pinned down at all.
        if (singular) {
            for (Eigen::Index k = 0; k < s.size(); ++k) {
                // Two parameters with equal columns have a flat direction of about (0.71, -0.71),
                // and both become infinite. One with no share in that direction keeps its finite
                // figure.
                if (!(s(k) > cutoff) && std::abs(svd.matrixV()(at, k)) > 1e-3) {
                    variance = std::numeric_limits<double>::infinity();
                }
            }
        }
        // With sigma 0.2 dB and a single column of length 50 the variance is 1/2500, which gives
        // 0.4 %. The max guards the root against a variance that rounding has made slightly
        // negative; infinity passes through.
        result.parameters[i].uncertainty_percent = 100 * sigma * std::sqrt(std::max(variance, 0.0));
    }
    // Starting from the problem's own texts leaves the settings that were not fitted exactly as
    // they were written; only the fitted slots get new text.
    result.texts = problem.texts;
    result.drive = problem.drive;
    result.film = problem.film;
    apply(fitted, result.texts, result.drive, result.film);
    return result;
}

} // namespace sim
