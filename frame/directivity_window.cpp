/*
 * Computes, draws and exports a panel's directivity: its level against angle and frequency.
 * recompute() turns the main window's field and setting texts into a design, then either sums it
 * on the event loop or writes it to a file for a child process, whose result file comes back
 * through show_result(). Both paths leave the result in shown_, which draw() reads, so controls
 * that change just the look go through redraw() and start no new sums. The model settings live
 * with the main window: store_setting() writes them and show_settings() reads them back, with
 * showing_ keeping the two from triggering each other. Response sets go through a second child
 * with its own progress dialog.
 */
#include "frame/directivity_window.hpp"

#include "frame/child_run.hpp"
#include "frame/compare.hpp"
#include "frame/measured_map.hpp"
#include "frame/press.hpp"
#include "frame/settings_store.hpp"
#include "frame/window_parts.hpp"
#include "model/error.hpp"
#include "platform/files.hpp"
#include "platform/gui.hpp"
#include "platform/numtext.hpp"
#include "platform/palette.hpp"
#include "platform/plot.hpp"
#include "platform/polar_plot.hpp"
#include "platform/text.hpp"
#include "sim/design_file.hpp"
#include "sim/directivity.hpp"
#include "sim/directivity_bytes.hpp"
#include "sim/export.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>

