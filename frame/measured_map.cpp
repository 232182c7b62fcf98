/*
 * Draws an imported off-axis set beside the model's polar map, either as its own levels or as the
 * difference from the model. show() stores the model map's data, refill() follows the list of
 * measurements, and both end in draw(), as does a change in either combo box. draw() puts the set
 * on the model's frequencies and angles, applies the same level reference and reports coverage in
 * the note. Cells without data are NaN from start to end, and a failure gives an empty map with
 * its reason.
 */
#include "frame/measured_map.hpp"

#include "frame/measurements.hpp"
#include "frame/press.hpp"
#include "frame/settings_store.hpp"
#include "model/error.hpp"
#include "platform/gui.hpp"
#include "platform/numtext.hpp"
#include "platform/plot.hpp"
#include "platform/text.hpp"
#include "sim/measured_map.hpp"
#include "sim/parameters.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>

namespace frame {

namespace {

// Marks a cell without data; the polar map shows it hatched.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// In degrees. Keeps rounding from being reported as a gap: a set starting at -90 covers a view
// starting at -90.0000000001.
constexpr double angle_slack = 1e-9;

// The order must match the items of mode_, since draw() casts the combo box's index to this type.
enum class Mode { measured, difference };

QString text_of(const std::string& s) {
    return QString::fromStdString(s);
}

// The off-axis sets among the measurements, in the order they were imported.
std::vector<MeasurementGroup> sets_of(const std::vector<sim::MeasuredCurve>& all) {
    std::vector<MeasurementGroup> out;
    for (MeasurementGroup& g : measurement_groups(all)) {
        if (g.is_set) {
            out.push_back(std::move(g));
        }
    }
    return out;
}

// The distance the listener plot aligns to: the design's, or the measured one (no distance
// term) while the fields do not read.
double aligned_distance(QWidget* main, const sim::MeasuredCurve& first) {
    try {
        return sim::design_from_texts(read_field_texts(platform::guidata(platform::Value(main)))).r;
    } catch (const std::exception&) {
        // 1 is used when the measurement has no distance of its own either.
        return first.alignment.distance.value_or(1.0);
    }
}

// Needs at least one angle. For -10, 0, 10 and a target of 4 the distances are 14, 4 and 6, so it
// returns column 1.
Eigen::Index column_nearest(const model::Vector& angles, double degrees) {
    Eigen::Index i = 0;
    (angles - degrees).abs().minCoeff(&i);
    return i;
}

std::string degrees_text(double v) {
    return platform::general_number_text(v) + "°";
}

// Where the measured map has no data among the frequencies and angles shown, or "".
std::string gaps_text(const sim::MeasuredMap& m, const ShownMap& shown) {
    const double low = m.angle_low;
    const double high = m.angle_high;
    std::vector<std::string> gaps;
    // Either side falling short gives one entry naming the covered range, not one for each side.
    if (low > shown.view.angle_low + angle_slack || high < shown.view.angle_high - angle_slack) {
        gaps.push_back("outside " + degrees_text(low) + " to " + degrees_text(high));
    }
    // Takes the first and last entries as the limits, so the frequencies must rise and must not be
    // empty.
    const double f_first = shown.f(0);
    const double f_last = shown.f(shown.f.size() - 1);
    if (m.f_low > f_first) {
        gaps.push_back("below " + platform::frequency_text(m.f_low));
    }
    if (m.f_high < f_last) {
        gaps.push_back("above " + platform::frequency_text(m.f_high));
    }
    if (gaps.empty()) {
        return {};
    }
    std::string text = "no data ";
    for (std::size_t n = 0; n < gaps.size(); ++n) {
        // Two gaps are joined by "and"; three become "a, b and c".
        text += (n == 0 ? "" : n + 1 == gaps.size() ? " and " : ", ") + gaps[n];
    }
    return text + " (hatched)";
}

} // namespace

// Gives measured levels the reference the model's map uses, so that the two can be compared or
// subtracted. Rows are frequencies and columns are angles; NaN cells stay NaN in every case.
model::RealMatrix measured_as_shown(const model::RealMatrix& level, const model::Vector& angles,
                                    MapLevels levels) {
    switch (levels) {
    case MapLevels::re_on_axis:
        // A frequency with no level in the column nearest 0° becomes NaN at all angles.
        return level.colwise() - level.col(column_nearest(angles, 0));
    case MapLevels::re_maximum: {
        model::Vector loudest(level.rows());
        for (Eigen::Index k = 0; k < level.rows(); ++k) {
            // The search starts below any level and skips NaN: a row of -3, NaN, -1 has -1 as its
            // loudest and becomes -2, NaN, 0.
            loudest(k) = -std::numeric_limits<double>::infinity();
            for (Eigen::Index i = 0; i < level.cols(); ++i) {
                if (!std::isnan(level(k, i))) {
                    loudest(k) = std::max(loudest(k), level(k, i));
                }
            }
            // Still infinite means that no cell in the row had data; NaN keeps the infinity out of
            // the subtraction.
            if (std::isinf(loudest(k))) {
                loudest(k) = nan; // no data at this frequency
            }
        }
        return level.colwise() - loudest;
    }
    case MapLevels::absolute:
        break;
    }
    return level;
}

// Makes the controls, the map and the note as children of window. The map starts hidden, and the
// closing refill() cannot show it, because shown_ is empty until show() is called.
MeasuredMapView::MeasuredMapView(QWidget* window, QWidget* main, QWidget* model_map)
    : QObject(window), main_(main), model_map_(model_map) {
    controls_ = new QWidget(window);
    auto* row = new QHBoxLayout(controls_);
    row->setContentsMargins(0, 0, 0, 0);
    set_ = new QComboBox(controls_);
    set_->setObjectName("directivity_measured");
    mode_ = new QComboBox(controls_);
    mode_->setObjectName("directivity_measured_show");
    mode_->addItems({"Measured map", "Measured − model"});
    auto* label = new QLabel("&Measured", controls_);
    label->setBuddy(set_);
    row->addWidget(label);
    row->addWidget(set_);
    row->addWidget(mode_);
    map_ = platform::create_polar_map(window);
    map_->setObjectName("directivity_measured_map");
    map_->hide();
    note_ = new QLabel(window);
    note_->setObjectName("directivity_measured_note");
    note_->setWordWrap(false);
    // The ignored width keeps a long note from widening the window; say() puts the whole text in
    // the tooltip for when it is cut off.
    note_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(set_, &QComboBox::currentIndexChanged, this, [this] { draw(); });
    connect(mode_, &QComboBox::currentIndexChanged, this, [this] { draw(); });
    watch_settings(measurement_settings_object(main), this, [this] { refill(); });
    refill();
}

void MeasuredMapView::show(ShownMap shown) {
    shown_ = std::move(shown);
    draw();
}

// The sets as the measurements hold them now; the chosen one stays chosen while it is there.
void MeasuredMapView::refill() {
    // Index 0 is "None" and counts as no choice. The set is remembered by name, since its position
    // can change when measurements come or go.
    const QString chosen = set_->currentIndex() > 0 ? set_->currentText() : QString();
    {
        // Clearing and filling would otherwise call draw() on half-filled lists. The block ends
        // before the single draw() below.
        const QSignalBlocker quiet(set_);
        set_->clear();
        set_->addItem("None");
        for (const MeasurementGroup& g : sets_of(window_measurements(main_))) {
            set_->addItem(text_of(g.name));
        }
        // findText() gives -1 for a set that is gone, which max() turns into 0, the "None" entry.
        set_->setCurrentIndex(chosen.isEmpty() ? 0 : std::max(0, set_->findText(chosen)));
    }
    const bool any = set_->count() > 1;
    set_->setEnabled(any);
    set_->setToolTip(any ? "An imported off-axis set, shown beside the model's map"
                         : "Import an off-axis set (File → Import measurement…) to compare it "
                           "with the model's map here");
    draw();
}

void MeasuredMapView::say(const QString& text, bool error) {
    note_->setText(text);
    note_->setToolTip(text);
    note_->setStyleSheet(error ? "color: #b00020;" : "");
    note_->setVisible(!text.isEmpty()); // leaves the status row to the others
}

// Beside each other the maps are half as wide: the model's gets a title that fits, and both
// are drawn again once laid out, so that their frequency labels suit the new width.
void MeasuredMapView::show_map(bool visible) {
    if (shown_) {
        // title() takes no plot, so the model's map is made the current one first.
        platform::axes(platform::Value(model_map_));
        platform::title(visible ? "Model, " + std::string(shown_->vertical ? "vertical plane"
                                                                           : "horizontal plane")
                                : shown_->view.title);
    }
    // Comes after the title, which must follow a change of plane even when the map stays visible.
    // isVisibleTo() asks about the map's own state, so it also works while the window is hidden.
    if (visible == map_->isVisibleTo(map_->parentWidget())) {
        return;
    }
    map_->setVisible(visible);
    // The zero delay lets the layout settle first. With this as context, the call is dropped if
    // the view is destroyed before it runs.
    QTimer::singleShot(0, this, [this] {
        for (QWidget* plot : {model_map_, map_}) {
            platform::replot_now(plot);
            platform::replot_now(plot);
        }
    });
}

// Redraws from the current choices and the data stored by show(). Without a set or a model map it
// hides the measured map and clears the note.
void MeasuredMapView::draw() {
    const int index = set_->currentIndex();
    mode_->setEnabled(index > 0);
    if (index <= 0 || !shown_) {
        show_map(false);
        say("", false);
        return;
    }
    show_map(true);
    const ShownMap& shown = *shown_;
    const auto mode = static_cast<Mode>(mode_->currentIndex());
    const std::vector<sim::MeasuredCurve> all = window_measurements(main_);
    const std::vector<MeasurementGroup> sets = sets_of(all);
    // "None" takes index 0, so index 2 means sets[1].
    const auto chosen = static_cast<std::size_t>(index - 1);
    // The measurements are read afresh here and may hold fewer sets than the combo box lists.
    if (chosen >= sets.size()) {
        return;
    }
    const MeasurementGroup& g = sets[chosen];
    std::vector<sim::MeasuredCurve> members;
    for (const std::size_t m : g.members) {
        members.push_back(all[m]);
    }
    const std::string plane = shown.vertical ? "vertical plane" : "horizontal plane";
    platform::MapView view = shown.view;
    if (mode == Mode::difference) {
        // Centred on 0 dB, as wide as the model's scale.
        view.top = view.range / 2;
        view.level_label = "Measured − model (dB)";
        view.isobars.clear();
        // Only lines inside the scale are kept: a range of 10 gives a top of 5, so -3 and 3 stay
        // while -6 and 6 are dropped.
        for (const double level : {-6.0, -3.0, 3.0, 6.0}) {
            if (std::abs(level) < view.top) {
                view.isobars.push_back(level);
            }
        }
        view.title = "Measured \"" + g.name + "\" − model, " + plane;
    } else {
        view.title = "Measured \"" + g.name + "\", " + plane;
    }
    const double distance = aligned_distance(main_, members.front());
    try {
        const sim::MeasuredMap m = sim::measured_map(
            members,
            shown.vertical ? sim::MeasurementPlane::vertical : sim::MeasurementPlane::horizontal,
            shown.f, shown.angles, distance);
        // Without any level on axis the whole map would turn to NaN, so the reason is given
        // instead. If only some frequencies lack one, the map is drawn and those rows are hatched.
        if (shown.levels == MapLevels::re_on_axis &&
            m.level.col(column_nearest(shown.angles, 0)).isNaN().all()) {
            throw model::Error("directivity_measured",
                               "Measured map: re on axis needs a file at 0°, and the set covers " +
                                   degrees_text(m.angle_low) + " to " + degrees_text(m.angle_high) +
                                   "; choose Re maximum or Absolute under Map");
        }
        model::RealMatrix values = measured_as_shown(m.level, shown.angles, shown.levels);
        if (mode == Mode::difference) {
            // Works cell by cell because both matrices share the same frequencies, angles and
            // level reference: -5 measured against -4 in the model gives -1.
            values -= shown.values;
        }
        platform::draw_polar_map(map_, shown.f, shown.angles, values, view);
        std::string text = "Measured \"" + g.name + "\": " + std::to_string(m.files) + " files, " +
                           degrees_text(m.angle_low) + " to " + degrees_text(m.angle_high) +
                           " in steps up to " + degrees_text(m.widest_step) + ", " +
                           platform::frequency_text(m.f_low) + " to " +
                           platform::frequency_text(m.f_high) + ", level " +
                           sim::alignment_summary(members.front().alignment, distance);
        const std::string gaps = gaps_text(m, shown);
        say(text_of(gaps.empty() ? text : text + "; " + gaps), false);
    } catch (const std::exception& e) {
        // Nothing drawn rather than something wrong: every cell hatched, the note says why.
        view.title = "Measured \"" + g.name + "\": no map in the " + plane;
        platform::draw_polar_map(
            map_, shown.f, shown.angles,
            model::RealMatrix::Constant(shown.f.size(), shown.angles.size(), nan), view);
        say(QString::fromUtf8(e.what()), true);
    }
}

} // namespace frame
