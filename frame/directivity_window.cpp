#include "frame/directivity_window.hpp"

#include "frame/compare.hpp"
#include "model/constants.hpp"
#include "model/error.hpp"
#include "platform/gui.hpp"
#include "platform/numtext.hpp"
#include "platform/palette.hpp"
#include "platform/plot.hpp"
#include "sim/directivity.hpp"
#include "sim/press.hpp"
#include "sim/response_set.hpp"
#include "sim/settings_store.hpp"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <qcustomplot.h>
#include <sstream>

namespace frame {

namespace {

using model::pi;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::array<double, 4> isobar_levels{-3, -6, -10, -20};
constexpr double polar_range = 40; // dB from the centre of the polar plot to 0 dB

// Every logarithmic frequency axis of this window.
void set_frequency_axis(QCPAxis* axis) {
    platform::set_frequency_axis(axis);
    axis->setRange(10, 100000);
    axis->setLabel("Frequency (Hz)");
}

QCustomPlot* make_plot(QWidget* parent, const char* name, const QString& title) {
    auto* plot = qobject_cast<QCustomPlot*>(platform::create_plot_axes(parent));
    plot->setObjectName(name);
    qobject_cast<QCPTextElement*>(plot->plotLayout()->element(0, 0))->setText(title);
    return plot;
}

// One plane of a directivity as the map and the polar plot show it: the horizontal circle, or
// the vertical half circle of the 3-D model.
struct Plane {
    const model::Vector& f;
    const model::Vector& angles;
    const model::RealMatrix& level;
    model::Vector on_axis; // the level at 0° of this plane
    double span;           // 180 for the circle, 90 for the vertical plane
};

Plane horizontal_plane(const sim::Directivity& d) {
    return {d.f, d.angles, d.level, d.on_axis, 180};
}

Plane vertical_plane(const sim::Directivity& d) {
    Eigen::Index zero = 0;
    d.elevations.abs().minCoeff(&zero);
    return {d.f, d.elevations, d.level_vertical, d.level_vertical.col(zero), 90};
}

// Level relative to on axis, frequencies × angles.
model::RealMatrix normalised(const Plane& plane) {
    return plane.level.colwise() - plane.on_axis;
}

// Lines where `values` (frequencies × angles) cross `level`, traced cell by cell on the grid
// (marching squares, linear in log frequency and angle); segments are separated by NaN.
void trace_isobar(const Plane& d, const model::RealMatrix& values, double level, QVector<double>& x,
                  QVector<double>& y) {
    const auto point = [&](Eigen::Index k0, Eigen::Index i0, Eigen::Index k1, Eigen::Index i1) {
        const double t = (level - values(k0, i0)) / (values(k1, i1) - values(k0, i0));
        const double f = d.f(k0) * std::pow(d.f(k1) / d.f(k0), t);
        return std::pair{f, d.angles(i0) + t * (d.angles(i1) - d.angles(i0))};
    };
    for (Eigen::Index k = 0; k + 1 < values.rows(); ++k) {
        for (Eigen::Index i = 0; i + 1 < values.cols(); ++i) {
            // The cell's edges in turn: bottom, right, top, left.
            const std::array<std::array<Eigen::Index, 4>, 4> edges{{{k, i, k + 1, i},
                                                                    {k + 1, i, k + 1, i + 1},
                                                                    {k + 1, i + 1, k, i + 1},
                                                                    {k, i + 1, k, i}}};
            std::vector<std::pair<double, double>> crossings;
            for (const auto& e : edges) {
                const bool a = values(e[0], e[1]) >= level;
                const bool b = values(e[2], e[3]) >= level;
                if (a != b) {
                    crossings.push_back(point(e[0], e[1], e[2], e[3]));
                }
            }
            for (std::size_t c = 0; c + 1 < crossings.size(); c += 2) {
                x << crossings[c].first << crossings[c + 1].first << nan;
                y << crossings[c].second << crossings[c + 1].second << nan;
            }
        }
    }
}

// Parses the polar plot's frequencies, in kHz.
std::vector<double> polar_frequencies(const QString& text) {
    std::vector<double> out;
    std::istringstream in(text.toStdString());
    std::string word;
    while (in >> word) {
        double v = 0;
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
        if (ec != std::errc() || end != word.data() + word.size() || !(v >= 0.01 && v <= 100)) {
            throw model::Error("polar_edit", "Polar frequencies (kHz): expects numbers from 0.01 "
                                             "to 100, got \"" +
                                                 word + "\"");
        }
        out.push_back(v * 1000);
    }
    if (out.empty() || out.size() > 12) {
        throw model::Error("polar_edit",
                           "Polar frequencies (kHz): expects 1 to 12 numbers, got \"" +
                               text.toStdString() + "\"");
    }
    return out;
}

Eigen::Index nearest_row(const model::Vector& f, double hz) {
    Eigen::Index best = 0;
    (f.log() - std::log(hz)).abs().minCoeff(&best);
    return best;
}

// The window's controls and plots, and the last computation it shows.
struct View {
    QPointer<QWidget> main;
    QWidget* window = nullptr;
    QComboBox* grid = nullptr;
    QComboBox* colour = nullptr;
    QComboBox* plane = nullptr;
    QComboBox* radiation = nullptr;
    QComboBox* strip = nullptr;
    QLineEdit* listener_height = nullptr;
    QLineEdit* curvature = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* cancel = nullptr;
    QTimer* timer = nullptr;
    QLineEdit* polar_edit = nullptr;
    QLabel* message = nullptr;
    QCustomPlot* map = nullptr;
    QCPColorMap* colour_map = nullptr;
    QCPColorScale* scale = nullptr;
    QCustomPlot* beamwidth = nullptr;
    QCustomPlot* levels = nullptr;
    QCustomPlot* di = nullptr;
    QCustomPlot* polar = nullptr;
    std::optional<sim::Directivity> shown;
    // The computation running between events, and the distance it is at.
    std::unique_ptr<sim::DirectivityJob> job;
    double job_distance = 0;
    // Set while the radiation controls are being made to show the main window's settings.
    bool showing = false;
    bool sync_pending = false;
};

void add_graph(QCustomPlot* plot, const model::Vector& x, const model::Vector& y,
               const QString& name, int colour) {
    QCPGraph* graph = plot->addGraph();
    graph->setData(QVector<double>(x.begin(), x.end()), QVector<double>(y.begin(), y.end()), true);
    QPen pen(platform::default_colour_order()[static_cast<std::size_t>(colour)]);
    pen.setWidthF(1.5);
    graph->setPen(pen);
    graph->setName(name);
    graph->addToLegend();
}

void finish(QCustomPlot* plot, const QCPRange& y, const QString& y_label) {
    plot->yAxis->setRange(y);
    plot->yAxis->setLabel(y_label);
    plot->legend->setVisible(plot->legend->itemCount() > 0);
    plot->legend->setBrush(platform::palette::legend_brush());
    platform::set_limits(
        plot, {plot->xAxis->range().lower, plot->xAxis->range().upper, y.lower, y.upper});
}

void clear(QCustomPlot* plot) {
    plot->clearGraphs();
    plot->clearPlottables();
    plot->legend->clearItems();
}

void draw_map(View& v, const Plane& d) {
    const bool absolute = v.colour->currentIndex() == 1;
    const model::RealMatrix values = absolute ? d.level : normalised(d);
    // The isobars go with the colour map: remove the old ones.
    for (int n = v.map->plottableCount() - 1; n >= 0; --n) {
        if (v.map->plottable(n) != v.colour_map) {
            v.map->removePlottable(n);
        }
    }
    QCPColorMapData* data = v.colour_map->data();
    const auto nf = static_cast<int>(d.f.size());
    const auto na = static_cast<int>(d.angles.size());
    // Both grids are evenly spaced in log frequency, as the axis is.
    data->setSize(nf, na);
    data->setRange(QCPRange(d.f(0), d.f(nf - 1)), QCPRange(d.angles(0), d.angles(na - 1)));
    for (int k = 0; k < nf; ++k) {
        for (int i = 0; i < na; ++i) {
            data->setCell(k, i, values(k, i));
        }
    }
    const double top = absolute ? std::ceil(d.on_axis.maxCoeff()) : 0;
    v.colour_map->setDataRange(QCPRange(top - 40, top));
    v.scale->axis()->setLabel(absolute ? "Level (dB re 20 µPa)" : "Level re on axis (dB)");
    if (!absolute) {
        for (const double level : isobar_levels) {
            QVector<double> x;
            QVector<double> y;
            trace_isobar(d, values, level, x, y);
            auto* curve = new QCPCurve(v.map->xAxis, v.map->yAxis); // owned by the plot
            curve->setData(x, y);
            curve->setName(QString("%1 dB").arg(level));
            curve->setPen(QPen(level == -6 ? Qt::black : QColor(40, 40, 40),
                               level == -6 ? 1.6 : 0.8,
                               level == -3 ? Qt::DashLine : Qt::SolidLine));
        }
    }
    v.map->yAxis->setRange(-d.span, d.span);
    finish(v.map, QCPRange(-d.span, d.span),
           d.span == 180 ? "Angle (degrees)" : "Elevation (degrees)");
}

void draw_polar(View& v, const Plane& d, const std::vector<double>& frequencies) {
    clear(v.polar);
    // Rings every 10 dB and the 0°–180° and ±90° lines.
    for (double ring = 0; ring < polar_range; ring += 10) {
        QVector<double> x;
        QVector<double> y;
        for (int a = 0; a <= 360; a += 2) {
            x << (polar_range - ring) * std::sin(a * pi / 180);
            y << (polar_range - ring) * std::cos(a * pi / 180);
        }
        auto* curve = new QCPCurve(v.polar->xAxis, v.polar->yAxis);
        curve->setData(x, y);
        curve->setPen(QPen(platform::palette::colour(platform::palette::grid), 0));
        curve->setName(QString("%1 dB").arg(-ring));
    }
    const model::RealMatrix relative = normalised(d);
    for (std::size_t n = 0; n < frequencies.size(); ++n) {
        const Eigen::Index row = nearest_row(d.f, frequencies[n]);
        QVector<double> x;
        QVector<double> y;
        for (Eigen::Index i = 0; i < d.angles.size(); ++i) {
            const double radius = std::max(0.0, polar_range + relative(row, i));
            x << radius * std::sin(d.angles(i) * pi / 180);
            y << radius * std::cos(d.angles(i) * pi / 180);
        }
        auto* curve = new QCPCurve(v.polar->xAxis, v.polar->yAxis);
        curve->setData(x, y);
        QPen pen(platform::default_colour_order()[n % platform::default_colour_order().size()]);
        pen.setWidthF(1.5);
        curve->setPen(pen);
        curve->setName(QString::fromStdString(platform::frequency_text(d.f(row))));
        curve->addToLegend();
    }
    v.polar->xAxis->setRange(-polar_range - 2, polar_range + 2);
    v.polar->xAxis->setLabel("0° up, 10 dB per ring");
    finish(v.polar, QCPRange(-polar_range - 2, polar_range + 2), "");
}

void draw(View& v, const sim::Directivity& d) {
    const std::vector<double> frequencies = polar_frequencies(v.polar_edit->text());
    const bool vertical = v.plane->currentIndex() == 1;
    if (vertical && d.elevations.size() == 0) {
        throw model::Error("directivity_plane",
                           "Map plane: the vertical plane needs the 3-D radiation model");
    }
    const Plane plane = vertical ? vertical_plane(d) : horizontal_plane(d);
    draw_map(v, plane);
    clear(v.beamwidth);
    add_graph(v.beamwidth, d.f, d.beamwidth_3db, "−3 dB beamwidth", 0);
    add_graph(v.beamwidth, d.f, d.beamwidth_6db, "−6 dB beamwidth", 1);
    finish(v.beamwidth, QCPRange(0, 370), "Beamwidth (degrees)");
    clear(v.levels);
    add_graph(v.levels, d.f, d.on_axis, "On axis", 0);
    add_graph(v.levels, d.f, d.listening_window, "Listening window ±30°", 2);
    add_graph(v.levels, d.f, d.power, "Power response", 4);
    const double top = std::ceil(d.on_axis.maxCoeff() / 10) * 10 + 10;
    finish(v.levels, QCPRange(top - 60, top), "Level (dB re 20 µPa)");
    clear(v.di);
    add_graph(v.di, d.f, d.di, "Directivity index", 3);
    finish(v.di, QCPRange(0, std::max(10.0, std::ceil(d.di.maxCoeff() / 5) * 5)), "DI (dB)");
    draw_polar(v, plane, frequencies);
    v.shown = d;
}

void show_message(View& v, const QString& text, bool is_error) {
    v.message->setText(text);
    v.message->setStyleSheet(is_error ? platform::palette::error_style() : QString());
}

// The item of a model menu that shows `text`: each item's data lists the spellings it stands
// for. None (-1) for a text no item stands for, which the computation then refuses by name.
int item_for(const QComboBox* box, const std::string& text) {
    const QString key = QString::fromStdString(text).trimmed();
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemData(i).toStringList().contains(key)) {
            return i;
        }
    }
    return -1;
}