namespace frame {

namespace {

constexpr int bar_steps = 1000;
// One core's cost of one term (frequency × strip × listener position) of the sums, measured
// on the default design's dense map on a 15-core AVX2 machine under load: 2-D about 8 ns, 3-D
// about 210 ns; rounded up.
constexpr double seconds_per_term_2d = 10e-9;
constexpr double seconds_per_term_3d = 250e-9;
// A run estimated below this many seconds is done on the event loop, where the windows stand still
// until it ends, so raising it trades child processes for freezes.
constexpr double quick_seconds = 0.1;
// In the order of the items of range_, whose index draw() uses directly in this array; a new range
// must be added in both places.
constexpr std::array<double, 4> ranges_db{20, 30, 40, 60};
constexpr int default_range = 2; // 40 dB
// In dB below a reference at 0, so isobars() negates them to compare them with the range, which is
// a positive number.
constexpr std::array<double, 4> relative_isobars{-3, -6, -10, -20};

// The order is fixed by the items of normalise_, whose index draw() casts to this type, and by
// MapLevels, to which draw() casts the value again for the measured map.
enum class Normalise { on_axis, maximum, absolute };

// One plane of a directivity as the plots show it: the horizontal circle, or the vertical orbit
// of the 3-D model, each with its own beamwidths, power and DI.
struct Plane {
    bool vertical = false;
    // The pointers here and below are borrowed from the sim::Directivity given to plane_of(), so a
    // Plane must not outlive that result or be used after it is replaced.
    const model::Vector* angles = nullptr;
    const model::RealMatrix* level = nullptr; // frequencies × angles, dB re 20 µPa
    // Held by value, unlike its neighbours: in the vertical plane it is one column of the level
    // matrix, and there is no separate vector to point to.
    model::Vector on_axis;                    // dB at 0° of this plane
    const model::Vector* beamwidth_3db = nullptr;
    const model::Vector* beamwidth_6db = nullptr;
    const model::Vector* power = nullptr; // dB
    const model::Vector* di = nullptr;    // dB
};

Plane plane_of(const sim::Directivity& d, bool vertical) {
    if (!vertical) {
        return {false,    &d.angles, &d.level, d.on_axis, &d.beamwidth_3db, &d.beamwidth_6db,
                &d.power, &d.di};
    }
    Eigen::Index zero = 0;
    // Takes the elevation nearest 0° as the axis, so the list need not hold an exact zero. It must
    // not be empty, as minCoeff needs at least one value; draw() refuses a result without
    // elevations before it gets here.
    d.elevations.abs().minCoeff(&zero);
    return {true,
            &d.elevations,
            &d.level_vertical,
            d.level_vertical.col(zero),
            &d.beamwidth_3db_vertical,
            &d.beamwidth_6db_vertical,
            &d.power_vertical,
            &d.di_vertical};
}

const char* plane_name(const Plane& p) {
    return p.vertical ? "vertical plane" : "horizontal plane";
}

// The plane's levels as the map shows them, and the level at the top of its scale.
model::RealMatrix normalised(const Plane& p, Normalise how) {
    // The reference is subtracted row by row, so each frequency has its own. With 80 dB on axis
    // and 83 dB at 20°, "on axis" gives 0 and +3 while "maximum", if 83 is the row's highest,
    // gives −3 and 0. Values re on axis can therefore lie above the 0 dB top of the scale.
    switch (how) {
    case Normalise::on_axis:
        return p.level->colwise() - p.on_axis;
    case Normalise::maximum:
        return p.level->colwise() - p.level->rowwise().maxCoeff();
    case Normalise::absolute:
        break;
    }
    return *p.level;
}

double scale_top(const Plane& p, Normalise how) {
    // The absolute scale ends on a whole decibel at or above the loudest point: a highest level of
    // 93.4 dB gives 94. The two relative scales end at 0, their reference.
    return how == Normalise::absolute ? std::ceil(p.level->maxCoeff()) : 0;
}

// Labelled isobars within the range: −3, −6, −10 and −20 dB re the reference, or every 10 dB
// below the top of the absolute scale.
std::vector<double> isobars(Normalise how, double top, double range) {
    std::vector<double> out;
    // An isobar exactly at the bottom of the range is left out, here and below. With a top of 94
    // dB and a range of 40 dB the lines are 84, 74 and 64, and 54 is dropped; on a relative scale
    // of 20 dB they are −3, −6 and −10, without −20.
    if (how == Normalise::absolute) {
        for (double below = 10; below < range; below += 10) {
            out.push_back(top - below);
        }
        return out;
    }
    for (const double level : relative_isobars) {
        if (-level < range) {
            out.push_back(level);
        }
    }
    return out;
}

// Power average (dB) of the levels at ±30° in 10° steps of the plane.
model::Vector listening_window(const Plane& p) {
    model::Vector sum = model::Vector::Zero(p.level->rows());
    int count = 0;
    for (double a = -30; a <= 30; a += 10) {
        Eigen::Index i = 0;
        (p.angles->array() - a).abs().minCoeff(&i);
        // Levels are averaged as powers, not as decibels: 80 dB and 70 dB average to
        // 10·log10((10^8 + 10^7)/2), about 77.4 dB, not 75. The column is the one nearest to each
        // of the seven angles, so a grid without exact 10° steps still works.
        sum += Eigen::pow(10.0, p.level->col(i) / 10);
        ++count;
    }
    return 10 * (sum / count).log10();
}

Eigen::Index nearest_row(const model::Vector& f, double hz) {
    // Nearness is measured as a frequency ratio, in keeping with the logarithmic axis. Between
    // rows at 1000 and 2000 Hz, 1450 Hz goes to 2000 although 1000 is closer in hertz, because the
    // two rows meet at about 1414 Hz. hz must be positive, which polar_frequencies() ensures for
    // draw().
    Eigen::Index best = 0;
    (f.log() - std::log(hz)).abs().minCoeff(&best);
    return best;
}

// Curves against frequency through the platform's plot operations.
void draw_curves(QWidget* plot, const model::Vector& f, const std::vector<model::Vector>& curves,
                 const std::vector<std::string>& names, const std::array<double, 2>& y,
                 const std::string& y_label, const std::string& title) {
    // One column for each curve, and each curve must have as many values as f, or the column
    // assignment does not fit.
    Eigen::ArrayXXd columns(f.size(), static_cast<Eigen::Index>(curves.size()));
    for (std::size_t n = 0; n < curves.size(); ++n) {
        columns.col(static_cast<Eigen::Index>(n)) = curves[n];
    }
    // Selects the plot first: the calls after it name no plot, so without this they would not be
    // tied to the one passed in.
    platform::axes(platform::Value(plot));
    platform::cla();
    platform::semilogx(f, columns);
    platform::curve_names(names, true);
    platform::title(title);
    platform::xlabel("Frequency (Hz)");
    platform::ylabel(y_label);
    platform::grid(true);
    platform::axis({10, 100000, y[0], y[1]});
}

// The item of a model menu that shows `text`: each item's data lists the spellings it stands
// for. None (-1) for a text no item stands for, which the computation then refuses by name.
int item_for(const QComboBox* box, const std::string& text) {
    const QString key = QString::fromStdString(text).trimmed();
    // The match is exact and case-sensitive after trimming, so " 2D " finds the item that lists
    // "2d" and "2D", and a spelling outside the lists gives −1.
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemData(i).toStringList().contains(key)) {
            return i;
        }
    }
    return -1;
}

QString summary_text(const sim::Directivity& d, double distance,
                     const sim::RadiationSettings& settings) {
    QString text = QString("%1 frequencies × %2 angles at %3 m")
                       .arg(d.f.size())
                       .arg(d.angles.size())
                       .arg(QString::fromStdString(platform::general_number_text(distance)));
    // The radiation model is named just when it differs from the press's own or uses the film;
    // otherwise the summary stays at the counts and the distance.
    if (!settings.is_press_model() || settings.film) {
        text += "; " + QString::fromStdString(sim::radiation_summary(settings));
    }
    return text;
}

} // namespace

std::vector<double> polar_frequencies(const std::string& text) {
    const std::vector<double> khz = platform::text_to_numbers(text);
    // An empty list, more than twelve numbers or one out of range refuses the whole text, and a
    // NaN fails both comparisons. The limits, 0.01 and 100 kHz, are the 10 Hz and 100 kHz ends of
    // the axis in draw_curves().
    const bool fits =
        !khz.empty() && khz.size() <= 12 &&
        std::all_of(khz.begin(), khz.end(), [](double v) { return v >= 0.01 && v <= 100; });
    if (!fits) {
        throw model::Error("polar_edit",
                           "Polar frequencies (kHz): expects 1 to 12 numbers from 0.01 to 100 "
                           "(blanks or commas, ranges a:b or a:step:b), got " +
                               platform::quoted_text(text));
    }
    std::vector<double> hz;
    hz.reserve(khz.size());
    for (const double v : khz) {
        hz.push_back(v * 1000);
    }
    return hz;
}

