#include "frame/drive_window.hpp"

#include "frame/child_run.hpp"
#include "frame/compare.hpp"
#include "frame/press.hpp"
#include "frame/settings_store.hpp"
#include "frame/window_parts.hpp"
#include "model/constants.hpp"
#include "platform/dialogs.hpp"
#include "platform/files.hpp"
#include "platform/gui.hpp"
#include "platform/numtext.hpp"
#include "platform/palette.hpp"
#include "platform/plot.hpp"
#include "sim/design_file.hpp"
#include "sim/diaphragm.hpp"
#include "sim/drive.hpp"
#include "sim/drive_film_bytes.hpp"

#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>

namespace frame {

namespace {

constexpr const char* window_name = "drive_window";
constexpr const char* segment_note =
    "Segment 1's resistor is shown as the network wires it: twice the typed centre resistor.";
// The film's result on the dense grid of 1000 strips is about 20 MB.
constexpr std::size_t max_film_bytes = std::size_t{1} << 30;
using model::pi;

QString text_of(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// "drive_input_voltage_edit" for the setting "input-voltage".
QString edit_name(const sim::DriveSettingInfo& info) {
    return "drive_" + text_of(info.option).replace('-', '_') + "_edit";
}

// The fields and the settings of the main window, read afresh and checked; throws what the
// checks refuse.
struct Typed {
    sim::FieldTexts texts;
    sim::DriveTexts drive;
    sim::RadiationTexts radiation_texts;
    sim::DiaphragmTexts film_texts;
    sim::Design design;
    sim::DriveSettings settings;
    // The on-axis levels take the Directivity window's radiation model, the film the main
    // window's film settings.
    sim::RadiationSettings radiation;

    [[nodiscard]] std::string key() const {
        return film_key(texts, drive, radiation_texts, film_texts);
    }
};

Typed read_typed(QWidget* main) {
    Typed t;
    t.texts = frame::read_field_texts(platform::guidata(platform::Value(main)));
    t.design = sim::design_from_texts(t.texts);
    t.drive = frame::window_drive_texts(main);
    t.settings = sim::drive_settings_from_texts(t.drive);
    t.radiation_texts = frame::window_radiation_texts(main);
    t.film_texts = frame::window_diaphragm_texts(main);
    t.radiation = sim::radiation_from_texts(t.radiation_texts, t.film_texts, t.design);
    return t;
}

// The same radiation with the ideal film: for the figures that do not depend on the film.
sim::RadiationSettings without_film(sim::RadiationSettings radiation) {
    radiation.film.reset();
    return radiation;
}

// A film that collapses (or has no bias to move it) is refused before any solve: its answer in
// words costs nothing and needs no child.
bool film_needs_solving(const Typed& t) {
    return t.design.Vstatic != 0 && sim::diaphragm_stability(t.design, *t.radiation.film).stable();
}

struct Figures {
    sim::FieldTexts texts;
    sim::DriveTexts drive;
    sim::DriveFigures figures;
};

// The window program starts no threads: one for the radiation sum. With the membrane film its
// run comes from the Drive window, which has it once it has shown the figures.
Figures compute(QWidget* main, bool need_film) {
    const Typed t = read_typed(main);
    if (!t.radiation.film || !need_film) {
        return {t.texts, t.drive,
                sim::compute_drive(t.design, t.settings, without_film(t.radiation), 1)};
    }
    if (!film_needs_solving(t)) {
        return {t.texts, t.drive, sim::compute_drive(t.design, t.settings, t.radiation, 1)};
    }
    const auto* drive = main->findChild<DriveWindow*>(window_name, Qt::FindDirectChildrenOnly);
    const sim::DriveFilm* film = drive != nullptr ? drive->film_for(t.key()) : nullptr;
    if (film == nullptr) {
        throw model::Error("drive", "the membrane film's excursion for these settings is not "
                                    "computed yet: export once the Drive window shows it");
    }
    return {t.texts, t.drive, sim::compute_drive(t.design, t.settings, t.radiation, *film, 1)};
}

std::vector<double> values(const Eigen::ArrayXd& a) {
    return {a.begin(), a.end()}; // the plot layer draws a non-finite value as a gap
}

using platform::PlotAxis;

QColor colour(QRgb rgb) {
    return platform::palette::colour(rgb);
}

void add_graph(QWidget* plot, const std::vector<double>& f, const std::vector<double>& y,
               const QColor& colour, const std::string& name, double width = 1.4,
               Qt::PenStyle dashes = Qt::SolidLine, bool second_axis = false) {
    platform::CurveStyle style;
    style.colour = colour;
    style.width = width;
    style.dashes = dashes;
    style.second_axis = second_axis;
    (void)platform::add_curve(plot, f, y, name, style);
}

// A level across the whole band, at the plot's own frequencies: the readout and the CSV give it
// at each like the curves.
void add_line(QWidget* plot, const std::vector<double>& f, double level, const QColor& colour,
              const std::string& name, double width, Qt::PenStyle dashes) {
    add_graph(plot, f, std::vector<double>(f.size(), level), colour, name, width, dashes);
}

std::pair<double, double> finite_range(const std::vector<double>& y, double low, double high) {
    for (const double v : y) {
        if (std::isfinite(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    return {low, high};
}

// Title, labels, grid, zoom and the limits a double-click returns to; the legend goes where
// the curves leave it most room.
void finish_plot(QWidget* plot, const std::string& title, const std::string& y_label, double y_low,
                 double y_high, bool legend) {
    platform::axes(platform::Value(plot));
    platform::grid(true);
    platform::zoom(true);
    platform::set_title(plot, title);
    platform::set_axis_label(plot, PlotAxis::x, "Frequency (Hz)");
    // The readout takes each value's unit from its axis's label.
    platform::set_axis_label(plot, PlotAxis::y, y_label);
    platform::set_limits(plot, {10, 100000, y_low, y_high});
    platform::set_legend_font_size(plot, 8);
    platform::show_legend(plot, legend);
}

void start_plot(QWidget* plot, platform::AxisScale y_scale) {
    platform::clear_curves(plot);
    platform::set_axis_scale(plot, PlotAxis::x, platform::AxisScale::frequency);
    platform::set_axis_scale(plot, PlotAxis::y, y_scale);
}

void draw_load(QWidget* plot, const sim::DriveFigures& fig, const std::vector<double>& f) {
    start_plot(plot, platform::AxisScale::logarithmic);
    const std::vector<double> magnitude = values(fig.z_primary.abs());
    const std::vector<double> phase = values(fig.z_primary.arg() * 180 / pi);
    add_graph(plot, f, magnitude, colour(platform::palette::blue), "|Z|");
    platform::show_axis(plot, PlotAxis::y2, true);
    platform::set_axis_label(plot, PlotAxis::y2, "Phase (degrees)");
    platform::set_axis_range(plot, PlotAxis::y2, -90, 90);
    add_graph(plot, f, phase, colour(platform::palette::orange), "phase", 1.2, Qt::DashLine, true);
    const auto [low, high] = finite_range(magnitude, INFINITY, -INFINITY);
    finish_plot(plot, "Amplifier load at the primary", "|Z| (Ω)", low / 1.5, high * 1.5, true);
}

void draw_segments(QWidget* plot, const sim::DriveFigures& fig, const std::vector<double>& f,
                   const model::RealMatrix& per_segment) {
    const auto& colours = platform::default_colour_order();
    for (Eigen::Index n = 0; n < per_segment.cols(); ++n) {
        add_graph(plot, f, values(per_segment.col(n)),
                  colours[static_cast<std::size_t>(n) % colours.size()],
                  "segment " + sim::segment_name(fig, n));
    }
}

void draw_power(QWidget* plot, const sim::DriveFigures& fig, const std::vector<double>& f) {
    start_plot(plot, platform::AxisScale::logarithmic);
    draw_segments(plot, fig, f, fig.power_sine);
    const auto [low, high] = finite_range(values(fig.power_sine.reshaped()), INFINITY, -INFINITY);
    char title[96];
    std::snprintf(title, sizeof title, "Resistor power, sine of %.3g V rms", fig.input_voltage);
    finish_plot(plot, title, "Power (W)", std::max(low, high * 1e-8) / 2, high * 2,
                fig.power_sine.cols() <= platform::max_legend_entries);
}

void draw_field(QWidget* plot, const sim::DriveFigures& fig, const std::vector<double>& f) {
    start_plot(plot, platform::AxisScale::linear);
    draw_segments(plot, fig, f, fig.field);
    add_line(plot, f, fig.breakdown, colour(platform::palette::limit_red),
             fig.breakdown_from_law ? "breakdown (air)" : "breakdown limit", 1.6, Qt::DashLine);
    // The field the maximum input is held to: the design margin's share of breakdown.
    char allowed[64];
    std::snprintf(allowed, sizeof allowed, "allowed (%.3g %% of breakdown)",
                  100 * fig.design_margin);
    add_line(plot, f, fig.allowed_field, colour(platform::palette::dark_red), allowed, 1.2,
             Qt::DotLine);
    auto [low, high] = finite_range(values(fig.field.reshaped()), fig.allowed_field, fig.breakdown);
    if (fig.wire) {
        // The wires' surface beside the uniform gap: the largest over the segments and its
        // own allowed share of Peek's onset.
        const QColor wire = colour(platform::palette::black); // no segment has it
        const std::vector<double> peak = values(fig.wire_field_peak);
        add_graph(plot, f, peak, wire,
                  fig.wire_insulated ? "outside the wires' coating" : "at the wires' surface", 2.0);
        add_line(plot, f, fig.wire_allowed_field, wire, "allowed at the wires (Peek)", 1.2,
                 Qt::DotLine);
        std::tie(low, high) = finite_range(peak, std::min(low, fig.wire_allowed_field),
                                           std::max(high, fig.wire_allowed_field));
    }
    const double pad = std::max(0.05, (high - low) * 0.1);
    char title[96];
    std::snprintf(title, sizeof title, "Peak field, diaphragm to stator, at %.3g V rms",
                  fig.input_voltage);
    finish_plot(plot, title, "Field (kV/mm)", low - pad, high + pad,
                fig.field.cols() < platform::max_legend_entries);
}

void draw_level(QWidget* plot, const sim::DriveFigures& fig, const std::vector<double>& f) {
    start_plot(plot, platform::AxisScale::linear);
    const std::vector<double> level = values(fig.max_level_on_axis);
    const std::array<std::pair<sim::Limit, QRgb>, 5> limits{{
        {sim::Limit::field, platform::palette::dark_red},
        {sim::Limit::amplifier, platform::palette::blue},
        {sim::Limit::resistor, platform::palette::yellow},
        {sim::Limit::wire_field, platform::palette::black},
        {sim::Limit::excursion, platform::palette::curve_order[4]}, // green
    }};
    for (const auto& [limit, rgb] : limits) {
        // The wires' and the film's limits only where they are set.
        if ((limit == sim::Limit::wire_field && !fig.wire) ||
            (limit == sim::Limit::excursion && !fig.film)) {
            continue;
        }
        // Each run of one binding limit, joined to the first point of the next.
        std::vector<double> y(level.size(), NAN);
        for (std::size_t k = 0; k < level.size(); ++k) {
            if (fig.binding[k] == limit || (k > 0 && fig.binding[k - 1] == limit)) {
                y[k] = level[k];
            }
        }
        add_graph(plot, f, y, colour(rgb), sim::limited_by(limit), 2.4);
    }
    const auto [low, high] = finite_range(level, INFINITY, -INFINITY);
    const bool any = std::isfinite(low);
    finish_plot(plot,
                // The model's short name fits the title at every size; the summary says it whole.
                "Maximum level on axis at " + platform::general_number_text(fig.distance) + " m (" +
                    fig.radiation.substr(0, 3) + ")",
                "Level (dB re 20 µPa)", any ? low - 5 : 0, any ? high + 5 : 1, true);
}

// The readout is the plot layer's: each value with the unit of its axis.
QWidget* make_plot(QWidget* parent, const char* name) {
    QWidget* plot = platform::create_plot_axes(parent);
    plot->setObjectName(name);
    return plot;
}

} // namespace

DriveWindow::DriveWindow(QWidget* main, QString program)
    : QMainWindow(main, Qt::Window), main_(main), store_(drive_settings_object(main)) {
    setObjectName(window_name);
    // Closing hides it; it computes only while shown.
    setWindowTitle(main->windowTitle() + " — Drive and safety");
    run_ = std::make_unique<ChildRun>(
        this, "drive", std::move(program),
        ChildJob::Handlers{{},
                           [this](const QByteArray&) { film_done(); },
                           [this](const QString& why) {
                               job_film_.reset();
                               show_film_state("none, " + why, "no film figures");
                               platform::show_status(this, "The film's excursion limit: " + why,
                                                     true);
                           }},
        [this] {
            job_film_.reset();
            show_film_state("cancelled", "cancelled");
            platform::show_status(
                this, "Cancelled: the film's excursion limit and the levels are not shown", false);
        });
    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->addWidget(settings_panel());
    auto* grid = new QGridLayout;
    row->addLayout(grid, 1);
    const std::array<const char*, 4> names{"drive_load_axes", "drive_power_axes",
                                           "drive_field_axes", "drive_level_axes"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        plots_[i] = make_plot(central, names[i]);
        // Room for the longest title and the axis labels.
        plots_[i]->setMinimumSize(312, 250);
        grid->addWidget(plots_[i], static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    setCentralWidget(central);
    // Kept with the main plots as references while this window is open.
    add_reference_plots(main, this, {plots_.begin(), plots_.end()});
    // The smallest size is the layout's: whole titles, and it fits a 1024×600 screen; the
    // settings scroll when the window is lower than they are.
    resize(1400, 820);

    connect(compute_, &QPushButton::clicked, this, [this] { recompute(); });
    connect(zma_, &QPushButton::clicked, this, [this] {
        export_with_dialog("Export amplifier load", "amplifier load.zma", "ZMA impedance (*.zma)",
                           export_drive_zma);
    });
    connect(csv_, &QPushButton::clicked, this, [this] {
        export_with_dialog("Export drive figures", "drive figures.csv", "CSV file (*.csv)",
                           export_drive_csv);
    });

    // The settings live with the main window: the fields edit them there, and a design opened
    // there shows here.
    show_settings();
    for (QLineEdit* edit : edits_) {
        connect(edit, &QLineEdit::textEdited, this, [this] { store_typed_settings(); });
        connect(edit, &QLineEdit::returnPressed, this, [this] { recompute(); });
    }
    connect(grid_, &QComboBox::activated, this, [this] { store_typed_settings(); });
    connect(store_, &SettingsStore::changed, this, [this] { show_settings(); });
    // The levels follow the radiation model, and the membrane's own settings while it is chosen;
    // each burst of changes (an opened design's) is computed once.
    watch_settings_after(radiation_settings_object(main), this, [this] {
        if (isVisible()) {
            recompute();
        }
    });
    watch_settings_after(diaphragm_settings_object(main), this, [this] {
        if (isVisible() && window_radiation_texts(main_)[sim::RadiationSetting::film] != "ideal") {
            recompute();
        }
    });

    // After the press's own connection: the fields are read afresh, as the press read them.
    if (auto* button = main->findChild<QPushButton*>("simulation_button")) {
        connect(button, &QPushButton::clicked, this, [this] {
            if (isVisible()) {
                recompute();
            }
        });
    }
}

QWidget* DriveWindow::settings_panel() {
    auto* panel = new QWidget;
    auto* column = new QVBoxLayout(panel);
    auto* form = new QFormLayout;
    column->addLayout(form);
    for (std::size_t i = 0; i + 1 < sim::drive_setting_count; ++i) {
        const sim::DriveSettingInfo& info = sim::drive_setting_infos()[i];
        auto* edit = new QLineEdit(panel);
        edit->setObjectName(edit_name(info));
        edit->setPlaceholderText(text_of(info.blank_means));
        form->addRow(text_of(info.label), edit);
        edits_.push_back(edit);
    }
    grid_ = new QComboBox(panel);
    grid_->setObjectName("drive_grid_menu");
    grid_->addItem("dense, 48 per octave", "dense");
    grid_->addItem("press, 101 points", "press");
    // On a row of its own under its label: the field column is too narrow for its items.
    grid_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    grid_->setMinimumWidth(grid_->sizeHint().width());
    auto* grid_label =
        new QLabel(text_of(sim::drive_setting_info(sim::DriveSetting::grid).label), panel);
    grid_label->setBuddy(grid_);
    auto* grid_row = new QHBoxLayout;
    grid_row->addWidget(grid_label);
    grid_row->addStretch();
    grid_row->addWidget(grid_);
    form->addRow(grid_row);

    compute_ = new QPushButton("&Compute", panel);
    compute_->setObjectName("drive_compute_button");
    zma_ = new QPushButton("Export load as &ZMA…", panel);
    zma_->setObjectName("drive_zma_button");
    csv_ = new QPushButton("Export figures as C&SV…", panel);
    csv_->setObjectName("drive_csv_button");
    for (QPushButton* b : {compute_, zma_, csv_}) {
        column->addWidget(b);
    }
    auto* busy = new QHBoxLayout;
    busy->addWidget(run_->progress_bar(), 1);
    busy->addWidget(run_->cancel_button());
    column->addLayout(busy);
    summary_ = new QLabel(panel);
    summary_->setObjectName("drive_summary");
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(summary_);
    column->addStretch();

    // The panel scrolls up and down in a low window.
    return scrolling_panel(this, panel, 340, "drive_settings_scroll");
}

void DriveWindow::show_settings() {
    const sim::DriveTexts texts = window_drive_texts(main_);
    for (std::size_t i = 0; i < edits_.size(); ++i) {
        const QString text = QString::fromStdString(texts.text[i]);
        if (edits_[i]->text() != text) {
            edits_[i]->setText(text);
        }
    }
    const int index = grid_->findData(QString::fromStdString(texts[sim::DriveSetting::grid]));
    if (grid_->currentIndex() != index) {
        grid_->setCurrentIndex(index);
    }
}

void DriveWindow::store_typed_settings() {
    sim::DriveTexts texts;
    for (std::size_t i = 0; i < edits_.size(); ++i) {
        texts.text[i] = edits_[i]->text().toStdString();
    }
    texts[sim::DriveSetting::grid] = grid_->currentData().toString().toStdString();
    store_->set_texts({texts.text.begin(), texts.text.end()});
}

struct DriveWindow::FilmJob {
    QString output; // the child's film file, gone with its folder once the run has ended
    std::string key;
    sim::Design design;
    sim::DriveSettings settings;
    sim::RadiationSettings radiation;
};

DriveWindow::~DriveWindow() = default;

bool DriveWindow::computing() const {
    return run_->running();
}

const sim::DriveFilm* DriveWindow::film_for(const std::string& key) const {
    return film_ && key == film_key_ ? &*film_ : nullptr;
}

void DriveWindow::closeEvent(QCloseEvent* event) {
    // Closed, the window computes nothing: the child goes at once.
    if (run_->stop()) {
        job_film_.reset();
    }
    QMainWindow::closeEvent(event);
}

void DriveWindow::recompute() {
    run_->stop();
    job_film_.reset();
    try {
        const Typed t = read_typed(main_);
        if (!t.radiation.film || !film_needs_solving(t)) {
            draw(sim::compute_drive(t.design, t.settings, t.radiation, 1), false);
            return;
        }
        std::string key = t.key();
        if (const sim::DriveFilm* film = film_for(key)) {
            draw(sim::compute_drive(t.design, t.settings, t.radiation, *film, 1), false);
            return;
        }
        // What needs no film shows at once; the figures also check every setting before the
        // child is started.
        draw(sim::compute_drive(t.design, t.settings, without_film(t.radiation), 1), true);
        const QString design_path = run_->job().file_path("design.json");
        platform::write_file(
            design_path.toStdString(),
            sim::design_json(t.texts, t.drive, t.radiation_texts, {}, {}, t.film_texts));
        job_film_ = std::make_unique<FilmJob>(FilmJob{
            run_->job().file_path("film.bin"), std::move(key), t.design, t.settings, t.radiation});
        run_->set_busy(true);
        run_->job().start({"--design", design_path, "--drive", "--drive-film-file",
                           job_film_->output, "--progress"});
    } catch (const std::exception& e) {
        job_film_.reset();
        run_->set_busy(false);
        platform::show_status(this, QString::fromStdString(e.what()), true);
        std::cerr << "tamblor: Drive and safety: " << e.what() << '\n';
    }
}

void DriveWindow::film_done() {
    run_->set_busy(false);
    if (!job_film_) {
        return;
    }
    const std::unique_ptr<const FilmJob> job = std::move(job_film_);
    try {
        sim::DriveFilm film = sim::drive_film_from_bytes(platform::read_regular_file(
            job->output.toStdString(), max_film_bytes, "Drive film result"));
        const sim::DriveFigures fig =
            sim::compute_drive(job->design, job->settings, job->radiation, film, 1);
        film_ = std::make_unique<sim::DriveFilm>(std::move(film));
        film_key_ = job->key;
        draw(fig, false);
    } catch (const std::exception& e) {
        const QString why = QString::fromStdString(e.what());
        show_film_state("none, " + why, "no film figures");
        platform::show_status(this, "The film's excursion limit: " + why, true);
    }
}

// With the film pending the level plot waits, empty, and the summary says so.
void DriveWindow::draw(const sim::DriveFigures& fig, bool film_pending) {
    const std::vector<double> f = values(fig.state.f);
    draw_load(plots_[0], fig, f);
    draw_power(plots_[1], fig, f);
    draw_field(plots_[2], fig, f);
    if (film_pending) {
        lines_without_film_.clear();
        for (const std::string& line : sim::drive_summary(fig)) {
            if (!line.starts_with("Highest on-axis level")) {
                lines_without_film_ += QString::fromStdString(line) + "\n";
            }
        }
        show_film_state("computing…", "computing the film…");
    } else {
        draw_level(plots_[3], fig, f);
        // The summary's lines say which radiation model the highest level used, where the
        // figures name it.
        QString summary;
        for (const std::string& line : sim::drive_summary(fig)) {
            summary += QString::fromStdString(line) + "\n";
        }
        summary_->setText(summary + segment_note);
    }
    platform::show_status(this,
                          QString("Drive figures of the design as typed, on %1 frequencies%2")
                              .arg(fig.state.f.size())
                              .arg(film_pending ? "; the film's excursion limit: computing…" : ""),
                          false);
}

void DriveWindow::show_film_state(const QString& words, const QString& title) {
    start_plot(plots_[3], platform::AxisScale::linear);
    finish_plot(plots_[3], "Maximum level on axis: " + title.toStdString(), "Level (dB re 20 µPa)",
                0, 1, false);
    summary_->setText(lines_without_film_ +
                      "The film's excursion limit and the highest on-axis level: " + words + "\n" +
                      segment_note);
}

void DriveWindow::export_with_dialog(const QString& caption, const QString& name,
                                     const QString& filter,
                                     void (*write)(QWidget*, const std::string&)) {
    const QString path = platform::ask_save_path(this, caption, name, filter);
    if (path.isEmpty()) {
        return;
    }
    try {
        write(main_, path.toStdString());
        platform::show_status(this, "Wrote " + path, false);
    } catch (const std::exception& e) {
        platform::show_status(this, caption + ": " + QString::fromStdString(e.what()), true);
    }
}

QMainWindow* open_drive_window(QWidget* window, const QString& program) {
    auto* drive = window->findChild<DriveWindow*>(window_name, Qt::FindDirectChildrenOnly);
    if (drive == nullptr) {
        // Owned by the main window.
        drive = new DriveWindow(window, program.isEmpty() ? sibling_program() : program);
    }
    drive->show();
    drive->raise();
    drive->activateWindow();
    // What it showed when last closed may be stale: the design as typed now.
    drive->recompute();
    return drive;
}

void install_drive_window(QWidget* window, const QString& program) {
    const QKeyCombination keys(Qt::ControlModifier, Qt::Key_E);
    platform::add_menu_action(window, "&View", "&Drive and safety…", QKeySequence(keys),
                              [window, program] { (void)open_drive_window(window, program); });
    // Ctrl+E is also a line edit's "end of line", which would otherwise swallow it.
    platform::keep_shortcuts_from_fields(window, {QKeySequence(keys)});
}

std::string film_key(const sim::FieldTexts& texts, const sim::DriveTexts& drive,
                     const sim::RadiationTexts& radiation, const sim::DiaphragmTexts& film) {
    sim::DriveTexts network = sim::default_drive_texts();
    for (const sim::DriveSetting s :
         {sim::DriveSetting::primary_resistance, sim::DriveSetting::leakage,
          sim::DriveSetting::magnetising, sim::DriveSetting::winding_capacitance,
          sim::DriveSetting::grid}) {
        network[s] = drive[s];
    }
    return sim::design_json(texts, network, radiation, {}, {}, film);
}

void export_drive_zma(QWidget* window, const std::string& path) {
    const Figures result = compute(window, false);
    platform::write_file(
        path, sim::zma_text(sim::load_header(result.texts, result.drive), result.figures));
}

void export_drive_csv(QWidget* window, const std::string& path) {
    platform::write_file(path, sim::drive_csv_text(compute(window, true).figures));
}

} // namespace frame