// The radiation settings live with the main window, so that they are saved and opened with
// the design; the controls show them. Returns whether a control changed.
bool show_settings(View& v, const sim::RadiationTexts& texts) {
    bool changed = false;
    v.showing = true;
    for (const auto& [box, setting] : {std::pair{v.radiation, sim::RadiationSetting::radiation},
                                       std::pair{v.strip, sim::RadiationSetting::strip}}) {
        const int index = item_for(box, texts[setting]);
        if (box->currentIndex() != index) {
            box->setCurrentIndex(index);
            changed = true;
        }
    }
    for (const auto& [edit, setting] :
         {std::pair{v.listener_height, sim::RadiationSetting::listener_height},
          std::pair{v.curvature, sim::RadiationSetting::curvature}}) {
        const QString text = QString::fromStdString(texts[setting]);
        if (edit->text() != text) {
            edit->setText(text);
            changed = true;
        }
    }
    v.showing = false;
    return changed;
}

// A control the user (not show_settings) changed: its setting in the main window's settings.
void store_control(const View& v, sim::RadiationSetting setting, const QString& text) {
    if (v.showing || v.main.isNull()) {
        return;
    }
    sim::RadiationTexts texts = sim::window_radiation_texts(v.main.data());
    texts[setting] = text.toStdString();
    sim::set_window_radiation_texts(v.main.data(), texts);
}

