/*
 * Has a child compute how the film's strips move, and plots their motion, the air load on them and
 * the listener response. The film's settings live in a store of the main window: typing writes to
 * it, and its changes refill the fields and, once settled, lead to recompute(). That checks the
 * design and film here, then starts the child, whose JSON goes through diaphragm_from_json() to
 * show_result() and draw(). A Cancel leaves the last curves standing, but a refusal or an
 * unreadable result empties the plots, so that they do not show another film than the message
 * speaks of.
 */
#include "frame/diaphragm_window.hpp"

#include "frame/child_run.hpp"
#include "frame/compare.hpp"
#include "frame/press.hpp"
#include "frame/settings_store.hpp"
#include "frame/window_parts.hpp"
#include "model/constants.hpp"
#include "model/error.hpp"
#include "platform/files.hpp"
#include "platform/gui.hpp"
#include "platform/numtext.hpp"
#include "platform/palette.hpp"
#include "platform/plot.hpp"
#include "sim/design_file.hpp"
#include "sim/diaphragm_summary.hpp"
#include "sim/directivity.hpp"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <string>

namespace frame {

namespace {

constexpr const char* window_name = "diaphragm_window";
// The levels plots span this much below their loudest curve.
constexpr double level_span_db = 60;

QString text_of(std::string_view s) {
    // A string_view need not end in a zero byte, so the length is passed along.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// "diaphragm_film_thickness_edit" for the setting "film-thickness".
QString edit_name(const sim::DiaphragmSettingInfo& info) {
    return "diaphragm_" + text_of(info.option).replace('-', '_') + "_edit";
}

// Does not return, so the code after a failed check can rely on what was checked.
[[noreturn]] void unreadable(const std::string& what) {
    throw model::Error("diaphragm", "the diaphragm result could not be read: " + what);
}

// An absent key is no array either and is refused by name. An element that is not a number becomes
// NaN, which keeps the others at the index of their frequency.
model::Vector vector_of(const QJsonObject& o, const char* key) {
    const QJsonValue value = o.value(key);
    if (!value.isArray()) {
        unreadable(std::string("no \"") + key + "\"");
    }
    const QJsonArray list = value.toArray();
    model::Vector out(list.size());
    for (qsizetype k = 0; k < list.size(); ++k) {
        out(k) = list[k].isDouble() ? list[k].toDouble() : std::nan("");
    }
    return out;
}

double number_of(const QJsonObject& o, const char* key) {
    const QJsonValue value = o.value(key);
    // JSON has no notation for NaN or infinity, so null is accepted and becomes NaN. An absent key
    // is undefined rather than null, and is refused.
    if (!value.isDouble() && !value.isNull()) {
        unreadable(std::string("no number \"") + key + "\"");
    }
    return value.isDouble() ? value.toDouble() : std::nan("");
}

// Rows × columns of numbers, every row as long as the first.
model::RealMatrix rows_of(const QJsonValue& value, const std::string& key, Eigen::Index rows) {
    const QJsonArray list = value.toArray();
    // Both tests are needed: toArray() turns anything but an array into an empty list, which would
    // pass when no rows are expected.
    if (!value.isArray() || list.size() != rows) {
        unreadable("\"" + key + "\" has another number of rows than its frequencies");
    }
    // The first row sets the width for the rest; with no rows there is no list[0] to ask.
    const Eigen::Index columns = rows == 0 ? 0 : list[0].toArray().size();
    model::RealMatrix out(rows, columns);
    for (Eigen::Index k = 0; k < rows; ++k) {
        const QJsonArray row = list[k].toArray();
        // A row that is not an array reads as an empty one, so it is refused here unless the first
        // row is empty too.
        if (row.size() != columns) {
            unreadable("the rows of \"" + key + "\" differ in length");
        }
        for (Eigen::Index n = 0; n < columns; ++n) {
            out(k, n) = row[n].isDouble() ? row[n].toDouble() : std::nan("");
        }
    }
    return out;
}

model::ComplexMatrix complex_of(const QJsonObject& o, const char* key, Eigen::Index rows) {
    // An absent key gives an empty object, whose parts then fail in rows_of(), so the message
    // names the part, such as "q.re".
    const QJsonObject parts = o.value(key).toObject();
    const model::RealMatrix re = rows_of(parts.value("re"), std::string(key) + ".re", rows);
    const model::RealMatrix im = rows_of(parts.value("im"), std::string(key) + ".im", rows);
    // rows_of() has already held both parts to `rows`, so only the widths can still differ.
    if (re.cols() != im.cols()) {
        unreadable(std::string("\"") + key + "\" has parts of other sizes");
    }
    model::ComplexMatrix out(rows, re.cols());
    out.real() = re;
    out.imag() = im;
    return out;
}

std::vector<double> values(const Eigen::ArrayXd& a) {
    return {a.begin(), a.end()}; // the plot layer draws a non-finite value as a gap
}

QColor colour_of(std::size_t n) {
    const auto& colours = platform::default_colour_order();
    // The colours start again when the order is used up: if it held seven, strip 8 would have the
    // colour of strip 1.
    return colours[n % colours.size()];
}

void add_graph(QWidget* plot, const std::vector<double>& f, const std::vector<double>& y,
               const QColor& colour, const std::string& name, double width = 1.2,
               Qt::PenStyle dashes = Qt::SolidLine) {
    platform::CurveStyle style;
    style.colour = colour;
    style.width = width;
    style.dashes = dashes;
    (void)platform::add_curve(plot, f, y, name, style);
}

// Skips NaN as well as the −infinity that a logarithm gives for zero. With no finite value the
// result is (infinity, −infinity), which finish_plot() does not use as limits.
std::pair<double, double> finite_range(const Eigen::ArrayXXd& y) {
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const double v : y.reshaped()) {
        if (std::isfinite(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    return {low, high};
}

void start_plot(QWidget* plot, platform::AxisScale y_scale) {
    platform::clear_curves(plot);
    platform::set_axis_scale(plot, platform::PlotAxis::x, platform::AxisScale::frequency);
    platform::set_axis_scale(plot, platform::PlotAxis::y, y_scale);
}

// Title, labels, grid, zoom and the limits a double-click returns to.
void finish_plot(QWidget* plot, const model::Vector& f, const std::string& title,
                 const std::string& y_label, double y_low, double y_high, bool legend) {
    // grid() and zoom() name no plot and act on the current one, so this plot is made current
    // first.
    platform::axes(platform::Value(plot));
    platform::grid(true);
    platform::zoom(true);
    platform::set_title(plot, title);
    platform::set_axis_label(plot, platform::PlotAxis::x, "Frequency (Hz)");
    // The readout takes each value's unit from its axis's label.
    platform::set_axis_label(plot, platform::PlotAxis::y, y_label);
    // A range that is not finite, or whose ends are equal, would give no usable axis; 0 to 1 takes
    // its place.
    const bool any = std::isfinite(y_low) && std::isfinite(y_high) && y_high > y_low;
    // The ends of `f` become the limits, so it must be in ascending order. Without frequencies the
    // axis runs from 10 Hz to 100 kHz.
    platform::set_limits(plot, {f.size() ? f(0) : 10, f.size() ? f(f.size() - 1) : 100000,
                                any ? y_low : 0, any ? y_high : 1});
    platform::set_legend_font_size(plot, 8);
    platform::show_legend(plot, legend);
}

std::string strip_name(Eigen::Index n) {
    return "strip " + std::to_string(n + 1);
}

// Per strip, excursion (with the limit) or velocity, on logarithmic axes.
void draw_motion(QWidget* plot, const sim::DiaphragmResult& r, DiaphragmWindow::Motion motion) {
    start_plot(plot, platform::AxisScale::logarithmic);
    const std::vector<double> f = values(r.f);
    const bool excursion = motion == DiaphragmWindow::Motion::excursion;
    // The peak excursion is held in metres and drawn in millimetres; the velocity is complex, and
    // its magnitude is drawn. Both branches are turned into arrays because the two Eigen
    // expressions have different types, which ?: cannot join.
    const Eigen::ArrayXXd y =
        excursion ? Eigen::ArrayXXd(r.excursion_peak * 1e3) : Eigen::ArrayXXd(r.velocity.abs());
    for (Eigen::Index n = 0; n < y.cols(); ++n) {
        add_graph(plot, f, values(y.col(n)), colour_of(static_cast<std::size_t>(n)), strip_name(n));
    }
    auto [low, high] = finite_range(y);
    if (excursion) {
        const double limit = r.excursion_limit * 1e3;
        // The limit is one number, repeated at each frequency to make a horizontal line.
        add_graph(plot, f, std::vector<double>(f.size(), limit),
                  platform::palette::colour(platform::palette::limit_red), "excursion limit", 1.6,
                  Qt::DashLine);
        // Keeps the limit in view even when the strips stay far below it. A limit that is NaN
        // changes nothing, because max() then returns its first argument.
        high = std::max(high, limit);
    }
    // Five decades below the largest: the strips that barely move would squash the rest.
    low = std::max(low, high * 1e-5);
    // On a logarithmic axis a factor of two is the same margin at either end. With a largest value
    // of 3 mm the axis ends at 6 mm and starts no lower than 0.000015 mm, half of 3 · 10⁻⁵.
    finish_plot(plot, r.f,
                excursion ? "Peak excursion of each strip at 2.83 V"
                          : "Velocity of each strip (rms, at 2.83 V)",
                excursion ? "Excursion (mm)" : "Velocity (m/s)", low / 2, high * 2,
                y.cols() <= platform::max_legend_entries);
}

// The air's load μ̄ on each strip as the level of μ̄/2: with the ideal film it is the press's
// strip pressure p, so the two plots compare directly.
void draw_air_load(QWidget* plot, const sim::DiaphragmResult& r) {
    start_plot(plot, platform::AxisScale::linear);
    const Eigen::ArrayXXd level = 20 * (r.air_load.abs() / 2).log10();
    for (Eigen::Index n = 0; n < level.cols(); ++n) {
        add_graph(plot, values(r.f), values(level.col(n)), colour_of(static_cast<std::size_t>(n)),
                  strip_name(n));
    }
    const auto [low, high] = finite_range(level);
    // At most 60 dB below the loudest value are shown, with 5 dB to spare at both ends: levels
    // from 10 to 90 dB give max(10, 30) − 5 = 25 up to 95.
    finish_plot(plot, r.f, "Air load μ/2 on each strip (the strip pressure with the ideal film)",
                "Level (dB re 20 µPa)", std::max(low, high - level_span_db) - 5, high + 5,
                level.cols() <= platform::max_legend_entries);
}

// The angles and the distance come from `design`, as the curves do not carry them; it must be the
// design they were computed from.
void draw_response(QWidget* plot, const DiaphragmCurves& c, const sim::Design& design) {
    start_plot(plot, platform::AxisScale::linear);
    const Eigen::ArrayXXd film = model::db(c.result.q);
    const Eigen::ArrayXXd ideal = model::db(c.q_ideal);
    const std::vector<double> f = values(c.result.f);
    for (Eigen::Index n = 0; n < film.cols(); ++n) {
        // Columns and angles are matched by index; a column beyond the design's angles is drawn
        // with a blank in place of its angle.
        const std::string angle =
            n < design.phi.size() ? platform::general_number_text(design.phi(n)) + "°" : "";
        // One colour serves both curves of an angle, so a pair is told apart by its dashes and
        // width.
        const QColor colour = colour_of(static_cast<std::size_t>(n));
        add_graph(plot, f, values(film.col(n)), colour, angle + " film", 1.6);
        add_graph(plot, f, values(ideal.col(n)), colour, angle + " ideal film", 1.0, Qt::DashLine);
    }
    auto [low, high] = finite_range(film);
    const auto [ideal_low, ideal_high] = finite_range(ideal);
    high = std::max(high, ideal_high);
    // The two films share one range. With the film from 40 to 88 dB and the ideal one from 20 to
    // 90, `high` is 90 and `low` is max(20, 30) = 30, so the axis runs from 25 to 95.
    low = std::max(std::min(low, ideal_low), high - level_span_db);
    finish_plot(plot, c.result.f, "Listener response: the film (solid) and the ideal film (dashed)",
                "Level (dB re 20 µPa at " + platform::general_number_text(design.r) +
                    " m for 2.83 V)",
                low - 5, high + 5, 2 * film.cols() <= platform::max_legend_entries);
}

QLabel* text_label(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString lines_text(const std::vector<std::string>& lines) {
    QString out;
    for (const std::string& line : lines) {
        out += (out.isEmpty() ? "" : "\n") + QString::fromStdString(line);
    }
    return out;
}

} // namespace

DiaphragmCurves diaphragm_from_json(const QByteArray& document) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(document, &error);
    const QJsonValue film = doc.object().value("diaphragm");
    if (error.error != QJsonParseError::NoError || !film.isObject()) {
        // Bad JSON is reported in the parser's words; well-formed JSON without the object gets a
        // text of its own.
        unreadable(error.error != QJsonParseError::NoError ? error.errorString().toStdString()
                                                           : "no \"diaphragm\"");
    }
    const QJsonObject o = film.toObject();
    DiaphragmCurves c;
    sim::DiaphragmResult& r = c.result;
    r.f = vector_of(o, "f");
    // The frequencies are read first because their number is what each table's rows are checked
    // against.
    const Eigen::Index rows = r.f.size();
    // With no frequencies, rows_of() would accept empty tables and there would be nothing to plot.
    if (rows == 0) {
        unreadable("no frequencies");
    }
    r.velocity = complex_of(o, "velocity", rows);
    r.air_load = complex_of(o, "air_load", rows);
    // The document gives millimetres and the result holds metres: 0.5 becomes 0.0005. The
    // excursion limit below is converted in the same way, so the two can be divided by each other.
    r.excursion_peak = rows_of(o.value("excursion_peak_mm"), "excursion_peak_mm", rows) * 1e-3;
    r.q = complex_of(o, "q", rows);
    c.q_ideal = complex_of(o, "q_ideal", rows);
    r.power_to_air = vector_of(o, "power_to_air_w_per_m");
    // The velocity sets the number of strips and `q` the number of angles. draw_response() reads a
    // column of the ideal film for each column of the film, so tables of different widths would be
    // read past their end.
    if (r.air_load.cols() != r.velocity.cols() || r.excursion_peak.cols() != r.velocity.cols() ||
        c.q_ideal.cols() != r.q.cols() || r.power_to_air.size() != rows) {
        unreadable("its figures do not fit together");
    }
    r.stability.pull_in_bias = number_of(o, "pull_in_bias_v");
    r.stability.margin = number_of(o, "stability_margin");
    r.stability.tension_needed = number_of(o, "tension_needed_n_per_m");
    r.stability.resonance_vacuum_hz = number_of(o, "resonance_vacuum_hz");
    r.resonance_air_hz = number_of(o, "resonance_air_hz");
    r.resonance_q = number_of(o, "resonance_q");
    r.excursion_limit = number_of(o, "excursion_limit_mm") * 1e-3;
    // Derived from the table rather than read: the largest excursion of any strip at each
    // frequency.
    r.max_excursion = r.excursion_peak.rowwise().maxCoeff();
    // Takes excursion as proportional to voltage, so the voltage that reaches the limit is the
    // drive voltage scaled up. With a limit of 2 mm and a largest excursion of 0.5 mm it is four
    // times the drive voltage. There is one such value for each frequency.
    r.excursion_voltage = model::drive_voltage * r.excursion_limit / r.max_excursion;
    return c;
}

DiaphragmWindow::DiaphragmWindow(QWidget* main, QString program)
    : QMainWindow(main, Qt::Window), main_(main) {
    setObjectName(window_name);
    setWindowTitle(main->windowTitle() + " — Diaphragm");
    // Made before settings_panel(), which places this run's progress bar and Cancel button.
    run_ = std::make_unique<ChildRun>(
        this, "diaphragm", std::move(program),
        ChildJob::Handlers{{},
                           [this](const QByteArray& output) {
                               try {
                                   show_result(diaphragm_from_json(output));
                               } catch (const std::exception& e) {
                                   // If the reading failed, shown_ still holds the curves of an
                                   // earlier run; they go before the error is shown.
                                   clear_curves();
                                   say(QString::fromStdString(e.what()), true);
                               }
                           },
                           [this](const QString& why) {
                               // A film that collapses: its refusal, and no curves of another.
                               clear_curves();
                               say(why, true);
                           }},
        [this] { say("Cancelled: the plots still show the last finished computation", false); });

    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->addWidget(settings_panel());
    auto* right = new QVBoxLayout;
    row->addLayout(right, 1);
    // Above the plots and wrapped: a refusal must be read whole.
    message_ = text_label(central, "diaphragm_message");
    message_->hide();
    right->addWidget(message_);
    auto* grid = new QGridLayout;
    right->addLayout(grid, 1);
    const std::array<const char*, 3> names{"diaphragm_motion_axes", "diaphragm_air_load_axes",
                                           "diaphragm_response_axes"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        plots_[i] = platform::create_plot_axes(central);
        plots_[i]->setObjectName(names[i]);
        plots_[i]->setMinimumSize(312, 250);
    }
    grid->addWidget(plots_[0], 0, 0);
    grid->addWidget(plots_[1], 0, 1);
    grid->addWidget(plots_[2], 1, 0, 1, 2);
    setCentralWidget(central);
    // Needs summary_, made by settings_panel(), and all three plots, so it comes after both. It
    // gives the plots their titles and axes before the first run.
    clear_curves();
    // Kept with the main plots as references while this window is open.
    add_reference_plots(main, this, {plots_.begin(), plots_.end()});
    resize(1400, 860);

    // The settings live with the main window: the fields edit them there, a design opened there
    // shows here, and every change is computed once it is done.
    SettingsStore* store = diaphragm_settings_object(main_);
    show_settings();
    for (QLineEdit* edit : edits_) {
        // textEdited follows the user's typing but not setText(), so show_settings() can fill the
        // fields without writing them back to the store.
        connect(edit, &QLineEdit::textEdited, this, [this] { store_typed_settings(); });
    }
    connect(store, &SettingsStore::changed, this, [this] { show_settings(); });
    // The radiation settings are part of the design file that recompute() writes, so a change to
    // them calls for a new run as well.
    for (SettingsStore* watched : {store, radiation_settings_object(main_)}) {
        watch_settings_after(watched, this, [this] {
            if (isVisible()) {
                recompute();
            }
        });
    }
    // activated comes from a choice by the user, not from filling the box. A new grid needs a
    // child, while a new motion only a redraw, as the stored result holds both excursion and
    // velocity.
    connect(grid_, &QComboBox::activated, this, [this] { recompute(); });
    connect(motion_, &QComboBox::activated, this, [this] { draw(); });
    connect(compute_, &QPushButton::clicked, this, [this] { recompute(); });
}

// ChildRun is only declared in the header; unique_ptr needs the complete type, known here, to
// delete it.
DiaphragmWindow::~DiaphragmWindow() = default;

QWidget* DiaphragmWindow::settings_panel() {
    auto* panel = new QWidget;
    auto* column = new QVBoxLayout(panel);
    auto* form = new QFormLayout;
    column->addLayout(form);
    for (const sim::DiaphragmSettingInfo& info : sim::diaphragm_setting_infos()) {
        auto* edit = new QLineEdit(panel);
        edit->setObjectName(edit_name(info));
        edit->setPlaceholderText(text_of(info.blank_means));
        auto* label = new QLabel(text_of(info.label), panel);
        label->setWordWrap(true);
        label->setBuddy(edit);
        form->addRow(label, edit);
        // The fields are kept in the order of diaphragm_setting_infos(). show_settings() and
        // store_typed_settings() pair them with the stored texts by index alone.
        edits_.push_back(edit);
    }
    grid_ = new QComboBox(panel);
    grid_->setObjectName("diaphragm_grid_menu");
    // The second argument is the word handed to the child after "--grid"; the visible text can
    // change without affecting the run.
    grid_->addItem("dense, 48 per octave", "dense");
    grid_->addItem("press, 101 points", "press");
    form->addRow("Frequency grid", grid_);
    motion_ = new QComboBox(panel);
    motion_->setObjectName("diaphragm_motion_menu");
    // The enum's value goes along as the item's data, and draw() casts it back, so the order of
    // the items is free.
    motion_->addItem("peak excursion", static_cast<int>(Motion::excursion));
    motion_->addItem("velocity", static_cast<int>(Motion::velocity));
    form->addRow("Strips' motion", motion_);

    compute_ = new QPushButton("&Compute", panel);
    compute_->setObjectName("diaphragm_compute_button");
    column->addWidget(compute_);
    auto* busy = new QHBoxLayout;
    busy->addWidget(run_->progress_bar(), 1);
    busy->addWidget(run_->cancel_button());
    column->addLayout(busy);
    stability_ = text_label(panel, "diaphragm_stability");
    column->addWidget(stability_);
    summary_ = text_label(panel, "diaphragm_summary");
    column->addWidget(summary_);
    column->addStretch();

    // The panel scrolls up and down in a low window.
    return scrolling_panel(this, panel, 380, "diaphragm_settings_scroll");
}

void DiaphragmWindow::show_settings() {
    const sim::DiaphragmTexts texts = window_diaphragm_texts(main_);
    for (std::size_t i = 0; i < edits_.size(); ++i) {
        const QString text = QString::fromStdString(texts.text[i]);
        // setText() moves the cursor to the end, and this method can also run in answer to the
        // user's own typing, through the store's signal. Leaving equal texts alone keeps the
        // cursor where it is in the middle of a field.
        if (edits_[i]->text() != text) {
            edits_[i]->setText(text);
        }
    }
}

void DiaphragmWindow::store_typed_settings() {
    sim::DiaphragmTexts texts;
    for (std::size_t i = 0; i < edits_.size(); ++i) {
        // A blank field gives an empty text even while its placeholder shows, so the store keeps
        // the blank and not the words for what it means.
        texts.text[i] = edits_[i]->text().toStdString();
    }
    set_window_diaphragm_texts(main_, texts);
}

void DiaphragmWindow::say(const QString& text, bool error) {
    show_message(message_, text, error);
    message_->setVisible(!text.isEmpty());
}

bool DiaphragmWindow::computing() const {
    return run_->running();
}

void DiaphragmWindow::open_view() {
    show();
    raise();
    activateWindow();
    // The settings watchers skip a hidden window, so whatever changed meanwhile is caught up with
    // here.
    recompute();
}

void DiaphragmWindow::closeEvent(QCloseEvent* event) {
    // Closed, the window computes nothing: the child goes at once.
    if (run_->stop()) {
        // Only a run that was cut short changes the message.
        say("Cancelled when the window closed", false);
    }
    QMainWindow::closeEvent(event);
}

void DiaphragmWindow::recompute() {
    // Ends the earlier run before anything can throw, so that its result cannot appear after a
    // refusal of the new fields.
    run_->stop();
    try {
        const sim::FieldTexts texts = read_field_texts(platform::guidata(platform::Value(main_)));
        const sim::Design design = sim::design_from_texts(texts);
        // Parsed on the next line only to catch a bad setting before a child is started; the texts
        // themselves go into the design file.
        const sim::RadiationTexts radiation_texts = window_radiation_texts(main_);
        (void)sim::radiation_from_texts(radiation_texts);
        const sim::DiaphragmTexts film = window_diaphragm_texts(main_);
        const sim::DiaphragmSettings settings = sim::diaphragm_from_texts(film, design);
        const model::FilmStability stability = sim::diaphragm_stability(design, settings);
        // Worked out here rather than by the child, so the stability text is up to date while the
        // curves are still being computed.
        stability_->setText(lines_text(sim::stability_summary(design, settings, stability)));
        if (!stability.stable()) {
            // The child refuses it in its own words at once; nothing stale meanwhile.
            clear_curves();
        }
        // Must follow stop(), because a cancel removes the folder this path lies in.
        const QString design_path = run_->job().file_path("design.json");
        // The drive and radiation texts travel in this file; the film's own texts are left out of
        // it and follow as options.
        platform::write_file(design_path.toStdString(),
                             sim::design_json(texts, window_drive_texts(main_), radiation_texts));
        QStringList arguments{
            "--design", design_path, "--diaphragm", "--grid", grid_->currentData().toString(),
            "--json",   "--progress"};
        // The film's texts as options, "=" keeping a text that begins with "-" its value.
        for (std::size_t i = 0; i < sim::diaphragm_setting_count; ++i) {
            // A text of 6 for "film-thickness" gives "--film-thickness=6", and a blank one gives
            // "--film-thickness=", so each setting is passed even when it is empty.
            arguments << "--" + text_of(sim::diaphragm_setting_infos()[i].option) + "=" +
                             QString::fromStdString(film.text[i]);
        }
        // Held apart from shown_design_ until the result arrives: if another motion is chosen
        // during the run, draw() must label the old curves with their own angles and distance.
        job_design_ = design;
        // Comes before start(), so that a failure reported during start() hides the controls after
        // they were shown, not before.
        run_->set_busy(true);
        say("Computing the film…", false);
        run_->job().start(arguments);
    } catch (const std::exception& e) {
        run_->set_busy(false);
        clear_curves();
        // The text may describe the fields as they were before the error, so it goes together with
        // the curves.
        stability_->clear();
        say(QString::fromStdString(e.what()), true);
    }
}

void DiaphragmWindow::show_result(DiaphragmCurves curves) {
    shown_ = std::move(curves);
    // Set before the summary and draw(), which both take the design from here.
    shown_design_ = job_design_;
    summary_->setText(lines_text(sim::response_summary(shown_design_, shown_->result)));
    say("", false);
    draw();
}

void DiaphragmWindow::clear_curves() {
    // While this is empty draw() returns at once, so choosing another motion leaves the cleared
    // plots alone.
    shown_.reset();
    summary_->clear();
    const std::array<const char*, 3> titles{"Strips' motion", "Air load on each strip",
                                            "Listener response with the film"};
    for (std::size_t i = 0; i < plots_.size(); ++i) {
        // Linear for the motion plot too: the empty frame starts at 0, which a logarithmic axis
        // cannot show. draw_motion() sets the logarithmic scale again.
        start_plot(plots_[i], platform::AxisScale::linear);
        // The press grid only supplies the two ends of the frequency axis here; no curve is added.
        finish_plot(plots_[i], sim::grid_frequencies(sim::GridKind::press), titles[i],
                    i == 0 ? "Excursion (mm)" : "Level (dB re 20 µPa)", 0, 1, false);
    }
}

void DiaphragmWindow::draw() {
    if (!shown_) {
        return;
    }
    draw_motion(plots_[0], shown_->result, static_cast<Motion>(motion_->currentData().toInt()));
    draw_air_load(plots_[1], shown_->result);
    draw_response(plots_[2], *shown_, shown_design_);
}

DiaphragmWindow* install_diaphragm_window(QWidget* window, const QString& program) {
    auto* view = new DiaphragmWindow(window, program.isEmpty() ? sibling_program()
                                                               : program); // owned by window
    const QKeySequence keys("Ctrl+M");
    platform::add_menu_action(window, "&Tools", "&Diaphragm…", keys, [view] { view->open_view(); });
    // From a field of the main window too, where the cursor usually is.
    platform::keep_shortcuts_from_fields(window, {keys});
    // Connected after the press's own connection, so it sees the fields of the press just made.
    if (auto* button = window->findChild<QPushButton*>("simulation_button")) {
        // With `view` as the context object the connection ends when the window is deleted. A
        // hidden window ignores the press, since open_view() computes on opening.
        QObject::connect(button, &QPushButton::clicked, view, [view] {
            if (view->isVisible()) {
                view->recompute();
            }
        });
    }
    return view;
}

} // namespace frame
