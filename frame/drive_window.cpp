#include "frame/drive_window.hpp"

#include "frame/compare.hpp"
#include "model/constants.hpp"
#include "platform/dialogs.hpp"
#include "platform/files.hpp"
#include "platform/gui.hpp"
#include "platform/numtext.hpp"
#include "platform/palette.hpp"
#include "platform/plot.hpp"
#include "sim/drive.hpp"
#include "sim/press.hpp"
#include "sim/settings_store.hpp"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <functional>
#include <iostream>

namespace frame {

namespace {

constexpr const char* window_name = "drive_window";
using model::pi;

// Keeps one shortcut for the window's actions when a line edit has focus: Ctrl+E is also a
// line edit's "end of line", which would otherwise swallow it.
class ShortcutKeeper : public QObject {
public:
    ShortcutKeeper(QObject* parent, QKeyCombination keys) : QObject(parent), keys_(keys) {}
    bool eventFilter(QObject*, QEvent* event) override {
        return event->type() == QEvent::ShortcutOverride &&
               static_cast<QKeyEvent*>(event)->keyCombination() == keys_;
    }

private:
    QKeyCombination keys_;
};

QString text_of(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// "drive_input_voltage_edit" for the setting "input-voltage".
QString edit_name(const sim::DriveSettingInfo& info) {
    return "drive_" + text_of(info.option).replace('-', '_') + "_edit";
}

struct Figures {
    sim::FieldTexts texts;
    sim::DriveTexts drive;
    sim::DriveFigures figures;
};

// The fields and the settings read afresh and computed; throws what the checks refuse.
Figures compute(QWidget* main) {
    const sim::FieldTexts texts = sim::read_field_texts(platform::guidata(platform::Value(main)));
    const sim::Design design = sim::design_from_texts(texts);
    const sim::DriveTexts drive = sim::window_drive_texts(main);
    // The window program starts no threads: one for the radiation sum.
    return {texts, drive, sim::compute_drive(design, sim::drive_settings_from_texts(drive), 1)};
}

std::vector<double> values(const Eigen::ArrayXd& a) {
    return {a.begin(), a.end()};
}

using platform::PlotAxis;

QColor colour(QRgb rgb) {
    return platform::palette::colour(rgb);
}

void add_graph(QWidget* plot, const std::vector<double>& f, const std::vector<double>& y,
               const QColor& colour, const std::string& name, double width = 1.4,
               Qt::PenStyle dashes = Qt::SolidLine, bool second_axis = false) {
    (void)platform::add_curve(plot, f, y, name, {colour, width, dashes, second_axis, true});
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
// the curves leave room.
void finish_plot(QWidget* plot, const std::string& title, const std::string& y_label, double y_low,
                 double y_high, bool legend) {
    platform::axes(platform::Value(plot));
    platform::title(title);
    platform::xlabel("Frequency (Hz)");
    platform::ylabel(y_label);
    platform::grid(true);
    platform::zoom(true);
    platform::axis({10, 100000, y_low, y_high});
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
    add_graph(plot, {10, 100000}, {fig.breakdown, fig.breakdown},
              colour(platform::palette::limit_red),
              fig.breakdown_from_paschen ? "breakdown (Paschen, air)" : "breakdown limit", 1.6,
              Qt::DashLine);
    const auto [low, high] =
        finite_range(values(fig.field.reshaped()), fig.breakdown, fig.breakdown);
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
    const std::array<std::pair<sim::Limit, QRgb>, 3> limits{{
        {sim::Limit::field, platform::palette::dark_red},
        {sim::Limit::amplifier, platform::palette::blue},
        {sim::Limit::resistor, platform::palette::yellow},
    }};
    for (const auto& [limit, rgb] : limits) {
        // Each run of one binding limit, joined to the first point of the next.
        std::vector<double> y(level.size(), NAN);
        for (std::size_t k = 0; k < level.size(); ++k) {
            if (fig.binding[k] == limit || (k > 0 && fig.binding[k - 1] == limit)) {
                y[k] = level[k];
            }
        }
        add_graph(plot, f, y, colour(rgb), "limited by the " + std::string(sim::limit_name(limit)),
                  2.4);
    }
    const auto [low, high] = finite_range(level, INFINITY, -INFINITY);
    const bool any = std::isfinite(low);
    finish_plot(plot,
                "Maximum level on axis at " + platform::general_number_text(fig.distance) + " m",
                "Level (dB re 20 µPa)", any ? low - 5 : 0, any ? high + 5 : 1, true);
}

// The readout is the plot layer's: each value with the unit of its axis.
QWidget* make_plot(QWidget* parent, const char* name) {
    QWidget* plot = platform::create_plot_axes(parent);
    plot->setObjectName(name);
    return plot;
}

struct DriveWindow {
    QMainWindow* window;
    std::vector<QLineEdit*> edits; // one per setting but the grid
    QComboBox* grid;
    QLabel* summary;
    std::array<QWidget*, 4> plots;
    QPushButton* compute;
    QPushButton* zma;
    QPushButton* csv;
};

void show_settings(const DriveWindow& w, const sim::DriveTexts& texts) {
    for (std::size_t i = 0; i < w.edits.size(); ++i) {
        const QString text = QString::fromStdString(texts.text[i]);
        if (w.edits[i]->text() != text) {
            w.edits[i]->setText(text);
        }
    }
    const int index = w.grid->findData(QString::fromStdString(texts[sim::DriveSetting::grid]));
    if (w.grid->currentIndex() != index) {
        w.grid->setCurrentIndex(index);
    }
}

sim::DriveTexts typed_settings(const DriveWindow& w) {
    sim::DriveTexts texts;
    for (std::size_t i = 0; i < w.edits.size(); ++i) {
        texts.text[i] = w.edits[i]->text().toStdString();
    }
    texts[sim::DriveSetting::grid] = w.grid->currentData().toString().toStdString();
    return texts;
}

// Computes and draws; a refused design or setting leaves everything drawn as it was.
void recompute(const DriveWindow& w, QWidget* main) {
    try {
        const Figures result = compute(main);
        const sim::DriveFigures& fig = result.figures;
        const std::vector<double> f = values(fig.state.f);
        draw_load(w.plots[0], fig, f);
        draw_power(w.plots[1], fig, f);
        draw_field(w.plots[2], fig, f);
        draw_level(w.plots[3], fig, f);
        QString summary;
        for (const std::string& line : sim::drive_summary(fig)) {
            summary += QString::fromStdString(line) + "\n";
        }
        summary += "Segment 1's resistor is shown as the network wires it: twice the typed "
                   "centre resistor.";
        w.summary->setText(summary);
        platform::show_status(w.window,
                              QString("Drive figures of the design as typed, on %1 frequencies")
                                  .arg(fig.state.f.size()),
                              false);
    } catch (const std::exception& e) {
        platform::show_status(w.window, QString::fromStdString(e.what()), true);
        std::cerr << "tamblor: Drive and safety: " << e.what() << '\n';
    }
}

void export_with_dialog(QMainWindow* drive, QWidget* main, const QString& caption,
                        const QString& name, const QString& filter,
                        void (*write)(QWidget*, const std::string&)) {
    const QString path = platform::ask_save_path(drive, caption, name, filter);
    if (path.isEmpty()) {
        return;
    }
    try {
        write(main, path.toStdString());
        platform::show_status(drive, "Wrote " + path, false);
    } catch (const std::exception& e) {
        platform::show_status(drive, caption + ": " + QString::fromStdString(e.what()), true);
    }
}

QWidget* settings_panel(DriveWindow& w) {
    auto* panel = new QWidget(w.window);
    auto* column = new QVBoxLayout(panel);
    auto* form = new QFormLayout;
    column->addLayout(form);
    for (std::size_t i = 0; i + 1 < sim::drive_setting_count; ++i) {
        const sim::DriveSettingInfo& info = sim::drive_setting_infos()[i];
        auto* edit = new QLineEdit(panel);
        edit->setObjectName(edit_name(info));
        edit->setPlaceholderText(text_of(info.blank_means));
        form->addRow(text_of(info.label), edit);
        w.edits.push_back(edit);
    }
    w.grid = new QComboBox(panel);
    w.grid->setObjectName("drive_grid_menu");
    w.grid->addItem("dense, 48 per octave", "dense");
    w.grid->addItem("press, 101 points", "press");
    form->addRow(text_of(sim::drive_setting_info(sim::DriveSetting::grid).label), w.grid);

    w.compute = new QPushButton("&Compute", panel);
    w.compute->setObjectName("drive_compute_button");
    w.zma = new QPushButton("Export load as &ZMA…", panel);
    w.zma->setObjectName("drive_zma_button");
    w.csv = new QPushButton("Export figures as C&SV…", panel);
    w.csv->setObjectName("drive_csv_button");
    for (QPushButton* b : {w.compute, w.zma, w.csv}) {
        column->addWidget(b);
    }
    w.summary = new QLabel(panel);
    w.summary->setObjectName("drive_summary");
    w.summary->setWordWrap(true);
    w.summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(w.summary);
    column->addStretch();
    panel->setFixedWidth(340);
    return panel;
}

QMainWindow* make_drive_window(QWidget* main) {
    DriveWindow w{};
    w.window = new QMainWindow(main, Qt::Window); // owned by the main window
    w.window->setObjectName(window_name);
    // Closing hides it; it computes only while shown.
    w.window->setWindowTitle(main->windowTitle() + " — Drive and safety");
    auto* central = new QWidget(w.window);
    auto* row = new QHBoxLayout(central);
    row->addWidget(settings_panel(w));
    auto* grid = new QGridLayout;
    row->addLayout(grid, 1);
    const std::array<const char*, 4> names{"drive_load_axes", "drive_power_axes",
                                           "drive_field_axes", "drive_level_axes"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        w.plots[i] = make_plot(central, names[i]);
        grid->addWidget(w.plots[i], static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    w.window->setCentralWidget(central);
    // Kept with the main plots as references while this window is open.
    add_reference_plots(main, w.window, {w.plots.begin(), w.plots.end()});
    w.window->resize(1400, 820);

    // Connected once every widget exists: each connection keeps its own copy of `w`.
    QMainWindow* drive = w.window;
    QObject::connect(w.compute, &QPushButton::clicked, drive, [w, main] { recompute(w, main); });
    QObject::connect(w.zma, &QPushButton::clicked, drive, [drive, main] {
        export_with_dialog(drive, main, "Export amplifier load", "amplifier load.zma",
                           "ZMA impedance (*.zma)", export_drive_zma);
    });
    QObject::connect(w.csv, &QPushButton::clicked, drive, [drive, main] {
        export_with_dialog(drive, main, "Export drive figures", "drive figures.csv",
                           "CSV file (*.csv)", export_drive_csv);
    });

    // The settings live with the main window: the fields edit them there, and a design opened
    // there shows here.
    QObject* store = sim::drive_settings_object(main);
    show_settings(w, sim::window_drive_texts(main));
    for (QLineEdit* edit : w.edits) {
        QObject::connect(edit, &QLineEdit::textEdited, w.window,
                         [w, main] { sim::set_window_drive_texts(main, typed_settings(w)); });
        QObject::connect(edit, &QLineEdit::returnPressed, w.window,
                         [w, main] { recompute(w, main); });
    }
    QObject::connect(w.grid, &QComboBox::activated, w.window,
                     [w, main] { sim::set_window_drive_texts(main, typed_settings(w)); });
    sim::watch_settings(store, w.window,
                        [w, main] { show_settings(w, sim::window_drive_texts(main)); });

    // After the press's own connection: the fields are read afresh, as the press read them.
    if (auto* button = main->findChild<QPushButton*>("simulation_button")) {
        QObject::connect(button, &QPushButton::clicked, w.window, [w, main] {
            if (w.window->isVisible()) {
                recompute(w, main);
            }
        });
    }
    return w.window;
}

} // namespace

QMainWindow* open_drive_window(QWidget* window) {
    auto* drive = window->findChild<QMainWindow*>(window_name, Qt::FindDirectChildrenOnly);
    if (drive == nullptr) {
        drive = make_drive_window(window);
    }
    drive->show();
    drive->raise();
    drive->activateWindow();
    // What it showed when last closed may be stale: the design as typed now.
    drive->findChild<QPushButton*>("drive_compute_button")->click();
    return drive;
}

void install_drive_window(QWidget* window) {
    const QKeyCombination keys(Qt::ControlModifier, Qt::Key_E);
    platform::add_menu_action(window, "&View", "&Drive and safety…", QKeySequence(keys),
                              [window] { (void)open_drive_window(window); });
    auto* keeper = new ShortcutKeeper(window, keys);
    for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
        edit->installEventFilter(keeper);
    }
}

void export_drive_zma(QWidget* window, const std::string& path) {
    const Figures result = compute(window);
    platform::write_file(
        path, sim::zma_text(sim::load_header(result.texts, result.drive), result.figures));
}

void export_drive_csv(QWidget* window, const std::string& path) {
    platform::write_file(path, sim::drive_csv_text(compute(window).figures));
}

} // namespace frame