void stop(View& v) {
    v.timer->stop();
    v.job.reset();
    v.progress->hide();
    v.cancel->hide();
}

// Shows a finished computation; a result that is not finite leaves what is shown.
void show_result(View& v, const sim::DirectivityJob& job, double distance) {
    const sim::Directivity d = job.result();
    draw(v, d);
    QString text = QString("%1 frequencies × %2 angles at %3 m")
                       .arg(d.f.size())
                       .arg(d.angles.size())
                       .arg(QString::fromStdString(platform::general_number_text(distance)));
    if (!d.radiation.is_press_model()) {
        text += "; " + QString::fromStdString(sim::radiation_summary(d.radiation));
    }
    show_message(v, text, false);
}

// Reads the main window's fields and the radiation controls afresh and shows their circle. The
// press's model is quick and runs at once; the others run in slices between events, with a
// progress bar and Cancel. A refused design or setting leaves what is shown and says why.
void recompute(View& v) {
    if (v.main.isNull()) {
        return;
    }
    stop(v);
    try {
        const sim::FieldTexts texts =
            sim::read_field_texts(platform::guidata(platform::Value(v.main.data())));
        const sim::Design design = sim::design_from_texts(texts);
        const sim::RadiationSettings settings =
            sim::radiation_from_texts(sim::window_radiation_texts(v.main.data()));
        const auto kind = v.grid->currentIndex() == 1 ? sim::GridKind::press : sim::GridKind::dense;
        auto job =
            std::make_unique<sim::DirectivityJob>(design, settings, kind, sim::default_view_step);
        if (settings.is_press_model()) {
            job->advance(job->total(), 1);
            show_result(v, *job, design.r);
            return;
        }
        v.job = std::move(job);
        v.job_distance = design.r;
        v.progress->setRange(0, static_cast<int>(v.job->total()));
        v.progress->setValue(0);
        v.progress->show();
        v.cancel->show();
        show_message(v, "Computing the directivity…", false);
        v.timer->start();
    } catch (const std::exception& e) {
        show_message(v, QString::fromStdString(e.what()), true);
    }
}

