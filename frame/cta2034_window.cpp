/*
 * Shows the CTA-2034 curves of the main window's design in a window of their own. recompute()
 * reads the fields and settings, writes them to a design file and starts a child; the child's JSON
 * goes through cta2034_from_json() to show_result(), which stores the curves in shown_ and draws
 * them. Changing the view or the sphere box redraws the stored curves, while a change of grid or
 * settings, or a press, starts a new computation if the window is visible. With the 2-D model no
 * child is started and the stored curves are dropped.
 */
#include "frame/cta2034_window.hpp"

#include "frame/child_run.hpp"
#include "frame/compare.hpp"
#include "frame/press.hpp"
#include "frame/settings_store.hpp"
#include "frame/window_parts.hpp"
#include "model/error.hpp"
#include "platform/files.hpp"
#include "platform/gui.hpp"
#include "platform/numtext.hpp"
#include "platform/plot.hpp"
#include "platform/plot_twin_axis.hpp"
#include "sim/design_file.hpp"
#include "sim/directivity.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace frame {

namespace {

// The band reviewers plot, and the decibels both axes span: the same scale on either side.
constexpr double low_hz = 20;
constexpr double high_hz = 20000;
constexpr double span_db = 50;

// A curve of the plot: which of the figures, its name, and whether it is an index (right axis).
struct Shown {
    // A pointer to member, so that a list of curves can be made without a result and then read
    // from whichever one is shown.
    const model::Vector sim::Cta2034::*values;
    const char* name;
    bool index;
};

// The indices must stay at the end of a list: draw() gives the second axis only the number of the
// first one. The sphere's index is added to the spinorama alone; the other views ignore
// `sphere_di`.
std::vector<Shown> curves_of(Cta2034Window::View view, bool sphere_di) {
    using C = sim::Cta2034;
    switch (view) {
    case Cta2034Window::View::early_reflections:
        return {{&C::early_reflections, "Early Reflections", false},
                {&C::floor_bounce, "Floor Bounce", false},
                {&C::ceiling_bounce, "Ceiling Bounce", false},
                {&C::front_wall, "Front Wall", false},
                {&C::side_wall, "Side Wall", false},
                {&C::rear_wall, "Rear Wall", false}};
    case Cta2034Window::View::in_room:
        return {{&C::estimated_in_room, "Estimated In-Room Response", false},
                {&C::listening_window, "Listening Window", false}};
    case Cta2034Window::View::spinorama:
        break;
    }
    std::vector<Shown> out{{&C::on_axis, "On Axis", false},
                           {&C::listening_window, "Listening Window", false},
                           {&C::early_reflections, "Early Reflections", false},
                           {&C::sound_power, "Sound Power", false},
                           {&C::early_reflections_di, "Early Reflections DI", true},
                           {&C::sound_power_di, "Sound Power DI", true}};
    if (sphere_di) {
        out.push_back({&C::di_sphere, "DI on the sphere (On Axis − Sound Power)", true});
    }
    return out;
}

// The largest and smallest finite value of `v` within the plotted band.
std::pair<double, double> band_extremes(const model::Vector& f, const model::Vector& v) {
    // When no value in the band is finite, the result stays (infinity, −infinity); draw()
    // recognises levels that cannot be plotted by this. `v` must be as long as `f`, since one
    // index reads both.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (Eigen::Index k = 0; k < f.size(); ++k) {
        if (f(k) >= low_hz && f(k) <= high_hz && std::isfinite(v(k))) {
            low = std::min(low, v(k));
            high = std::max(high, v(k));
        }
    }
    return {low, high};
}

QString summary_text(std::size_t frequencies, double distance,
                     const sim::RadiationSettings& settings) {
    return QString("CTA-2034-A spin: 70 points at %1 m, %2 frequencies; %3")
        .arg(QString::fromStdString(platform::general_number_text(distance)))
        .arg(frequencies)
        .arg(QString::fromStdString(sim::radiation_summary(settings)));
}