double directivity_seconds(const sim::Design& design, const sim::RadiationSettings& settings,
                           sim::GridKind grid) {
    // An estimate to choose between the event loop and the child, not a promise of time: it counts
    // terms and multiplies by the cost of one on a single core.
    const double frequencies = static_cast<double>(sim::grid_frequencies(grid).size());
    // The symmetries sum about a quarter of the circle's 361 angles and the listening window's
    // 7 on a flat panel, half on a curved one; the 3-D model's vertical orbit folds as the
    // circle does.
    const bool flat = std::isinf(settings.curvature);
    const double positions =
        (flat ? 92.0 : 185.0) + (settings.three_d ? (flat ? 91.0 : 181.0) : 0.0);
    // The centre segment once, every other one on both sides.
    const double strips = 2 * design.Nx.sum() - design.Nx(0);
    // With Nx = {4, 3, 2} the strips come to 2·9 − 4 = 14. A flat panel in 2-D on 101 frequencies
    // makes 101·92 = 9292 terms per strip, so at 10 ns each about 1076 strips fill the 0.1 s
    // limit. In 3-D the 183 positions at 250 ns bring that down to about 21 strips.
    const double terms = frequencies * positions * strips;
    return terms * (settings.three_d ? seconds_per_term_3d : seconds_per_term_2d);
}

DirectivityWindow::DirectivityWindow(QWidget* main, QString program)
    : QWidget(main, Qt::Window), main_(main) {
    setObjectName("directivity_window");
    setWindowTitle("tamblor — Directivity");
    resize(1200, 860);
    run_ = std::make_unique<ChildRun>(
        this, "directivity", std::move(program),
        ChildJob::Handlers{{},
                           [this](const QByteArray&) {
                               // The result arrives through the file at job_output_, not through
                               // the bytes passed in. Reading and decoding come before
                               // show_result() is entered, so a file that fails either leaves
                               // shown_ as it was and ends as a message.
                               try {
                                   const std::string bytes = platform::read_regular_file(
                                       job_output_.toStdString(), std::size_t{1} << 31,
                                       "Directivity result");
                                   show_result(sim::directivity_from_bytes(bytes));
                               } catch (const std::exception& e) {
                                   say(QString::fromStdString(e.what()), true);
                               }
                           },
                           [this](const QString& why) { say("Directivity failed: " + why, true); }},
        [this] { say("Cancelled: the view still shows the last finished computation", false); });

    // The order matters: build() places the bar and Cancel button of run_, so run_ is made before
    // it, and connect_controls() needs the widgets build() makes. show_settings() comes last and
    // sets the controls under showing_, so their signals write nothing back.
    build();
    connect_controls();
    show_settings();
}

DirectivityWindow::~DirectivityWindow() = default;