// One slice of the running computation: positions until about 20 ms have gone.
void compute_slice(View& v) {
    if (!v.job) {
        v.timer->stop();
        return;
    }
    try {
        QElapsedTimer clock;
        clock.start();
        do {
            v.job->advance(1, 1);
        } while (!v.job->finished() && clock.elapsed() < 20);
        v.progress->setValue(static_cast<int>(v.job->done()));
        if (v.job->finished()) {
            const std::unique_ptr<sim::DirectivityJob> job = std::move(v.job);
            stop(v);
            show_result(v, *job, v.job_distance);
        }
    } catch (const std::exception& e) {
        stop(v);
        show_message(v, QString::fromStdString(e.what()), true);
    }
}

// Redraws what is shown with the window's own choices (colour, polar frequencies).
void redraw(View& v) {
    if (!v.shown) {
        return;
    }
    try {
        draw(v, *v.shown);
        show_message(v, "", false);
    } catch (const std::exception& e) {
        show_message(v, QString::fromStdString(e.what()), true);
    }
}

// Keeps the view alive exactly as long as its window.
class ViewOwner : public QObject {
public:
    explicit ViewOwner(std::shared_ptr<View> view)
        : QObject(view->window), view_(std::move(view)) {}

private:
    std::shared_ptr<View> view_;
};