// An absent key gives an undefined value, which fails the array test as well. An element that is
// not a number becomes NaN rather than being dropped, so each value keeps the place of its
// frequency: [80, null, 82] gives 80, NaN, 82.
model::Vector numbers_of(const QJsonValue& value, const QString& name) {
    if (!value.isArray()) {
        throw model::Error("cta2034",
                           "the CTA-2034 result has no curve \"" + name.toStdString() + "\"");
    }
    const QJsonArray list = value.toArray();
    model::Vector out(list.size());
    for (qsizetype k = 0; k < list.size(); ++k) {
        out(k) = list[k].isDouble() ? list[k].toDouble() : std::nan("");
    }
    return out;
}

// The plot's frame before there are curves: the band and the levels a panel reaches, no curve.
void empty_frame(const std::string& title) {
    platform::semilogx(Eigen::ArrayXd::LinSpaced(2, low_hz, high_hz), Eigen::ArrayXXd(2, 0));
    platform::title(title);
    platform::xlabel("Frequency (Hz)");
    platform::ylabel("Level (dB re 20 µPa)");
    platform::grid(true);
    // 100 − 50 puts the empty frame at 50 to 100 dB, the same span that draw() gives the curves.
    platform::axis({low_hz, high_hz, 100 - span_db, 100});
}

} // namespace

sim::Cta2034 cta2034_from_json(const QByteArray& document) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(document, &error);
    // After a parse error the document is null and its object() empty, so the key can be looked up
    // before the error is tested; `spin` is then undefined.
    const QJsonValue spin = doc.object().value("cta2034");
    if (error.error != QJsonParseError::NoError || !spin.isObject()) {
        throw model::Error("cta2034", "the CTA-2034 result could not be read: " +
                                          error.errorString().toStdString());
    }
    const QJsonObject c = spin.toObject();
    // In the order of sim::cta2034_curve_names.
    using C = sim::Cta2034;
    // Each member is paired with the name at the same index, so a new curve needs its entry at the
    // same position in both lists. The compiler rejects an entry too many, but a missing one
    // leaves a null member pointer at the end.
    constexpr std::array<model::Vector C::*, sim::cta2034_curve_names.size()> members{
        &C::on_axis,
        &C::listening_window,
        &C::early_reflections,
        &C::sound_power,
        &C::early_reflections_di,
        &C::sound_power_di,
        &C::estimated_in_room,
        &C::floor_bounce,
        &C::ceiling_bounce,
        &C::front_wall,
        &C::side_wall,
        &C::rear_wall,
        &C::di_sphere};
    sim::Cta2034 out;
    out.f = numbers_of(c.value("f"), "f");
    for (std::size_t i = 0; i < sim::cta2034_curve_names.size(); ++i) {
        const std::string_view key = sim::cta2034_curve_names[i];
        const QString name = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
        model::Vector values = numbers_of(c.value(name), name);
        // draw() copies each curve into a column with as many rows as there are frequencies, and
        // band_extremes() reads both with one index, so a curve of another length must be stopped
        // here.
        if (values.size() != out.f.size()) {
            throw model::Error("cta2034", "the CTA-2034 curve \"" + name.toStdString() +
                                              "\" has another length than its frequencies");
        }
        out.*members[i] = std::move(values);
    }
    return out;
}

