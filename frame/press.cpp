/*
 * Carries out a press of the simulation button: it reads the field texts, builds and simulates the
 * design, then draws the strip and listener plots and writes the report and a status line. All the
 * computing for the plots comes before the first drawing call, so a design that is refused leaves
 * the previous plots standing. Drawing works on a current axes that draw_plot selects, and the
 * calls that name the curves rely on that selection. Each plot also receives a function that
 * recomputes its lowest frequency exactly when numbers are exported.
 */
#include "frame/press.hpp"

#include "model/error.hpp"
#include "platform/gui.hpp"
#include "platform/numtext.hpp"
#include "platform/plot.hpp"
#include "sim/simulation.hpp"

#include <QWidget>
#include <chrono>
#include <cmath>
#include <optional>

namespace frame {

namespace {

constexpr const char* sensitivity_label = "Sensitivity (dB)";

// Lowest and highest finite level, or none when there is no finite level to scale to.
std::optional<std::array<double, 2>> level_range(const model::RealMatrix& levels) {
    // The limits start the wrong way round, so if no level is finite low stays above high, and
    // that is how the empty case is recognised below.
    double low = INFINITY;
    double high = -INFINITY;
    for (const double v : levels.reshaped()) {
        if (std::isfinite(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    if (low > high) {
        return std::nullopt;
    }
    return std::array<double, 2>{low, high};
}

// The levels of one plot with their finite range, worked out before drawing starts. The range is
// empty when there is nothing to scale to.
struct PlotContent {
    model::RealMatrix levels;
    std::optional<std::array<double, 2>> range;
};

PlotContent plot_content(const model::ComplexMatrix& pressures) {
    model::RealMatrix levels = model::db(pressures);
    // The range must be taken before the levels are moved into the result.
    const auto range = level_range(levels);
    return {std::move(levels), range};
}

// Draws one plot; false when it got no curves.
bool draw_plot(const platform::Value& axes_object, const model::Vector& f,
               const PlotContent& content, std::string_view style, const std::string& x_label,
               const std::string& title_text) {
    platform::axes(axes_object);
    platform::cla();
    const bool has_curves = content.levels.cols() > 0;
    if (has_curves) {
        platform::semilogx(f, content.levels, style);
    }
    // The vertical axis leaves 5 dB on either side: levels from 70 to 90 give limits of 65 and 95.
    // Without a finite level no limits are set.
    if (has_curves && content.range) {
        platform::axis({10, 100000, (*content.range)[0] - 5, (*content.range)[1] + 5});
    }
    if (!x_label.empty()) {
        platform::xlabel(x_label);
    }
    platform::ylabel(sensitivity_label);
    platform::title(title_text);
    platform::grid(true);
    platform::zoom(true);
    // Also false when there are columns but none of their levels is finite; the caller tells the
    // two cases apart by the column count.
    return has_curves && content.range.has_value();
}

// "strip 12, segment 3" for every strip across the panel, for the cursor readout.
std::vector<std::string> strip_names(const model::Vector& Nx) {
    // Holds one entry per strip with the number of its segment, so the names come out in the order
    // of the strips.
    const model::Vector segment = model::strip_index(Nx);
    std::vector<std::string> names;
    for (Eigen::Index m = 0; m < segment.size(); ++m) {
        names.push_back("strip " + std::to_string(m + 1) + ", segment " +
                        platform::whole_number_text(segment(m)));
    }
    return names;
}

// "0°", "-45°" for every listening angle.
std::vector<std::string> angle_names(const model::Vector& phi) {
    std::vector<std::string> names;
    for (const double angle : phi) {
        names.push_back(platform::general_number_text(angle) + "°");
    }
    return names;
}

// The plots keep the networks' lowest point, which they compute at the grid's second frequency;
// what leaves a plot as numbers (its CSV, a kept reference) gets the value at that frequency
// itself, computed when asked for.
void export_exact_lowest_row(const platform::Value& axes_object, const sim::Design& design,
                             const model::Vector& f, bool strips) {
    auto* plot = qobject_cast<QWidget*>(axes_object.object("the axes"));
    if (plot == nullptr || f.size() == 0) {
        return;
    }
    // A frequency vector of length one, so the simulation below yields a single row.
    const model::Vector lowest = f.head(1);
    // The function is kept by the plot and runs long after this call, so it holds its own copies
    // of the design and the frequency. Later edits to the fields therefore do not change what the
    // drawn plot exports.
    platform::set_exact_values(plot, [design, lowest, strips](Eigen::ArrayXXd& levels) {
        const sim::SimulationResult exact = sim::simulate_at(design, lowest);
        // Only the first row is replaced; the other rows keep the values that were plotted.
        levels.row(0) = model::db(strips ? exact.p : exact.q).row(0);
    });
}

std::string plural(double n, const char* one, const char* many) {
    return platform::whole_number_text(n) + " " + (n == 1 ? one : many);
}

} // namespace

// Collects the texts without interpreting them; design_from_texts does that. The optimise dialog
// reads the design through this function too, so both work from the same input.
sim::FieldTexts read_field_texts(const platform::Value& handles) {
    sim::FieldTexts texts;
    for (std::size_t i = 0; i < sim::field_count; ++i) {
        const std::string tag(sim::field_infos()[i].tag);
        texts.text[i] = platform::get(handles.field(tag), "string").text(tag);
    }
    // The segmentation is read as a number from the control's value, unlike the other fields,
    // which are read as text.
    texts.segmentation =
        platform::get(handles.field(std::string(sim::segmentation_tag)), "value").scalar("value");
    return texts;
}

void simulation_button_Callback(const platform::Arg&, const platform::Arg&,
                                const platform::Arg& handles_arg) {
    const auto start = std::chrono::steady_clock::now();
    const platform::Value& handles = handles_arg.get();
    // An error thrown here or in the simulation leaves this function before any plot, report or
    // status has been touched.
    const sim::Design design = sim::design_from_texts(read_field_texts(handles));
    const sim::SimulationResult result = sim::simulate(design);
    const PlotContent strips = plot_content(result.p);
    const PlotContent listener = plot_content(result.q);

    // Everything below only draws: the model has already succeeded.
    const bool strips_drawn = draw_plot(handles.field("axes1"), result.f, strips, "b", "",
                                        "Sensitivity directly at ESL diaphragm @ 2.83V");
    // Names the curves of the current axes, so it must follow the draw_plot of the same plot and
    // come before the next one.
    platform::curve_names(strip_names(design.Nx), false);
    const bool listener_drawn =
        draw_plot(handles.field("axes2"), result.f, listener, "", "Frequency (Hz)",
                  "Sensitivity at listener distance @ 2.83V   ");
    platform::curve_names(angle_names(design.phi), true);
    export_exact_lowest_row(handles.field("axes1"), design, result.f, true);
    export_exact_lowest_row(handles.field("axes2"), design, result.f, false);
    platform::set(handles.field("report_text"), "string", platform::Value(result.report));

    // The time covers reading, simulating and drawing, but not the status line itself.
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.1f ms", ms);
    std::string status = std::string(design.segtype == sim::parallel ? "Parallel" : "Ladder") +
                         " network: " + plural(result.ndraden, "strip", "strips") + ", " +
                         plural(static_cast<double>(result.q.cols()), "angle", "angles") +
                         ", computed in " + took;
    // An empty plot gets its reason in the status line: no columns means there was nothing to
    // compute, while columns without a finite level mean the results could not be scaled.
    if (!strips_drawn) {
        status += result.p.cols() == 0 ? "; the panel has no strips to plot"
                                       : "; no finite strip level to plot";
    }
    if (!listener_drawn) {
        status += result.q.cols() == 0 ? "; no listening angle given, so the listener plot is empty"
                                       : "; no finite listener level to plot";
    }
    if (auto* window = qobject_cast<QWidget*>(handles.field("output").object("output"))) {
        platform::show_status(window, QString::fromStdString(status), false);
    }
}

} // namespace frame