std::shared_ptr<View> make_view(QWidget* main) {
    auto v = std::make_shared<View>();
    v->main = main;
    v->window = new QWidget(main, Qt::Window); // owned by the main window
    v->window->setObjectName("directivity_window");
    v->window->setWindowTitle("tamblor — Directivity");
    v->window->resize(1200, 860);
    auto* layout = new QVBoxLayout(v->window);
    auto* controls = new QHBoxLayout;
    layout->addLayout(controls);
    v->grid = new QComboBox(v->window);
    v->grid->setObjectName("directivity_grid");
    v->grid->addItems({"Dense grid (48 per octave)", "Press grid (101 points)"});
    v->colour = new QComboBox(v->window);
    v->colour->setObjectName("directivity_colour");
    v->colour->addItems({"Level re on axis", "Absolute level"});
    v->polar_edit = new QLineEdit("1 2 5 10 20", v->window);
    v->polar_edit->setObjectName("polar_edit");
    v->message = new QLabel(v->window);
    v->message->setObjectName("directivity_message");
    v->message->setWordWrap(true);
    v->plane = new QComboBox(v->window);
    v->plane->setObjectName("directivity_plane");
    v->plane->addItems({"Horizontal", "Vertical"});
    v->radiation = new QComboBox(v->window);
    v->radiation->setObjectName("radiation_model");
    v->radiation->addItem("2-D (infinite strips)", QStringList{"2d", "2D"});
    v->radiation->addItem("3-D (panel height)", QStringList{"3d", "3D"});
    v->strip = new QComboBox(v->window);
    v->strip->setObjectName("strip_model");
    v->strip->addItem("Line", QStringList{"line"});
    v->strip->addItem("Band", QStringList{"band"});
    v->listener_height = new QLineEdit("0", v->window);
    v->listener_height->setObjectName("listener_height_edit");
    v->listener_height->setMaximumWidth(70);
    v->curvature = new QLineEdit("inf", v->window);
    v->curvature->setObjectName("curvature_edit");
    v->curvature->setMaximumWidth(70);
    v->progress = new QProgressBar(v->window);
    v->progress->setObjectName("directivity_progress");
    v->progress->hide();
    v->cancel = new QPushButton("Cancel", v->window);
    v->cancel->setObjectName("directivity_cancel");
    v->cancel->hide();
    v->timer = new QTimer(v->window);
    v->timer->setInterval(0);
    auto* model_controls = new QHBoxLayout;
    layout->addLayout(model_controls);
    const std::array<std::pair<const char*, QWidget*>, 5> model_widgets{{
        {"Radiation", v->radiation},
        {"Strips", v->strip},
        {"Listener height (m)", v->listener_height},
        {"Curvature radius (m)", v->curvature},
        {"Map plane", v->plane},
    }};
    for (const auto& [label, widget] : model_widgets) {
        model_controls->addWidget(new QLabel(label, v->window));
        model_controls->addWidget(widget);
    }
    model_controls->addStretch(1);
    model_controls->addWidget(v->progress);
    model_controls->addWidget(v->cancel);
    controls->addWidget(new QLabel("Grid", v->window));
    controls->addWidget(v->grid);
    controls->addWidget(new QLabel("Map colour", v->window));
    controls->addWidget(v->colour);
    controls->addWidget(new QLabel("Polar frequencies (kHz)", v->window));
    controls->addWidget(v->polar_edit);
    controls->addWidget(v->message, 1);

    auto* plots = new QGridLayout;
    layout->addLayout(plots, 1);
    v->map =
        make_plot(v->window, "directivity_map", "Polar map: level against angle and frequency");
    v->beamwidth = make_plot(v->window, "beamwidth_axes", "Beamwidth");
    v->levels = make_plot(v->window, "power_axes", "On axis, listening window and power");
    v->di = make_plot(v->window, "di_axes", "Directivity index");
    v->polar = make_plot(v->window, "polar_axes", "Polar response");
    plots->addWidget(v->map, 0, 0, 1, 2);
    plots->addWidget(v->polar, 0, 2);
    plots->addWidget(v->beamwidth, 1, 0);
    plots->addWidget(v->levels, 1, 1);
    plots->addWidget(v->di, 1, 2);
    plots->setRowStretch(0, 3);
    plots->setRowStretch(1, 2);
    plots->setColumnStretch(0, 1);
    plots->setColumnStretch(1, 1);
    plots->setColumnStretch(2, 1);
    for (QCustomPlot* plot : {v->map, v->beamwidth, v->levels, v->di}) {
        set_frequency_axis(plot->xAxis);
        for (QCPAxis* a : {plot->xAxis, plot->yAxis}) {
            a->grid()->setSubGridVisible(true);
        }
    }
    auto angle_ticks = QSharedPointer<QCPAxisTickerFixed>::create();
    angle_ticks->setTickStep(45);
    angle_ticks->setScaleStrategy(QCPAxisTickerFixed::ssNone);
    v->map->yAxis->setTicker(angle_ticks);
    v->colour_map = new QCPColorMap(v->map->xAxis, v->map->yAxis); // owned by the plot
    v->colour_map->setName("Level");
    v->scale = new QCPColorScale(v->map);
    v->map->plotLayout()->addElement(1, 1, v->scale);
    v->colour_map->setColorScale(v->scale);
    v->colour_map->setGradient(QCPColorGradient::gpJet);
    v->colour_map->setInterpolate(false);
    auto* margins = new QCPMarginGroup(v->map); // owned by the plot
    v->map->axisRect()->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
    v->scale->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
    for (QCPAxis* a : {v->polar->xAxis, v->polar->yAxis}) {
        a->setTickLabels(false);
        a->setTicks(false);
        a->grid()->setVisible(false);
    }

    const std::weak_ptr<View> weak = v;
    const auto redraw_shown = [weak] {
        if (const auto view = weak.lock()) {
            redraw(*view);
        }
    };
    QObject::connect(v->colour, &QComboBox::currentIndexChanged, v->window, redraw_shown);
    QObject::connect(v->polar_edit, &QLineEdit::editingFinished, v->window, redraw_shown);
    QObject::connect(v->plane, &QComboBox::currentIndexChanged, v->window, redraw_shown);
    const auto recompute_view = [weak] {
        if (const auto view = weak.lock()) {
            recompute(*view);
        }
    };
    QObject::connect(v->grid, &QComboBox::currentIndexChanged, v->window, recompute_view);
    for (const auto& [box, setting] : {std::pair{v->radiation, sim::RadiationSetting::radiation},
                                       std::pair{v->strip, sim::RadiationSetting::strip}}) {
        QObject::connect(
            box, &QComboBox::currentIndexChanged, v->window, [weak, box, setting](int index) {
                const auto view = weak.lock();
                if (!view || view->showing || index < 0) {
                    return;
                }
                store_control(*view, setting, box->itemData(index).toStringList().front());
                recompute(*view);
            });
    }
    for (const auto& [edit, setting] :
         {std::pair{v->listener_height, sim::RadiationSetting::listener_height},
          std::pair{v->curvature, sim::RadiationSetting::curvature}}) {
        QObject::connect(edit, &QLineEdit::textChanged, v->window,
                         [weak, setting](const QString& text) {
                             if (const auto view = weak.lock()) {
                                 store_control(*view, setting, text);
                             }
                         });
        QObject::connect(edit, &QLineEdit::editingFinished, v->window, recompute_view);
    }
    // Open design sets the settings one by one: the controls follow once it is done, and an
    // open window shows the opened settings.
    sim::watch_settings(sim::radiation_settings_object(main), v->window, [weak] {
        const auto view = weak.lock();
        if (!view || view->sync_pending) {
            return;
        }
        view->sync_pending = true;
        QTimer::singleShot(0, view->window, [weak] {
            const auto later = weak.lock();
            if (!later || later->main.isNull()) {
                return;
            }
            later->sync_pending = false;
            if (show_settings(*later, sim::window_radiation_texts(later->main.data())) &&
                later->window->isVisible()) {
                recompute(*later);
            }
        });
    });
    show_settings(*v, sim::window_radiation_texts(main));
    QObject::connect(v->timer, &QTimer::timeout, v->window, [weak] {
        if (const auto view = weak.lock()) {
            compute_slice(*view);
        }
    });
    QObject::connect(v->cancel, &QPushButton::clicked, v->window, [weak] {
        if (const auto view = weak.lock()) {
            stop(*view);
            show_message(*view, "Cancelled: the view still shows the last finished computation",
                         false);
        }
    });
    return v;
}

} // namespace