Cta2034Window::Cta2034Window(QWidget* main, QString program)
    : QWidget(main, Qt::Window), main_(main) {
    setObjectName("cta2034_window");
    setWindowTitle("tamblor — CTA-2034 (spinorama)");
    resize(1000, 680);
    // Made before build(), which puts this run's progress bar and Cancel button into the layout.
    run_ = std::make_unique<ChildRun>(
        this, "cta2034", std::move(program),
        ChildJob::Handlers{{},
                           [this](const QByteArray& output) {
                               // This handler runs from the event loop, which an exception must
                               // not reach. When the reading fails, show_result() is not entered,
                               // so the earlier curves stay in place under the message.
                               try {
                                   show_result(cta2034_from_json(output));
                               } catch (const std::exception& e) {
                                   say(QString::fromStdString(e.what()), true);
                               }
                           },
                           [this](const QString& why) { say("CTA-2034 failed: " + why, true); }},
        [this] { say("Cancelled: the plot still shows the last finished computation", false); });

    build();
    // Connected after build(): adding the first items to a combo box moves its index from −1 to 0,
    // which would otherwise count as a choice and call the handler.
    connect(view_, &QComboBox::currentIndexChanged, this, [this] {
        // Index 0 is the spinorama, the one view that can show the sphere's index. Disabling the
        // box keeps its tick, so the curve is back when that view is chosen again.
        sphere_di_->setEnabled(view_->currentIndex() == 0);
        redraw();
    });
    connect(sphere_di_, &QCheckBox::toggled, this, [this] { redraw(); });
    // Another grid means other frequencies, so the stored curves cannot serve and a child must
    // run. A hidden window skips this, because open_view() computes afresh anyway.
    connect(grid_, &QComboBox::currentIndexChanged, this, [this] {
        if (isVisible()) {
            recompute();
        }
    });
    // A change of the radiation settings (the Directivity window's, or an opened design's,
    // set one by one) is computed once, when it is done.
    watch_settings_after(radiation_settings_object(main_), this, [this] {
        if (isVisible()) {
            recompute();
        }
    });
    // The membrane's own settings matter only while it is chosen.
    watch_settings_after(diaphragm_settings_object(main_), this, [this] {
        if (isVisible() && window_radiation_texts(main_)[sim::RadiationSetting::film] != "ideal") {
            recompute();
        }
    });
}

// Defined here, where ChildRun is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
Cta2034Window::~Cta2034Window() = default;

void Cta2034Window::build() {
    auto* layout = new QVBoxLayout(this);
    auto* controls = new QHBoxLayout;
    view_ = new QComboBox(this);
    view_->setObjectName("cta2034_view");
    // The items follow the order of the View enum, because draw() casts the current index to it. A
    // new view needs the same position in both.
    view_->addItems({"Spinorama: On Axis, Listening Window, Early Reflections, Sound Power, DIs",
                     "Early Reflections and its five groups", "Estimated In-Room Response"});
    grid_ = new QComboBox(this);
    grid_->setObjectName("cta2034_grid");
    // recompute() takes index 1 as the press grid and any other index as the dense one, so the
    // order of these items matters.
    grid_->addItems({"Dense grid (48 per octave)", "Press grid (101 points)"});
    sphere_di_ = new QCheckBox("DI on the sphere", this);
    sphere_di_->setObjectName("cta2034_sphere_di");
    sphere_di_->setToolTip("On Axis − Sound Power, on the right axis: the directivity index over "
                           "the whole sphere");
    const auto labelled = [this, controls](const QString& text, QWidget* w) {
        auto* label = new QLabel(text, this);
        label->setBuddy(w);
        controls->addWidget(label);
        controls->addWidget(w);
    };
    labelled("Show", view_);
    labelled("Grid", grid_);
    controls->addWidget(sphere_di_);
    controls->addStretch(1);
    controls->addWidget(run_->progress_bar());
    controls->addWidget(run_->cancel_button());
    layout->addLayout(controls);
    // Above the plot and wrapped: the 2-D model's refusal must be read, not cut.
    message_ = new QLabel(this);
    message_->setObjectName("cta2034_message");
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->hide();
    layout->addWidget(message_);

    plot_ = platform::create_plot_axes(this);
    plot_->setObjectName("cta2034_axes");
    layout->addWidget(plot_, 1);
    // The calls in empty_frame() name no plot, so this one is made current first.
    platform::axes(platform::Value(plot_));
    empty_frame("CTA-2034 (spinorama)");
    platform::zoom(true);

    summary_ = status_label(this, "cta2034_summary");
    layout->addWidget(summary_);
}

void Cta2034Window::say(const QString& text, bool error) {
    show_message(message_, text, error);
    // An empty text hides the label, which then takes no height from the plot.
    message_->setVisible(!text.isEmpty());
}

bool Cta2034Window::computing() const {
    return run_->running();
}

void Cta2034Window::open_view() {
    show();
    raise();
    // Changes made while the window was closed were not followed, so each opening computes from
    // the present fields.
    recompute();
}

void Cta2034Window::closeEvent(QCloseEvent* event) {
    // Closed, the window computes nothing: the child goes at once.
    if (run_->stop()) {
        // Said only when a run was really cut short; otherwise the label keeps its last message.
        say("Cancelled when the window closed", false);
    }
    QWidget::closeEvent(event);
}