void DirectivityWindow::build() {
    auto* layout = new QVBoxLayout(this);
    const auto combo = [this](const char* name, const QStringList& items) {
        auto* box = new QComboBox(this);
        box->setObjectName(name);
        box->addItems(items);
        return box;
    };
    grid_ = combo("directivity_grid", {"Dense grid (48 per octave)", "Press grid (101 points)"});
    // The item order is part of the code: draw() casts the index of this box to Normalise and that
    // of colours_ to platform::MapColours, and indexes ranges_db with that of range_. Reordering
    // the labels alone would draw something other than what they say.
    normalise_ = combo("directivity_normalise", {"Re on axis", "Re maximum", "Absolute"});
    colours_ = combo("directivity_colours", {"Viridis", "Grey (print)", "Jet"});
    range_ = combo("directivity_range", {"20 dB", "30 dB", "40 dB", "60 dB"});
    range_->setCurrentIndex(default_range);
    half_ = new QCheckBox("0…180° only", this);
    half_->setObjectName("directivity_half");
    half_->setToolTip("Show the positive angles only: the panel is left–right symmetric, and "
                      "up–down about its centre");
    plane_ = combo("directivity_plane", {"Horizontal", "Vertical"});
    polar_edit_ = new QLineEdit("1 2 5 10 20", this);
    polar_edit_->setObjectName("polar_edit");
    polar_edit_->setToolTip("Frequencies of the polar plot in kHz: 1 to 12 numbers from 0.01 to "
                            "100, blanks or commas, ranges a:b or a:step:b");
    radiation_ = new QComboBox(this);
    radiation_->setObjectName("radiation_model");
    // The data lists the spellings a stored setting may use for this item. The first is the one
    // written back when the user picks it, so it must be a spelling the settings accept. The
    // position counts too: follow_model() takes index 1 for 3-D, and the film box below is read
    // the same way for Membrane.
    radiation_->addItem("2-D (infinite strips)", QStringList{"2d", "2D"});
    radiation_->addItem("3-D (panel height)", QStringList{"3d", "3D"});
    strip_ = new QComboBox(this);
    strip_->setObjectName("strip_model");
    strip_->addItem("Line", QStringList{"line"});
    strip_->addItem("Band", QStringList{"band"});
    film_ = new QComboBox(this);
    film_->setObjectName("film_model");
    film_->addItem("Ideal", QStringList{"ideal"});
    film_->addItem("Membrane", QStringList{"membrane"});
    film_->setToolTip("Ideal: the strip pressures reach the air unchanged. Membrane: the film's "
                      "mass and tension, loaded by the air, with the Diaphragm settings");
    listener_height_ = new QLineEdit("0", this);
    listener_height_->setObjectName("listener_height_edit");
    listener_height_->setMaximumWidth(70);
    curvature_ = new QLineEdit("inf", this);
    curvature_->setObjectName("curvature_edit");
    curvature_->setMaximumWidth(70);
    summary_ = status_label(this, "directivity_summary");
    message_ = status_label(this, "directivity_message");

    const auto row = [this, layout](const std::vector<std::pair<QString, QWidget*>>& widgets) {
        auto* line = new QHBoxLayout;
        for (const auto& labelled : widgets) {
            if (!labelled.first.isEmpty()) {
                auto* label = new QLabel(labelled.first, this);
                label->setBuddy(labelled.second);
                line->addWidget(label);
                // The label is kept so that follow_model() can grey it out together with its
                // field.
                if (labelled.second == listener_height_) {
                    listener_height_label_ = label;
                }
            }
            line->addWidget(labelled.second);
        }
        line->addStretch(1);
        layout->addLayout(line);
        return line;
    };
    row({{"Grid", grid_},
         {"Map", normalise_},
         {"Colours", colours_},
         {"Range", range_},
         {"", half_},
         {"Polar frequencies (kHz)", polar_edit_}});
    QHBoxLayout* model_row = row({{"Radiation", radiation_},
                                  {"Strips", strip_},
                                  {"Diaphragm", film_},
                                  {"Listener height (m)", listener_height_},
                                  {"Curvature radius (m)", curvature_},
                                  {"Plane", plane_}});

    auto* plots = new QGridLayout;
    layout->addLayout(plots, 1);
    map_ = platform::create_polar_map(this);
    map_->setObjectName("directivity_map");
    // Made after map_, which it is given, and its controls, map and note are placed in this
    // window's own layouts below.
    measured_ = new MeasuredMapView(this, main_, map_);                     // owned by the window
    model_row->insertWidget(model_row->count() - 1, measured_->controls()); // before the stretch
    polar_ = platform::create_polar_plot(this);
    polar_->setObjectName("polar_axes");
    beamwidth_ = platform::create_plot_axes(this);
    beamwidth_->setObjectName("beamwidth_axes");
    levels_ = platform::create_plot_axes(this);
    levels_->setObjectName("power_axes");
    di_ = platform::create_plot_axes(this);
    di_->setObjectName("di_axes");
    auto* maps = new QHBoxLayout;
    maps->addWidget(map_, 1);
    maps->addWidget(measured_->map(), 1);
    plots->addLayout(maps, 0, 0, 1, 2);
    plots->addWidget(polar_, 0, 2);
    plots->addWidget(beamwidth_, 1, 0);
    plots->addWidget(levels_, 1, 1);
    plots->addWidget(di_, 1, 2);
    plots->setRowStretch(0, 3);
    plots->setRowStretch(1, 2);
    for (int c = 0; c < 3; ++c) {
        plots->setColumnStretch(c, 1);
    }
    auto* status = new QHBoxLayout;
    status->addWidget(summary_, 1);
    status->addWidget(message_, 1);
    status->addWidget(measured_->note(), 2);
    // In the status row, whose texts give way: in the full model row the bar and Cancel would
    // widen the window each time a run shows them.
    status->addWidget(run_->progress_bar());
    status->addWidget(run_->cancel_button());
    layout->addLayout(status);
    follow_model();
}