void install_directivity(QWidget* window) {
    // The main window owns the view's window, which owns the view.
    const std::shared_ptr<View> view = make_view(window);
    new ViewOwner(view); // owned by the view's window
    // Kept with the main plots as references while this window is open.
    add_reference_plots(window, view->window, {view->beamwidth, view->di});
    const std::weak_ptr<View> weak = view;
    platform::add_menu_action(window, "&View", "&Directivity…", QKeySequence("Ctrl+D"), [weak] {
        if (const auto v = weak.lock()) {
            show_settings(*v, sim::window_radiation_texts(v->main.data()));
            v->window->show();
            v->window->raise();
            recompute(*v);
        }
    });
    // Connected after the press's own connection, so it sees the fields of the press just made.
    if (auto* button = window->findChild<QPushButton*>("simulation_button")) {
        QObject::connect(button, &QPushButton::clicked, view->window, [weak] {
            if (const auto v = weak.lock(); v && v->window->isVisible()) {
                recompute(*v);
            }
        });
    }
    platform::add_menu_action(window, "&File", "Export &response set…", QKeySequence(), [window] {
        const QString folder = QFileDialog::getExistingDirectory(window, "Export response set to");
        if (folder.isEmpty()) {
            return;
        }
        bool ok = false;
        const QString name = QInputDialog::getText(window, "Export response set", "Design name",
                                                   QLineEdit::Normal, "tamblor", &ok);
        if (!ok) {
            return;
        }
        const sim::FieldTexts texts =
            sim::read_field_texts(platform::guidata(platform::Value(window)));
        // The radiation model chosen in the Directivity window (or opened with the design).
        const sim::RadiationSettings settings =
            sim::radiation_from_texts(sim::window_radiation_texts(window));
        const auto paths = sim::write_response_set(folder.toStdString(), name.toStdString(), texts,
                                                   sim::design_from_texts(texts), settings,
                                                   sim::GridKind::dense, sim::default_set_step, 1);
        platform::show_status(
            window,
            QString("Wrote a response set of %1 FRD files to %2").arg(paths.size()).arg(folder),
            false);
    });
}

} // namespace frame
