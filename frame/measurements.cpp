/*
 * Imports measured curves, keeps them as JSON texts in a settings store on the main window, and
 * draws them as references on the plots. window_measurements parses that list afresh and
 * set_window_measurements writes it back whole, so the store is the one shared state. A change
 * there reaches MeasurementKeeper, which regroups the curves and replaces its references, and
 * AlignmentDialog, which refills its fields. In the other direction, renaming or removing a
 * reference makes the keeper edit the list. The order that measurement_groups returns pairs groups
 * with reference numbers and with the dialog's entries.
 */
#include "frame/measurements.hpp"

#include "frame/compare.hpp"
#include "frame/press.hpp"
#include "frame/settings_store.hpp"
#include "model/error.hpp"
#include "platform/gui.hpp"
#include "platform/numtext.hpp"
#include "platform/plot.hpp"
#include "platform/text.hpp"
#include "sim/design_file.hpp"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>
#include <regex>

namespace frame {

namespace {

// Passed to findChild as well as used as a key for the reference's curves, so it has to equal the
// plot widget's object name.
constexpr const char* listener_plot = "axes2";
constexpr const char* load_plot = "drive_load_axes";
constexpr std::size_t max_reference_name = 36; // leaves room for " (2)"

QString text_of(const std::string& s) {
    return QString::fromStdString(s);
}

// The listener distance of the fields as typed; none while they do not read.
std::optional<double> design_distance(QWidget* main) {
    // Reads the design from the raw field texts on each call, so the result follows typing that
    // has not been simulated yet. Any exception from reading or parsing counts as "does not read".
    try {
        return sim::design_from_texts(read_field_texts(platform::guidata(platform::Value(main)))).r;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The values drawn: aligned to the design's distance, or to the measured one while the fields
// do not read (the distance term is then left out).
model::Vector drawn_values(const sim::MeasuredCurve& m, std::optional<double> distance) {
    // With unreadable fields and a measured distance of 2 m, d is 2, so source and target distance
    // coincide. When neither is known, 1.0 is passed.
    const double d = distance ? *distance : m.alignment.distance.value_or(1.0);
    return sim::aligned_values(m, d);
}

std::vector<double> as_std(const model::Vector& v) {
    return {v.begin(), v.end()};
}

// The text doubles as a curve name that is compared with the live curves' names: 30 degrees gives
// "30°", and the same angle in the vertical plane gives "30° ver". Changing the format would break
// the colour match in group_curves.
std::string angle_text(const sim::SetAngle& a) {
    return platform::general_number_text(a.degrees) + "°" +
           (a.plane == sim::MeasurementPlane::vertical ? " ver" : "");
}

// One group's curves, by the plot they go on.
std::map<std::string, std::shared_ptr<const platform::KeptCurves>>
group_curves(const MeasurementGroup& g, const std::vector<sim::MeasuredCurve>& all,
             std::optional<double> distance, const platform::KeptCurves& live) {
    const std::vector<QColor>& colours = platform::default_colour_order();
    platform::KeptCurves curves;
    for (std::size_t k = 0; k < g.members.size(); ++k) {
        const sim::MeasuredCurve& m = all[g.members[k]];
        platform::KeptCurve c;
        // Dereferencing the angle relies on measurement_groups setting is_set just for curves that
        // have one.
        c.name = g.is_set ? angle_text(*m.curve.angle)
                          : (m.curve.kind == sim::MeasurementKind::impedance ? "|Z|" : "level");
        // An angle the press draws too keeps that curve's hue, so the pairs read at a glance.
        const auto same = std::find_if(live.begin(), live.end(), [&](const platform::KeptCurve& l) {
            return l.name == c.name;
        });
        // Without a live namesake the colour goes by position and wraps round, so with 10 colours
        // member 12 would get colour 2.
        c.colour = same != live.end() ? same->colour : colours[k % colours.size()];
        c.x = as_std(m.curve.f);
        c.y = as_std(drawn_values(m, distance));
        curves.push_back(c);
        // An impedance group has a single member, so its magnitude falls back to colour 0 and the
        // phase takes colour 1. The phase shares the magnitude's frequencies, goes on the second
        // axis and is copied without alignment.
        if (m.curve.kind == sim::MeasurementKind::impedance && m.curve.phase.size() > 0) {
            platform::KeptCurve p;
            p.name = "phase";
            p.colour = colours[1];
            p.second_axis = true;
            p.x = c.x;
            p.y = as_std(m.curve.phase);
            curves.push_back(p);
        }
    }
    const char* plot = g.kind == sim::MeasurementKind::impedance ? load_plot : listener_plot;
    return {{plot, std::make_shared<const platform::KeptCurves>(std::move(curves))}};
}

// Keeps the references of the measurements in step with the store, and the store with what the
// user does to those references.
class MeasurementKeeper : public QObject {
public:
    // Passing this as the context object to connect ends that connection when the keeper is
    // destroyed.
    explicit MeasurementKeeper(QWidget* main) : QObject(main), main_(main) {
        watch_settings(measurement_settings_object(main), this, [this] { rebuild(); });
        watch_references(main, this, [this] { follow_references(); });
        // A response aligned from its measured distance follows the design's distance.
        if (auto* press = main->findChild<QPushButton*>("simulation_button")) {
            // Editing the distance field alone redraws nothing; the comparison is made on a press.
            // Going from a readable to an unreadable distance, or back, also counts as a change,
            // because an empty optional differs from a filled one.
            connect(press, &QPushButton::clicked, this, [this] {
                const std::optional<double> now = design_distance(main_);
                if (now != drawn_distance_) {
                    rebuild();
                }
            });
        }
    }

    // Replaces all of the keeper's references rather than patching them: remove the old ones by
    // number, regroup the stored curves, then add one reference per group. References made
    // elsewhere are untouched, since their numbers are not in numbers_.
    void rebuild() {
        // The removals and additions below are reference changes too. Without this flag,
        // follow_references could take a removal made here for the user's and delete the
        // measurements behind it.
        syncing_ = true;
        std::map<std::string, bool> shown;
        for (const int number : numbers_) {
            // Fetched and searched again for each number, because every removal shifts the
            // positions that remove_reference takes.
            const auto& all = references(main_).all();
            const auto it = std::find_if(all.begin(), all.end(),
                                         [&](const Reference& r) { return r.number == number; });
            if (it != all.end()) {
                // Noted before the removal, while the iterator still points at the reference.
                // Keyed by name, since the numbers are replaced by those add_reference returns.
                shown[it->name] = it->shown;
                remove_reference(main_, static_cast<std::size_t>(it - all.begin()));
            }
        }
        numbers_.clear();
        const std::vector<sim::MeasuredCurve> measured = window_measurements(main_);
        const std::optional<double> distance = design_distance(main_);
        // Remembered even when empty, so the next press compares against what was really used for
        // this drawing.
        drawn_distance_ = distance;
        platform::KeptCurves live;
        if (auto* plot = main_->findChild<QWidget*>(listener_plot)) {
            live = platform::kept_curves(plot);
        }
        for (const MeasurementGroup& g : measurement_groups(measured)) {
            const int number = add_reference(main_, g.name.substr(0, max_reference_name),
                                             group_curves(g, measured, distance, live));
            // One number is pushed per group, in group order; follow_references reads numbers_[i]
            // as the reference of groups[i].
            numbers_.push_back(number);
            if (const auto it = shown.find(g.name); it != shown.end() && !it->second) {
                // Addresses the reference just added as the last in the list, which holds as long
                // as add_reference appends.
                show_reference(main_, references(main_).all().size() - 1, false);
            }
        }
        syncing_ = false;
    }

private:
    // A reference renamed or removed in View → References… renames or removes its measurements.
    void follow_references() {
        if (syncing_) {
            return;
        }
        // Works on a parsed copy and writes it back once at the end, so the store, the grouping
        // and numbers_ stay in step during the loop.
        std::vector<sim::MeasuredCurve> measured = window_measurements(main_);
        const std::vector<MeasurementGroup> groups = measurement_groups(measured);
        std::vector<bool> keep(measured.size(), true);
        bool changed = false;
        for (std::size_t i = 0; i < groups.size() && i < numbers_.size(); ++i) {
            const auto& all = references(main_).all();
            const auto it = std::find_if(all.begin(), all.end(), [&](const Reference& r) {
                return r.number == numbers_[i];
            });
            // A number that is no longer among the references means that the reference was
            // removed, so all members of its group are dropped, for a set every angle.
            if (it == all.end()) {
                for (const std::size_t m : groups[i].members) {
                    keep[m] = false;
                }
                // Compared after the same cut that rebuild applies; otherwise a group name longer
                // than the limit would look like a rename each time.
                changed = true;
            } else if (it->name != groups[i].name.substr(0, max_reference_name)) {
                for (const std::size_t m : groups[i].members) {
                    std::string& name = measured[m].curve.name;
                    // Swaps the stem and keeps the angle suffix: with the reference "panel"
                    // renamed to "box", "panel hor 30" becomes "box hor 30". This works because
                    // set_stem returns a leading part of the name.
                    name =
                        groups[i].is_set ? it->name + name.substr(groups[i].name.size()) : it->name;
                }
                changed = true;
            }
        }
        // Reference changes that concern no measurement end here; writing the store regardless
        // would set off a needless rebuild.
        if (!changed) {
            return;
        }
        std::vector<sim::MeasuredCurve> kept;
        for (std::size_t m = 0; m < measured.size(); ++m) {
            if (keep[m]) {
                kept.push_back(std::move(measured[m]));
            }
        }
        // The store's watcher then runs rebuild, which draws the references anew from the edited
        // list.
        set_window_measurements(main_, kept);
    }

    QWidget* main_;
    std::vector<int> numbers_;             // the reference of each group, in the groups' order
    std::optional<double> drawn_distance_; // the design distance the references were aligned to
    bool syncing_ = false;
};

// Uses dynamic_cast because MeasurementKeeper has no Q_OBJECT macro: findChild goes by the
// meta-object, which here is QObject's own, and would match any child.
MeasurementKeeper* find_keeper(QWidget* main) {
    for (QObject* child : main->children()) {
        if (auto* found = dynamic_cast<MeasurementKeeper*>(child)) {
            return found;
        }
    }
    return nullptr;
}

// The level of the live curve named `name` (or the first) at f, by straight lines between its
// points on a log-frequency axis; NaN outside them.
model::Vector live_level_at(QWidget* plot, const model::Vector& f, const std::string& name) {
    const platform::KeptCurves live = platform::kept_curves(plot);
    if (live.empty()) {
        throw model::Error("", "Fit offset: nothing is drawn on the listener plot yet; press "
                               "Simulate first");
    }
    // An exact name match wins; otherwise the first curve stands in, so a plot without an on-axis
    // curve still gives a level.
    const auto it = std::find_if(live.begin(), live.end(),
                                 [&](const platform::KeptCurve& c) { return c.name == name; });
    const platform::KeptCurve& c = it == live.end() ? live.front() : *it;
    model::Vector out(f.size());
    for (Eigen::Index i = 0; i < f.size(); ++i) {
        // Stays NaN when f(i) lies above the last point or below the first, so nothing is
        // extrapolated.
        out(i) = NAN;
        // A binary search, which needs the curve's x values in ascending order. It finds the first
        // point at or above f(i).
        const auto hi = std::lower_bound(c.x.begin(), c.x.end(), f(i));
        if (hi == c.x.end()) {
            continue;
        }
        const auto k = static_cast<std::size_t>(hi - c.x.begin());
        // An exact hit is taken directly, which also covers the first point, where there is no k -
        // 1 to interpolate from.
        if (*hi == f(i)) {
            out(i) = c.y[k];
        } else if (k > 0) {
            // With 80 dB at 100 Hz and 86 dB at 400 Hz, f = 200 gives t = ln 2 / ln 4 = 0.5 and so
            // 83 dB.
            const double t = std::log(f(i) / c.x[k - 1]) / std::log(c.x[k] / c.x[k - 1]);
            out(i) = c.y[k - 1] + t * (c.y[k] - c.y[k - 1]);
        }
    }
    return out;
}

// Blank text means "not given" and returns nothing, which callers can tell from a typed 0. Text
// that fails to parse leaves v empty, so it ends in the same error as two numbers or an infinite
// one.
std::optional<double> optional_number(const QLineEdit* edit, const char* what) {
    const std::string text = edit->text().trimmed().toStdString();
    if (text.empty()) {
        return std::nullopt;
    }
    std::vector<double> v;
    try {
        v = platform::text_to_numbers(text);
    } catch (const std::exception&) {
    }
    if (v.size() != 1 || !std::isfinite(v[0])) {
        throw model::Error(what, std::string(what) + ": expects one number, got " +
                                     platform::quoted_text(text));
    }
    return v[0];
}

std::pair<double, double> band_of(const QLineEdit* edit) {
    const std::string text = edit->text().toStdString();
    // Without a colon, find returns npos: the whole text is then read as the low end and high
    // stays empty, which the check below rejects.
    const std::size_t colon = text.find(':');
    std::vector<double> low;
    std::vector<double> high;
    try {
        low = platform::text_to_numbers(text.substr(0, colon));
        high = colon == std::string::npos ? std::vector<double>{}
                                          : platform::text_to_numbers(text.substr(colon + 1));
    } catch (const std::exception&) {
    }
    // Written as negated comparisons so that NaN is rejected too, every comparison with it being
    // false. "200:2000" passes as 200 and 2000, while "2000:200" fails the order test.
    if (low.size() != 1 || high.size() != 1 || !(low[0] > 0) || !(low[0] < high[0])) {
        throw model::Error("Offset band",
                           "Offset band: expects F1:F2 in Hz with 0 < F1 < F2, got " +
                               platform::quoted_text(text));
    }
    return {low[0], high[0]};
}

// Edits the alignment of one response group at a time. Input is checked by functions that throw,
// and the two action buttons go through run, which turns the exception into the message label's
// text. Nothing is held between actions but the widgets; the curves are read from the store each
// time.
class AlignmentDialog : public QDialog {
public:
    explicit AlignmentDialog(QWidget* main) : QDialog(main), main_(main) {
        setObjectName("alignment_dialog");
        setWindowTitle("tamblor — Align measurement level");
        auto* column = new QVBoxLayout(this);
        auto* form = new QFormLayout;
        which_ = new QComboBox(this);
        which_->setObjectName("alignment_measurement");
        offset_ = edit("alignment_offset", "0");
        distance_ = edit("alignment_distance", "");
        distance_->setPlaceholderText("the design's listener distance");
        voltage_ = edit("alignment_voltage", "");
        voltage_->setPlaceholderText("2.83");
        band_ = edit("alignment_band", "200:2000");
        form->addRow("Measurement:", which_);
        form->addRow("Level offset (dB):", offset_);
        form->addRow("Measured at distance (m):", distance_);
        form->addRow("Input voltage when measured (V):", voltage_);
        form->addRow("Band for the fitted offset (Hz):", band_);
        column->addLayout(form);
        message_ = new QLabel(this);
        message_->setObjectName("alignment_message");
        message_->setWordWrap(true);
        column->addWidget(message_);
        auto* buttons = new QHBoxLayout;
        auto* fit = new QPushButton("&Fit offset in band", this);
        fit->setObjectName("alignment_fit");
        auto* apply_button = new QPushButton("&Apply", this);
        apply_button->setObjectName("alignment_apply");
        auto* close = new QPushButton("Close", this);
        buttons->addWidget(fit);
        buttons->addStretch();
        buttons->addWidget(apply_button);
        buttons->addWidget(close);
        column->addLayout(buttons);
        // Wrapped in run because an exception must not leave a slot and travel through Qt's event
        // loop.
        connect(fit, &QPushButton::clicked, this, [this] { run([this] { fit_offset(); }); });
        connect(apply_button, &QPushButton::clicked, this, [this] { run([this] { apply(); }); });
        connect(close, &QPushButton::clicked, this, &QDialog::close);
        connect(which_, &QComboBox::currentIndexChanged, this, [this] { show_current(); });
        watch_settings(measurement_settings_object(main), this, [this] { refill(); });
        refill();
    }

private:
    QLineEdit* edit(const char* name, const char* text) {
        auto* e = new QLineEdit(text, this);
        e->setObjectName(name);
        return e;
    }

    void run(const std::function<void()>& action) {
        try {
            action();
        } catch (const std::exception& e) {
            message_->setText(QString::fromUtf8(e.what()));
            message_->setStyleSheet("color: #b00020;");
        }
    }
    // Clears the style sheet as well, or a normal message after an error would stay red.
    void say(const std::string& text) {
        message_->setText(text_of(text));
        message_->setStyleSheet("");
    }

    // The combo box is filled from this list in this order, so its current index is also an index
    // into the result. Impedance groups are left out.
    std::vector<MeasurementGroup> responses() const {
        std::vector<MeasurementGroup> out;
        for (MeasurementGroup& g : measurement_groups(window_measurements(main_))) {
            if (g.kind == sim::MeasurementKind::response) {
                out.push_back(std::move(g));
            }
        }
        return out;
    }

    void refill() {
        // clear, addItem and setCurrentIndex would each be able to emit currentIndexChanged and
        // show a half-filled list; with signals blocked, show_current runs once at the end.
        const QSignalBlocker quiet(which_);
        const QString current = which_->currentText();
        which_->clear();
        for (const MeasurementGroup& g : responses()) {
            which_->addItem(text_of(g.name));
        }
        // Keeps the selection by name. If that name has gone, findText returns -1 and max turns it
        // into 0, the first entry; on an empty box the index stays -1.
        which_->setCurrentIndex(std::max(0, which_->findText(current)));
        show_current();
    }

    // The chosen group, or a message when there is none.
    MeasurementGroup current() const {
        const std::vector<MeasurementGroup> groups = responses();
        const int i = which_->currentIndex();
        if (i < 0 || static_cast<std::size_t>(i) >= groups.size()) {
            throw model::Error("", "Align: no measured response imported yet (File → Import "
                                   "measurement…)");
        }
        return groups[static_cast<std::size_t>(i)];
    }

    void show_current() {
        const std::vector<MeasurementGroup> groups = responses();
        const int i = which_->currentIndex();
        if (i < 0 || static_cast<std::size_t>(i) >= groups.size()) {
            say("No measured response imported yet (File → Import measurement…).");
            return;
        }
        // The first member speaks for its whole group, as apply writes the same alignment to every
        // member.
        const sim::MeasuredCurve m =
            window_measurements(main_)[groups[static_cast<std::size_t>(i)].members.front()];
        offset_->setText(text_of(platform::general_number_text(m.alignment.offset_db)));
        distance_->setText(m.alignment.distance
                               ? text_of(platform::general_number_text(*m.alignment.distance))
                               : QString());
        voltage_->setText(m.alignment.input_voltage
                              ? text_of(platform::general_number_text(*m.alignment.input_voltage))
                              : QString());
        // While the design's fields do not read there is no distance to summarise for, and the
        // previous message stays.
        if (const auto d = design_distance(main_)) {
            say("Applied " + sim::alignment_summary(m.alignment, *d) + ".");
        }
    }

    sim::MeasurementAlignment typed() const {
        sim::MeasurementAlignment a;
        // A blank offset counts as 0 dB, whereas blank distance and voltage stay unset rather than
        // becoming 0.
        a.offset_db = optional_number(offset_, "Level offset").value_or(0);
        a.distance = optional_number(distance_, "Measured distance");
        a.input_voltage = optional_number(voltage_, "Input voltage");
        return a;
    }

    // Stricter than drawn_values, which falls back to another distance: applying or fitting an
    // alignment stops with a message instead.
    double checked_distance() const {
        const auto d = design_distance(main_);
        if (!d) {
            throw model::Error("", "Align: the design's fields do not read; correct them first");
        }
        return *d;
    }

    void apply() {
        const MeasurementGroup g = current();
        // All fields are read before the store is written, because a store change refills them
        // through refill. The messages come last for the same reason, as show_current sets its own
        // text.
        const sim::MeasurementAlignment a = typed();
        const double d = checked_distance();
        const std::string summary = sim::alignment_summary(a, d); // checks every value
        std::vector<sim::MeasuredCurve> all = window_measurements(main_);
        for (const std::size_t m : g.members) {
            all[m].alignment = a;
        }
        set_window_measurements(main_, all);
        say("Applied " + summary + " to \"" + g.name + "\".");
        platform::show_status(main_, text_of("Aligned \"" + g.name + "\": " + summary), false);
    }

    // The offset that brings the on-axis (or first) measurement onto the live on-axis curve.
    void fit_offset() {
        const MeasurementGroup g = current();
        const auto [low, high] = band_of(band_);
        const std::vector<sim::MeasuredCurve> all = window_measurements(main_);
        std::size_t chosen = g.members.front();
        // The loop runs on after a match, so the last member at 0 degrees is used. A plain
        // response without an angle keeps the front member.
        for (const std::size_t m : g.members) {
            if (all[m].curve.angle && all[m].curve.angle->degrees == 0) {
                chosen = m;
            }
        }
        sim::MeasuredCurve m = all[chosen];
        m.alignment = typed();
        // Takes out the offset in the field, so the fit returns the full offset and not a
        // correction on top of it. Typed distance and voltage still count.
        m.alignment.offset_db = 0;
        const model::Vector measured = sim::aligned_values(m, checked_distance());
        auto* plot = main_->findChild<QWidget*>(listener_plot);
        // Sampled at the measurement's own frequencies, so live, measured and m.curve.f match
        // index by index in the fit.
        const model::Vector live = live_level_at(plot, m.curve.f, "0°");
        const double offset = sim::fitted_offset_db(measured, live, m.curve.f, low, high);
        // Rounds to hundredths of a dB: 3.14159 becomes 314.159, then 314, then 3.14. apply reads
        // the field back, so the stored offset is the one on display.
        offset_->setText(text_of(platform::general_number_text(std::round(offset * 100) / 100)));
        apply();
    }

    QWidget* main_;
    QComboBox* which_ = nullptr;
    QLineEdit* offset_ = nullptr;
    QLineEdit* distance_ = nullptr;
    QLineEdit* voltage_ = nullptr;
    QLineEdit* band_ = nullptr;
    QLabel* message_ = nullptr;
};

// A group imported from `first` on whose name another group already has gets one of its own
// ("panel impedance" beside the set "panel", "panel (2)" for a second set), so each reference
// names one group.
void give_groups_own_names(std::vector<sim::MeasuredCurve>& all, std::size_t first) {
    // Starts over with fresh groups after each rename, since names and grouping may have changed.
    // Each new name is one that no group holds, and the loop ends after a pass without a clash.
    for (bool renamed = true; renamed;) {
        renamed = false;
        const std::vector<MeasurementGroup> groups = measurement_groups(all);
        for (std::size_t i = 0; i < groups.size() && !renamed; ++i) {
            for (std::size_t j = 0; j < i && !renamed; ++j) {
                // Of two groups with one name the later is renamed, and only if its front member
                // belongs to this import; first is the index where the new curves begin.
                if (groups[i].name != groups[j].name || groups[i].members.front() < first) {
                    continue;
                }
                const bool impedance = groups[i].kind == sim::MeasurementKind::impedance &&
                                       groups[j].kind != sim::MeasurementKind::impedance;
                // A second plain response "near" becomes "near (2)", or "near (3)" if that is
                // taken. An impedance "panel" whose " impedance" name is taken goes on to "panel
                // (3)".
                std::string name = groups[i].name + (impedance ? " impedance" : " (2)");
                for (int n = 3;
                     std::any_of(groups.begin(), groups.end(),
                                 [&](const MeasurementGroup& g) { return g.name == name; });
                     ++n) {
                    name = groups[i].name + " (" + std::to_string(n) + ")";
                }
                for (const std::size_t m : groups[i].members) {
                    std::string& member = all[m].curve.name;
                    member = name + member.substr(groups[i].name.size());
                }
                renamed = true;
            }
        }
    }
}

} // namespace

// Finds or creates the store, so callers need no set-up order. The search covers direct children
// only, which keeps a like-named store deeper in the window from being picked up.
SettingsStore* measurement_settings_object(QObject* window) {
    if (auto* found = window->findChild<SettingsStore*>(measurement_settings_name,
                                                        Qt::FindDirectChildrenOnly)) {
        return found;
    }
    return new SettingsStore(window, measurement_settings_name, {}); // owned by the window
}

// Returns copies parsed from the store, so changes to them last only if passed to
// set_window_measurements. A null window or one without a store gives an empty list, and no store
// is created.
std::vector<sim::MeasuredCurve> window_measurements(const QObject* window) {
    std::vector<sim::MeasuredCurve> out;
    const auto* store = window == nullptr
                            ? nullptr
                            : window->findChild<SettingsStore*>(measurement_settings_name,
                                                                Qt::FindDirectChildrenOnly);
    if (store != nullptr) {
        for (const std::string& json : store->texts()) {
            out.push_back(sim::parse_measurement_json(json, "the window's measurements"));
        }
    }
    return out;
}

// Replaces the entire list: a curve left out of measured is removed from the window.
void set_window_measurements(QObject* window, const std::vector<sim::MeasuredCurve>& measured) {
    std::vector<std::string> texts;
    for (const sim::MeasuredCurve& m : measured) {
        texts.push_back(sim::measurement_json(m));
    }
    measurement_settings_object(window)->set_texts(texts);
}

// Cuts a trailing angle from a name: "panel hor 30", "panel_H-15" and "panel_30_V" all give
// "panel". "panel 30" has no plane mark and stays whole, as does a name with nothing before the
// suffix.
std::string set_stem(const std::string& name) {
    static const std::regex suffix(
        R"(^(.*?)(?:[ _](?:hor|ver|H|V) ?-?\d+(?:\.\d+)?|[ _]-?\d+(?:\.\d+)?_[HV])$)");
    std::smatch match;
    if (std::regex_match(name, match, suffix) && match[1].length() > 0) {
        return match[1];
    }
    return name;
}

// Groups stand in order of their first curve and members are indices into measured, valid only for
// that same list. Responses with an angle share a group when their stems agree, whichever import
// they came from; any other curve gets a group of its own, even under an equal name.
std::vector<MeasurementGroup> measurement_groups(const std::vector<sim::MeasuredCurve>& measured) {
    std::vector<MeasurementGroup> groups;
    for (std::size_t i = 0; i < measured.size(); ++i) {
        const sim::Measurement& m = measured[i].curve;
        const bool in_set = m.kind == sim::MeasurementKind::response && m.angle.has_value();
        const std::string name = in_set ? set_stem(m.name) : m.name;
        const auto it = std::find_if(groups.begin(), groups.end(), [&](const MeasurementGroup& g) {
            return in_set && g.is_set && g.name == name;
        });
        if (it != groups.end()) {
            it->members.push_back(i);
        } else {
            groups.push_back({name, {i}, in_set, m.kind});
        }
    }
    for (MeasurementGroup& g : groups) {
        if (!g.is_set) {
            continue;
        }
        // Orders by plane first, then by angle, so members.front() is the lowest angle of the
        // first plane. Being stable, it leaves curves of equal plane and angle in list order.
        std::stable_sort(g.members.begin(), g.members.end(), [&](std::size_t a, std::size_t b) {
            const sim::SetAngle& x = *measured[a].curve.angle;
            const sim::SetAngle& y = *measured[b].curve.angle;
            return std::pair(x.plane, x.degrees) < std::pair(y.plane, y.degrees);
        });
    }
    return groups;
}

// Reads every file before touching the store, so one unreadable file leaves the window's
// measurements as they were. Returns true only if curves were added.
bool import_measurements(QWidget* main, const QStringList& paths) {
    std::vector<sim::MeasuredCurve> added;
    try {
        for (const QString& path : paths) {
            added.push_back({sim::read_measurement(path.toStdString()), {}});
        }
    } catch (const std::exception& e) {
        platform::show_status(main, QString::fromUtf8(e.what()), true);
        return false;
    }
    // No paths, as when the file dialog is cancelled, ends here without a status message.
    if (added.empty()) {
        return false;
    }
    std::vector<sim::MeasuredCurve> all = window_measurements(main);
    const std::size_t before = all.size();
    all.insert(all.end(), added.begin(), added.end());
    // Runs before the store is written, so the keeper's references are made with the final names.
    give_groups_own_names(all, before);
    set_window_measurements(main, all);
    std::string names;
    for (const MeasurementGroup& g : measurement_groups(all)) {
        if (g.members.front() >= before) {
            names += (names.empty() ? "\"" : ", \"") + g.name + "\"" +
                     (g.is_set ? " (" + std::to_string(g.members.size()) + " angles)" : "");
        }
    }
    platform::show_status(main,
                          text_of("Imported " + std::to_string(added.size()) + " file" +
                                  (added.size() == 1 ? "" : "s") + " as references " + names +
                                  "; Tools → Align measurement level… sets the offset, distance "
                                  "and voltage"),
                          false);
    return true;
}

QDialog* open_alignment_dialog(QWidget* main) {
    // One dialog serves each main window: Close only hides it, and the next call finds it by
    // object name and shows it again.
    auto* dialog = main->findChild<QDialog*>("alignment_dialog", Qt::FindDirectChildrenOnly);
    if (dialog == nullptr) {
        dialog = new AlignmentDialog(main); // owned by the main window
    }
    dialog->show();
    dialog->raise();
    return dialog;
}

void install_measurements(QWidget* main) {
    (void)measurement_settings_object(main);
    // A second keeper would add its own set of references for the same groups.
    if (find_keeper(main) == nullptr) {
        (void)new MeasurementKeeper(main); // owned by the main window
    }
    platform::add_menu_action(main, "&File", "&Import measurement…", QKeySequence(), [main] {
        const QStringList paths =
            QFileDialog::getOpenFileNames(main, "Import measurement", QString(),
                                          "Measurements (*.frd *.zma *.csv *.txt);;All files (*)");
        (void)import_measurements(main, paths);
    });
    platform::add_menu_action(main, "&Tools", "&Align measurement level…", QKeySequence(),
                              [main] { (void)open_alignment_dialog(main); });
}

} // namespace frame