void DirectivityWindow::connect_controls() {
    // These controls change how a finished result is shown, not the result, so they redraw from
    // shown_ without stopping or starting a run.
    for (QComboBox* box : {normalise_, colours_, range_, plane_}) {
        connect(box, &QComboBox::currentIndexChanged, this, [this] { redraw(); });
    }
    connect(half_, &QCheckBox::toggled, this, [this] { redraw(); });
    // Waits for Enter or loss of focus, so a half-typed list is not refused at every key.
    connect(polar_edit_, &QLineEdit::editingFinished, this, [this] { redraw(); });
    connect(grid_, &QComboBox::currentIndexChanged, this, [this] { recompute(); });
    const std::array<std::pair<QComboBox*, sim::RadiationSetting>, 3> boxes{
        {{radiation_, sim::RadiationSetting::radiation},
         {strip_, sim::RadiationSetting::strip},
         {film_, sim::RadiationSetting::film}}};
    for (const auto& entry : boxes) {
        QComboBox* box = entry.first;
        const sim::RadiationSetting setting = entry.second;
        connect(box, &QComboBox::currentIndexChanged, this, [this, box, setting](int index) {
            // Runs before the guard below, so the height field follows the model also when
            // show_settings() made the change.
            follow_model();
            // An index of −1 has no item data, and front() on its empty list would be undefined.
            // Leaving here also keeps a stored text that no item stands for, so the computation
            // can name it in its refusal.
            if (showing_ || index < 0) {
                return;
            }
            store_setting(setting, box->itemData(index).toStringList().front());
            recompute();
        });
    }
    const std::array<std::pair<QLineEdit*, sim::RadiationSetting>, 2> edits{
        {{listener_height_, sim::RadiationSetting::listener_height},
         {curvature_, sim::RadiationSetting::curvature}}};
    for (const auto& entry : edits) {
        const sim::RadiationSetting setting = entry.second;
        // The text is stored at each change, so the main window's settings hold what is typed even
        // before the field is left; the computation waits for editingFinished.
        connect(entry.first, &QLineEdit::textChanged, this,
                [this, setting](const QString& text) { store_setting(setting, text); });
        connect(entry.first, &QLineEdit::editingFinished, this, [this] {
            // A line edit also finishes editing when it loses focus, which can happen as the
            // window closes, and a closed window must not start a run.
            if (isVisible()) {
                recompute();
            }
        });
    }
    // Open design sets the settings one by one: the controls follow once it is done, and an
    // open window shows the opened settings.
    watch_settings_after(radiation_settings_object(main_), this, [this] {
        // show_settings() stands first so that it runs for a hidden window too. It returns false
        // when the controls already match, so a setting stored from this window's own controls
        // does not start a second computation here.
        if (show_settings() && isVisible()) {
            recompute();
        }
    });
    // The membrane's own settings (the Diaphragm window) matter only while it is chosen.
    watch_settings_after(diaphragm_settings_object(main_), this, [this] {
        if (isVisible() && film_->currentIndex() == 1) {
            recompute();
        }
    });
}

// With the 2-D model the strips are infinitely long: no height to stand at.
void DirectivityWindow::follow_model() {
    // An index of −1, a model text no item stands for, counts as not 3-D and disables the height
    // as well.
    const bool three_d = radiation_->currentIndex() == 1;
    listener_height_->setEnabled(three_d);
    const QString why = three_d ? "The listener's height above the panel's centre (m)"
                                : "The 2-D model's strips are infinitely long, so the listener's "
                                  "height changes nothing: choose 3-D to set it";
    listener_height_->setToolTip(why);
    if (listener_height_label_ != nullptr) {
        listener_height_label_->setEnabled(three_d);
        listener_height_label_->setToolTip(why);
    }
}

void DirectivityWindow::say(const QString& text, bool error) {
    show_message(message_, text, error);
}

bool DirectivityWindow::computing() const {
    return run_->running();
}

// The job does not exist until the first export, hence the null test before asking it.
bool DirectivityWindow::exporting() const {
    return export_job_ && export_job_->running();
}

// Copies the main window's settings into the controls and returns whether one of them had to
// change, which the settings watcher uses to decide on a new run.
bool DirectivityWindow::show_settings() {
    const sim::RadiationTexts texts = window_radiation_texts(main_);
    bool changed = false;
    // Setting a control emits the same signal as a user's change. With this flag up,
    // store_setting() and the menus' handlers leave the settings alone, so nothing is written back
    // or computed while the controls are part old, part new.
    showing_ = true;
    const std::array<std::pair<QComboBox*, sim::RadiationSetting>, 3> boxes{
        {{radiation_, sim::RadiationSetting::radiation},
         {strip_, sim::RadiationSetting::strip},
         {film_, sim::RadiationSetting::film}}};
    for (const auto& entry : boxes) {
        const int index = item_for(entry.first, texts[entry.second]);
        if (entry.first->currentIndex() != index) {
            entry.first->setCurrentIndex(index);
            changed = true;
        }
    }
    const std::array<std::pair<QLineEdit*, sim::RadiationSetting>, 2> edits{
        {{listener_height_, sim::RadiationSetting::listener_height},
         {curvature_, sim::RadiationSetting::curvature}}};
    for (const auto& entry : edits) {
        const QString text = QString::fromStdString(texts[entry.second]);
        // Setting an equal text would still move the cursor to the end and clear the undo history.
        // Since typing stores at each key and the watcher then comes back here, the comparison
        // keeps the field usable while it is edited.
        if (entry.first->text() != text) {
            entry.first->setText(text);
            changed = true;
        }
    }
    showing_ = false;
    follow_model();
    return changed;
}

// A control the user (not show_settings) changed: its setting in the main window's settings.
void DirectivityWindow::store_setting(sim::RadiationSetting setting, const QString& text) {
    if (showing_) {
        return;
    }
    // Reads the whole set, replaces one entry and writes the set back, so the other settings keep
    // their current texts.
    sim::RadiationTexts texts = window_radiation_texts(main_);
    texts[setting] = text.toStdString();
    set_window_radiation_texts(main_, texts);
}