// The 2-D model has no vertical orbit and no sphere: nothing is drawn rather than a wrong curve.
void Cta2034Window::refuse_two_d() {
    // Emptied so that redraw() returns at once: otherwise choosing another view would bring the
    // earlier 3-D curves back beside the refusal.
    shown_.reset();
    platform::axes(platform::Value(plot_));
    platform::cla();
    empty_frame("CTA-2034 needs the 3-D radiation");
    // A spinorama drawn before may have left its index axis showing.
    platform::hide_second_axis(plot_);
    summary_->clear();
    summary_->setToolTip({});
    say("CTA-2034 needs the 3-D radiation: the 2-D model's strips are infinitely long, so it has "
        "no vertical orbit and no sphere. Turn it on in View → Directivity…, Radiation: 3-D "
        "(panel height).",
        false);
    // Comes after say(), so that nothing show_message() does to the label's style can undo it.
    message_->setStyleSheet("font-weight: bold;");
}

void Cta2034Window::recompute() {
    // The earlier run ends first, even if the new fields are then refused, so that no result of
    // the old fields can arrive later. An error further on ends in the message below, and the
    // curves already drawn stay.
    run_->stop();
    try {
        const sim::FieldTexts texts = read_field_texts(platform::guidata(platform::Value(main_)));
        const sim::Design design = sim::design_from_texts(texts);
        const sim::RadiationTexts radiation_texts = window_radiation_texts(main_);
        const sim::DiaphragmTexts film_texts = window_diaphragm_texts(main_);
        const sim::RadiationSettings settings =
            sim::radiation_from_texts(radiation_texts, film_texts, design);
        if (!settings.three_d) {
            refuse_two_d();
            return;
        }
        (void)sim::panel_shape(design, settings); // refuses an arc that closes on itself
        const auto kind = grid_->currentIndex() == 1 ? sim::GridKind::press : sim::GridKind::dense;
        // Asked for after stop(), since cancelling removes the folder of the run being prepared.
        // The file must be written before start(), as the child reads it.
        const QString design_path = run_->job().file_path("design.json");
        // The file carries the typed texts, not the parsed values. Parsing them above catches a
        // bad field before a child is started, decides between 2-D and 3-D and supplies the
        // figures for the summary.
        platform::write_file(design_path.toStdString(),
                             sim::design_json(texts, window_drive_texts(main_), radiation_texts, {},
                                              {}, film_texts));
        // Kept apart from shown_distance_ until the result arrives. If the distance goes from 3 m
        // to 4 m and the view is changed during the run, or the run is cancelled, the old curves
        // must still be labelled 3 m.
        job_distance_ = design.r;
        job_summary_ = summary_text(static_cast<std::size_t>(sim::grid_frequencies(kind).size()),
                                    design.r, settings);
        // Shown before start(): if a failure were reported during start(), its handler would hide
        // the controls, and showing them afterwards would leave them up with no child running.
        run_->set_busy(true);
        say("Computing the CTA-2034 spin…", false);
        run_->job().start({"--design", design_path, "--cta2034", "--grid",
                           QString::fromStdString(sim::grid_name(kind)), "--json"});
    } catch (const std::exception& e) {
        // stop() has already hidden the controls; this covers an error raised after
        // set_busy(true).
        run_->set_busy(false);
        say(QString::fromStdString(e.what()), true);
    }
}

void Cta2034Window::show_result(sim::Cta2034 c) {
    shown_ = std::move(c);
    // Taken over together with the curves and before redraw(), which writes the distance into the
    // axis label.
    shown_distance_ = job_distance_;
    summary_->setText(job_summary_);
    summary_->setToolTip(job_summary_);
    redraw();
}

void Cta2034Window::redraw() {
    if (!shown_) {
        return;
    }
    try {
        draw();
        say("", false);
    } catch (const std::exception& e) {
        say(QString::fromStdString(e.what()), true);
    }
}