void DirectivityWindow::open_view() {
    show_settings();
    show();
    raise();
    // Called whether or not the settings changed, because the design's fields may have been edited
    // while the window was closed and nothing here followed them.
    recompute();
}

void DirectivityWindow::closeEvent(QCloseEvent* event) {
    // Closed, the window computes nothing: the child goes at once.
    if (run_->stop()) {
        say("Cancelled when the window closed", false);
    }
    QWidget::closeEvent(event);
}

// The press's model on a small design is quick and runs at once; the rest runs in the child
// on every core. A refused design or setting leaves what is shown and says why.
void DirectivityWindow::recompute() {
    // Any earlier run ends before the new design is read, so its result cannot arrive later and
    // replace the newer one. This holds for a refused design too: the old run is stopped and the
    // last finished result stays.
    run_->stop();
    try {
        const sim::FieldTexts texts = read_field_texts(platform::guidata(platform::Value(main_)));
        const sim::Design design = sim::design_from_texts(texts);
        const sim::RadiationTexts radiation_texts = window_radiation_texts(main_);
        const sim::DiaphragmTexts film_texts = window_diaphragm_texts(main_);
        const sim::RadiationSettings settings =
            sim::radiation_from_texts(radiation_texts, film_texts, design);
        const auto kind = grid_->currentIndex() == 1 ? sim::GridKind::press : sim::GridKind::dense;
        (void)sim::panel_shape(design, settings); // refuses an arc that closes on itself
        // A stopped run may have left its summary here, and show_result() would put that on a
        // quick result.
        job_summary_.clear();
        // The film's solve is never quick: it runs in the child.
        if (!settings.film && directivity_seconds(design, settings, kind) < quick_seconds) {
            sim::Directivity d =
                sim::directivity(design, settings, kind, sim::default_view_step, 1);
            // Set before the call because d is moved away in it, and show_result() keeps this text
            // as long as job_summary_ is empty.
            shown_summary_ = summary_text(d, design.r, settings);
            show_result(std::move(d));
            return;
        }
        const QString design_path = run_->job().file_path("design.json");
        job_output_ = run_->job().file_path("directivity.bin");
        // The child reads this file, so it is written before the start. It carries the texts as
        // typed, which were parsed above first, so a refusal shows here without starting a child.
        platform::write_file(design_path.toStdString(),
                             sim::design_json(texts, window_drive_texts(main_), radiation_texts, {},
                                              {}, film_texts));
        sim::Directivity probe; // the summary once the result is in
        probe.f = sim::grid_frequencies(kind);
        probe.angles = sim::circle_angles(sim::default_view_step);
        // Kept apart from shown_summary_ until the result is in, so that while the run goes on, or
        // after it is cancelled, the summary still belongs to the curves on view.
        job_summary_ = summary_text(probe, design.r, settings);
        run_->set_busy(true);
        say("Computing the directivity…", false);
        // The grid and the step must be those given to probe above, or the counts in the summary
        // would not be those of the result.
        run_->job().start(
            {"--design", design_path, "--directivity", "--grid",
             QString::fromStdString(sim::grid_name(kind)), "--step",
             QString::fromStdString(platform::general_number_text(sim::default_view_step)),
             "--directivity-progress", "--directivity-file", job_output_});
    } catch (const std::exception& e) {
        // The error may have come after set_busy(true), for instance from starting the job, so the
        // busy state is taken back here.
        run_->set_busy(false);
        say(QString::fromStdString(e.what()), true);
    }
}

void DirectivityWindow::show_result(sim::Directivity d) {
    const std::optional<sim::Directivity> before = std::move(shown_);
    shown_ = std::move(d);
    if (!job_summary_.isEmpty()) {
        shown_summary_ = job_summary_;
        job_summary_.clear();
    }
    // shown_ already holds the new result at this point. If drawing is refused, say because the
    // vertical plane is chosen and the result is 2-D, picking Horizontal redraws it without
    // another computation.
    try {
        draw();
        say("", false);
    } catch (const std::exception& e) {
        // The plots keep what they showed when this result cannot be drawn.
        say(QString::fromStdString(e.what()), true);
    }
    summary_->setText(shown_summary_);
    summary_->setToolTip(shown_summary_);
}