// Levels on the left axis, indices on the right one at the same decibels per pixel: the left
// axis up to the first ten at least 5 dB over the loudest level in the band, the right one from
// −10 dB (lower when an index comes within 5 dB of it), both on whole tens: one grid serves both.
void Cta2034Window::draw() {
    const sim::Cta2034& c = *shown_;
    const auto view = static_cast<View>(view_->currentIndex());
    const std::vector<Shown> curves = curves_of(view, sphere_di_->isChecked());
    Eigen::ArrayXXd columns(c.f.size(), static_cast<Eigen::Index>(curves.size()));
    std::vector<std::string> names;
    double loudest = -std::numeric_limits<double>::infinity();
    double lowest_index = -10;
    // One past the last curve stands for "no index in this view"; if it is still so after the
    // loop, the right axis is hidden.
    int first_index = static_cast<int>(curves.size());
    for (std::size_t n = 0; n < curves.size(); ++n) {
        const model::Vector& values = c.*(curves[n].values);
        columns.col(static_cast<Eigen::Index>(n)) = values;
        names.emplace_back(curves[n].name);
        const auto [low, high] = band_extremes(c.f, values);
        if (curves[n].index) {
            first_index = std::min(first_index, static_cast<int>(n));
            // A lowest index of −7 dB gives floor(−12 / 10) · 10 = −20, while −3 dB gives −10. An
            // index without a finite value in the band has an infinite `low`, and the minimum
            // leaves lowest_index as it was.
            lowest_index = std::min(lowest_index, std::floor((low - 5) / 10) * 10);
        } else {
            // Only levels count here; the indices have their own axis and must not move the left
            // one.
            loudest = std::max(loudest, high);
        }
    }
    if (!std::isfinite(loudest)) {
        // `loudest` is still −infinity when no level has a finite value in the band. The error is
        // thrown before the plot is cleared, so the earlier picture stays under the message.
        throw model::Error("cta2034", "the CTA-2034 levels are not finite in 20 Hz–20 kHz");
    }
    // A loudest level of 92.3 dB gives ceil(9.73) · 10 = 100 and a bottom of 50. Exactly 95 dB
    // still gives 100, but 95.1 dB gives 110.
    const double top = std::ceil((loudest + 5) / 10) * 10;
    const double bottom = top - span_db;
    platform::axes(platform::Value(plot_));
    platform::cla();
    platform::semilogx(c.f, columns);
    if (first_index < static_cast<int>(curves.size())) {
        // The last argument is how far left-hand values lie above right-hand ones at the same
        // height. With a bottom of 50 and a lowest index of −10 it is 60, so an index of 0 dB is
        // level with 60 dB on the left.
        platform::put_on_second_axis(plot_, first_index, "Directivity index (dB)",
                                     bottom - lowest_index);
    } else {
        platform::hide_second_axis(plot_);
    }
    platform::curve_names(names, true);
    platform::legend_top_left(plot_);
    platform::title(view == View::spinorama           ? "CTA-2034 (spinorama), 3-D radiation"
                    : view == View::early_reflections ? "CTA-2034 early reflections"
                                                      : "CTA-2034 estimated in-room response");
    platform::xlabel("Frequency (Hz)");
    platform::ylabel("Level (dB re 20 µPa at " + platform::general_number_text(shown_distance_) +
                     " m for 2.83 V)");
    platform::grid(true);
    platform::axis({low_hz, high_hz, bottom, top});
}

Cta2034Window* install_cta2034(QWidget* window, const QString& program) {
    auto* view = new Cta2034Window(window, program.isEmpty() ? sibling_program()
                                                             : program); // owned by window
    // Kept with the main plots as references while this window is open.
    add_reference_plots(window, view, {view->plot()});
    platform::add_menu_action(window, "&View", "CTA-2034 (&spinorama)…",
                              QKeySequence("Ctrl+Shift+D"), [view] { view->open_view(); });
    // Connected after the press's own connection, so it sees the fields of the press just made.
    if (auto* button = window->findChild<QPushButton*>("simulation_button")) {
        // `view` is the context object, so the connection ends with the window and the lambda
        // cannot run on a deleted one.
        QObject::connect(button, &QPushButton::clicked, view, [view] {
            if (view->isVisible()) {
                view->recompute();
            }
        });
    }
    return view;
}

} // namespace frame