// Redraws what is shown with the window's own choices (map, colours, range, plane, polar).
void DirectivityWindow::redraw() {
    // Before the first result there is nothing to draw; the choices made now are read from the
    // controls when one arrives.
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

void DirectivityWindow::draw() {
    const sim::Directivity& d = *shown_;
    // The polar list is read, and the plane checked just below, before the first plot is touched,
    // so a refusal of either leaves the plots as they were.
    const std::vector<double> frequencies = polar_frequencies(polar_edit_->text().toStdString());
    const bool vertical = plane_->currentIndex() == 1;
    // A result with no elevations has no vertical levels, and plane_of() could not find its axis.
    if (vertical && d.elevations.size() == 0) {
        throw model::Error("directivity_plane",
                           "Plane: the vertical plane needs the 3-D radiation model");
    }
    const Plane plane = plane_of(d, vertical);
    const std::string where = plane_name(plane);
    const auto how = static_cast<Normalise>(normalise_->currentIndex());
    const double range = ranges_db[static_cast<std::size_t>(range_->currentIndex())];
    const model::RealMatrix values = normalised(plane, how);
    const double top = scale_top(plane, how);

    platform::MapView view;
    view.colours = static_cast<platform::MapColours>(colours_->currentIndex());
    view.top = top;
    view.range = range;
    view.angle_low = half_->isChecked() ? 0 : -180;
    view.angle_high = 180;
    view.title = "Polar map, " + where + ": level against angle and frequency";
    view.angle_label = vertical ? "Elevation (degrees)" : "Angle (degrees)";
    view.level_label = how == Normalise::on_axis   ? "Level re on axis (dB)"
                       : how == Normalise::maximum ? "Level re maximum (dB)"
                                                   : "Level (dB re 20 µPa)";
    view.isobars = isobars(how, top, range);
    platform::draw_polar_map(map_, d.f, *plane.angles, values, view);
    // Gets the very levels and view just drawn, so the measured map shares the simulated one's
    // scale, colours and angle range.
    measured_->show({d.f, *plane.angles, values, vertical, static_cast<MapLevels>(how), view});

    std::vector<platform::PolarCurve> curves;
    const auto& colours = platform::default_colour_order();
    for (std::size_t n = 0; n < frequencies.size(); ++n) {
        // A polar curve is a row of the computed grid, not an interpolation. Its name is made from
        // that row's own frequency, so it can differ a little from the number typed, and two close
        // entries can give the same curve twice.
        const Eigen::Index row = nearest_row(d.f, frequencies[n]);
        platform::PolarCurve c;
        c.name = platform::frequency_text(d.f(row));
        // The colours start again once the list is used up.
        c.colour = colours[n % colours.size()];
        c.angles.assign(plane.angles->begin(), plane.angles->end());
        const model::Vector level = values.row(row).transpose();
        c.level.assign(level.begin(), level.end());
        curves.push_back(std::move(c));
    }
    platform::draw_polar_plot(polar_, curves, top, range, "Polar response, " + where);

    const std::string plane_word = vertical ? "vertical" : "horizontal";
    draw_curves(beamwidth_, d.f, {*plane.beamwidth_3db, *plane.beamwidth_6db},
                {"−3 dB beamwidth (" + plane_word + ")", "−6 dB beamwidth (" + plane_word + ")"},
                {0, 370}, "Beamwidth (degrees)", "Beamwidth, " + where);
    // Rounds the loudest on-axis level up to a multiple of 10 and adds 10 dB of headroom: 93.4 dB
    // gives a top of 110, and the axis runs from 50 to 110. These curves stay absolute whatever
    // the map's reference is.
    const double level_top = std::ceil(plane.on_axis.maxCoeff() / 10) * 10 + 10;
    draw_curves(
        levels_, d.f,
        {plane.on_axis, vertical ? listening_window(plane) : d.listening_window, *plane.power},
        {vertical ? "On axis (panel centre height)" : "On axis",
         "Listening window ±30° (" + plane_word + ")", "Power (" + plane_word + ")"},
        {level_top - 60, level_top}, "Level (dB re 20 µPa)", "Levels, " + where);
    // The axis reaches at least 10 dB and grows in steps of 5: a highest index of 7 dB gives 10,
    // and one of 12.3 dB gives 15.
    draw_curves(di_, d.f, {*plane.di}, {"DI (" + plane_word + ")"},
                {0, std::max(10.0, std::ceil(plane.di->maxCoeff() / 5) * 5)}, "DI (dB)",
                "Directivity index, " + where);
}

void DirectivityWindow::export_response_set(const QString& folder, const QString& name,
                                            sim::SetNaming naming) {
    try {
        // The name, the design and the settings are checked before a dialog or a child is made, so
        // a refusal costs nothing and reaches the main window's status line.
        sim::check_design_name(name.toStdString());
        const sim::FieldTexts texts = read_field_texts(platform::guidata(platform::Value(main_)));
        const sim::Design design = sim::design_from_texts(texts);
        const sim::RadiationTexts radiation = window_radiation_texts(main_);
        const sim::DiaphragmTexts film = window_diaphragm_texts(main_);
        (void)sim::radiation_from_texts(radiation, film, design);
        // The dialog and the job are made at the first export and used again. The handlers are
        // therefore set up once and read the folder, name and naming from members; capturing this
        // call's arguments would report the first export's values for later ones.
        if (!export_job_) {
            export_progress_ = new QProgressDialog("Computing the response set…", "Cancel", 0,
                                                   bar_steps, main_); // owned by the main window
            export_progress_->setObjectName("export_progress");
            export_progress_->setWindowTitle("Export response set");
            // By default the dialog resets and hides itself when its value reaches the maximum.
            // Here the handlers hide it, since progress can reach 1 before the child has ended.
            export_progress_->setAutoClose(false);
            export_progress_->setAutoReset(false);
            export_progress_->setMinimumDuration(0);
            // Hides rather than closes: closing a QProgressDialog emits canceled, which would run
            // the cancel handler below after a finished export.
            const auto done = [this] { export_progress_->hide(); };
            export_job_ = std::make_unique<ChildJob>(
                run_->job().program(),
                ChildJob::Handlers{
                    [this](double fraction) {
                        export_progress_->setValue(static_cast<int>(fraction * bar_steps));
                    },
                    [this, done](const QByteArray&) {
                        done();
                        const bool frd = export_naming_ == sim::SetNaming::frd;
                        // The file count in the message comes from listing the folder with these
                        // patterns, so they must follow the file names the child writes for each
                        // naming.
                        const QStringList patterns = frd ? QStringList{export_name_ + " hor *.frd",
                                                                       export_name_ + " ver *.frd"}
                                                         : QStringList{export_name_ + " _H *.txt",
                                                                       export_name_ + " _V *.txt"};
                        const QStringList files =
                            QDir(export_folder_).entryList(patterns, QDir::Files);
                        platform::show_status(main_,
                                              QString("Wrote a response set of %1 %2 files to %3")
                                                  .arg(files.size())
                                                  .arg(frd ? "FRD" : "spinorama")
                                                  .arg(export_folder_),
                                              false);
                    },
                    [this, done](const QString& why) {
                        done();
                        platform::show_status(main_, "Export response set failed: " + why, true);
                    }});
            connect(export_progress_, &QProgressDialog::canceled, this, [this] {
                export_job_->cancel();
                export_progress_->hide();
                platform::show_status(main_, "Export response set cancelled: no file was replaced",
                                      false);
            });
        }
        const QString design_path = export_job_->file_path("design.json");
        platform::write_file(
            design_path.toStdString(),
            sim::design_json(texts, window_drive_texts(main_), radiation, {}, {}, film));
        // Set before the start, since the finished handler reads them when the child ends.
        export_folder_ = folder;
        export_name_ = name;
        export_naming_ = naming;
        // The dialog is reused, so the bar is taken back from where the last export left it before
        // it is shown.
        export_progress_->setValue(0);
        export_progress_->show();
        // The set uses the dense grid and its own default step, whatever grid the window has
        // chosen for its view.
        export_job_->start(
            {"--design", design_path, "--frd", folder, "--name", name, "--set", "--grid", "dense",
             "--step", QString::fromStdString(platform::general_number_text(sim::default_set_step)),
             "--set-naming", naming == sim::SetNaming::frd ? "frd" : "spinorama",
             "--directivity-progress"});
    } catch (const std::exception& e) {
        platform::show_status(main_, QString::fromStdString(e.what()), true);
    }
}

DirectivityWindow* install_directivity(QWidget* window, const QString& program) {
    auto* view = new DirectivityWindow(window, program.isEmpty() ? sibling_program()
                                                                 : program); // owned by window
    // Kept with the main plots as references while this window is open.
    add_reference_plots(window, view, {view->beamwidth_plot(), view->di_plot()});
    platform::add_menu_action(window, "&View", "&Directivity…", QKeySequence("Ctrl+D"),
                              [view] { view->open_view(); });
    // Connected after the press's own connection, so it sees the fields of the press just made.
    if (auto* button = window->findChild<QPushButton*>("simulation_button")) {
        // With the view as context object the connection ends with the view, and a hidden view
        // does nothing on a press.
        QObject::connect(button, &QPushButton::clicked, view, [view] {
            if (view->isVisible()) {
                view->recompute();
            }
        });
    }
    platform::add_menu_action(
        window, "&File", "Export &response set…", QKeySequence(), [window, view] {
            const QString folder =
                QFileDialog::getExistingDirectory(window, "Export response set to");
            if (folder.isEmpty()) {
                return;
            }
            // Tells Cancel apart from an empty name; an empty one goes on to the name check in
            // export_response_set().
            bool ok = false;
            const QString name = QInputDialog::getText(window, "Export response set", "Design name",
                                                       QLineEdit::Normal, "tamblor", &ok);
            if (!ok) {
                return;
            }
            const QStringList namings{"FRD: <name> hor <angle>.frd, for crossover tools",
                                      "Spinorama: <name> _H <angle>.txt, for CTA-2034 tools"};
            const QString naming = QInputDialog::getItem(window, "Export response set",
                                                         "File naming", namings, 0, false, &ok);
            if (ok) {
                // The list is not editable, so the answer is one of the two texts and comparing
                // with the second is enough. Both uses read the same list, so the labels can be
                // reworded there but not reordered.
                view->export_response_set(folder, name,
                                          naming == namings[1] ? sim::SetNaming::spinorama
                                                               : sim::SetNaming::frd);
            }
        });
    return view;
}

} // namespace frame
