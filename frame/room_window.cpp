/*
 * Shows how a panel sounds in a room: the response at the seat, a table and plot of reflections,
 * and a map of level against the panel's distance from the front wall. recompute reads the texts
 * kept with the main window, checks them, writes them to a design file and starts a child process;
 * its JSON output comes back through room_view_from_json to show_result and draw. The fields only
 * mirror the stored settings: typing writes to the store, and changes in the store are copied
 * back. shown_ holds the result on display, while job_chosen_ and computed_radiation_ remember
 * what the latest computation was asked for.
 */
#include "frame/room_window.hpp"

#include "frame/child_run.hpp"
#include "frame/press.hpp"
#include "frame/settings_store.hpp"
#include "frame/window_parts.hpp"
#include "model/constants.hpp"
#include "model/error.hpp"
#include "platform/files.hpp"
#include "platform/gui.hpp"
#include "platform/numtext.hpp"
#include "platform/plot.hpp"
#include "platform/room_plots.hpp"
#include "platform/text.hpp"
#include "sim/design_file.hpp"
#include "sim/simulation.hpp"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace frame {

namespace {

// Number of panel positions the child is asked for, and so the number of columns in the placement
// map.
constexpr int map_distances = 40;
constexpr double nearest_distance = 0.2; // m: closer, nobody can reach behind the panel
// Height of the response plot's level axis: draw picks the top and sets the bottom this far below
// it.
constexpr double response_range_db = 60;

// The length is passed along because a string_view need not end in a zero byte.
QString text_of(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// "panel-position" → "room_panel_position_edit"
QString edit_name(std::string_view key) {
    QString name = "room_" + text_of(key) + "_edit";
    return name.replace('-', '_');
}

// Throws rather than returning, so the parsing helpers need no error value. The output handler set
// up in the constructor catches it and puts the text on the status line.
[[noreturn]] void bad_result(const QString& problem) {
    throw model::Error("room", "Room result: " + problem.toStdString());
}

// Reads a JSON list of any length; comparing that length with the other lists is left to the
// caller. Something that is not a list is refused by the name given in `what`, but a single entry
// that is not a number becomes NaN and the rest is kept.
model::Vector numbers_of(const QJsonValue& value, const char* what) {
    if (!value.isArray()) {
        bad_result(QString("no \"%1\" list").arg(what));
    }
    const QJsonArray a = value.toArray();
    model::Vector out(a.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        // null stands for a value that is not finite
        out(i) = a[i].isDouble() ? a[i].toDouble() : std::numeric_limits<double>::quiet_NaN();
    }
    return out;
}

// {"re": [[x], …], "im": [[y], …]}: one column.
Eigen::ArrayXcd complex_column(const QJsonValue& value, Eigen::Index size, const char* what) {
    // A missing object or list reads as empty here, so the size check below also catches an absent
    // key whenever there are frequencies.
    const QJsonObject o = value.toObject();
    const QJsonArray re = o.value("re").toArray();
    const QJsonArray im = o.value("im").toArray();
    if (re.size() != size || im.size() != size) {
        bad_result(QString("\"%1\" does not have one value per frequency").arg(what));
    }
    Eigen::ArrayXcd out(size);
    for (qsizetype i = 0; i < size; ++i) {
        // Each row is itself a list, so its first entry is the value: {"re": [[3]], "im": [[4]]}
        // gives 3 + 4i, whose magnitude is 5. Unlike in numbers_of, an entry that is not a number
        // reads as 0, not NaN.
        out(i) = {re[i].toArray().at(0).toDouble(), im[i].toArray().at(0).toDouble()};
    }
    return out;
}

// The reflections' levels are over sim's band: the title says which.
std::string reflectogram_title() {
    return "Reflectogram (level over " + platform::general_number_text(sim::reflection_band_low) +
           "–" + platform::general_number_text(sim::reflection_band_high) + " Hz)";
}

// The floor of 1e-10 keeps the logarithm finite: a magnitude of 1 gives 0 dB, 0.1 gives −20 dB,
// and an exact 0 gives −200 dB instead of −∞, which would spoil the axis limits worked out in
// draw.
Eigen::ArrayXd level_db(const Eigen::ArrayXcd& q) {
    return 20 * q.abs().max(1e-10).log10();
}

} // namespace

// Distances from the front wall at which the placement map puts the panel, evenly spaced with both
// ends included. Throws under the panel position's key when the room leaves no span to move in.
model::Vector placement_distances(const sim::RoomPlacement& room, const sim::Design& design) {
    // How far the panel's edges reach along Y when turned: its half width times the normal's
    // X component. Centre segment once, every other one mirrored.
    const double strips = 2 * design.Nx.sum() - design.Nx(0);
    // With Nx = {3, 2} there are 2·5 − 3 = 7 strips; at dx = 0.05 m the panel is 0.35 m wide, so
    // facing straight along Y (nx = 0) it reaches nothing, and turned until nx = 0.5 it reaches
    // 0.0875 m. The added 1e-9 keeps the edge just clear of the wall.
    const double reach = strips * design.dx / 2 * std::abs(sim::panel_frame(room).nx) + 1e-9;
    const double from = std::max(nearest_distance, reach);
    // In a room 5 m long with a reach of 0.0875 m the range is 0.2 to 2.5 m, in steps of 2.3/39,
    // about 0.059 m.
    const double to = std::min(room.size.y / 2, room.size.y - reach);
    // Equal ends are refused too: a room 0.4 m long gives 0.2 to 0.2 m. Written as a negation, the
    // test also refuses a NaN bound, which `to <= from` would let through.
    if (!(to > from)) {
        throw model::Error("panel-position",
                           "Panel centre X, Y, Z (m): the room is too short to move a panel of "
                           "this width between 0.2 m and half the room's length");
    }
    return model::Vector::LinSpaced(map_distances, from, to);
}

// Turns the child's output into a view without touching the window, so a refused result leaves the
// plots as they were. The frequencies are read first because the other lists are measured against
// them. `chosen` is not part of the JSON; the caller fills it in.
RoomView room_view_from_json(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        bad_result("not JSON");
    }
    const QJsonObject room = doc.object().value("room").toObject();
    RoomView view;
    view.f = numbers_of(room.value("f"), "f");
    view.direct = complex_column(room.value("direct"), view.f.size(), "direct");
    view.total = complex_column(room.value("total"), view.f.size(), "total");
    for (const QJsonValue& value : room.value("reflections").toArray()) {
        const QJsonObject o = value.toObject();
        sim::Reflection r;
        r.surfaces = o.value("surfaces").toString().toStdString();
        r.order = o.value("order").toInt();
        r.delay_ms = o.value("delay_ms").toDouble();
        r.level_db = o.value("level_db").isDouble() ? o.value("level_db").toDouble()
                                                    : -std::numeric_limits<double>::infinity();
        r.leaves_at_deg = o.value("leaves_at_deg").toDouble();
        view.reflections.push_back(std::move(r));
    }
    const QJsonObject placement = room.value("placement").toObject();
    if (!placement.isEmpty()) {
        view.distances = numbers_of(placement.value("distances_m"), "distances_m");
        const QJsonArray rows = placement.value("level_db").toArray();
        if (rows.size() != view.f.size()) {
            bad_result("the placement map does not have one row per frequency");
        }
        // Rows are frequencies and columns are distances. The matrix gets its size before the
        // loop, and each row's length is checked before it is copied, since Eigen needs both sides
        // of a row assignment to match.
        view.placement.resize(view.f.size(), view.distances.size());
        for (qsizetype k = 0; k < rows.size(); ++k) {
            const model::Vector row = numbers_of(rows[k], "level_db");
            if (row.size() != view.distances.size()) {
                bad_result("the placement map does not have one column per distance");
            }
            view.placement.row(k) = row.transpose();
        }
    }
    return view;
}

// The order of the steps matters: build lays out the progress bar and cancel button that belong to
// run_, connect_controls needs the fields that build makes, and show_settings then replaces the
// default texts with the stored ones.
RoomWindow::RoomWindow(QWidget* main, QString program) : QWidget(main, Qt::Window), main_(main) {
    setObjectName("room_window");
    setWindowTitle("tamblor — Room");
    resize(1200, 860);
    run_ = std::make_unique<ChildRun>(
        this, "room", std::move(program),
        ChildJob::Handlers{{},
                           [this](const QByteArray& output) {
                               try {
                                   RoomView view = room_view_from_json(output);
                                   // The panel distance noted when the job started, not the one
                                   // now in the field, which may have been edited while the child
                                   // was running.
                                   view.chosen = job_chosen_;
                                   show_result(std::move(view));
                               } catch (const std::exception& e) {
                                   say(QString::fromStdString(e.what()), true);
                               }
                           },
                           [this](const QString& why) { say("Room failed: " + why, true); }},
        [this] { say("Cancelled: the window still shows the last finished computation", false); });

    build();
    connect_controls();
    show_settings();
}

// Defined here, where ChildRun is a complete type, as destroying run_ requires.
RoomWindow::~RoomWindow() = default;

void RoomWindow::build() {
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QGridLayout;
    for (std::size_t i = 0; i < sim::room_setting_count; ++i) {
        const sim::RoomSettingInfo& info = sim::room_setting_infos()[i];
        auto* edit = new QLineEdit(text_of(info.default_text), this);
        edit->setObjectName(edit_name(info.key));
        auto* label = new QLabel(text_of(info.label), this);
        label->setBuddy(edit);
        // Three label and field pairs to a row: setting 4 lands in row 1 with its label in column
        // 2 and its field in column 3. The index is also the value of sim::RoomSetting, which is
        // how the tooltips below find their field.
        const auto row = static_cast<int>(i / 3);
        const auto column = static_cast<int>(i % 3) * 2;
        fields->addWidget(label, row, column);
        fields->addWidget(edit, row, column + 1);
        edits_[i] = edit;
    }
    edits_[static_cast<std::size_t>(sim::RoomSetting::room)]->setToolTip(
        "Width (X, across from the left wall as seen from the seat), length (Y, from the front "
        "wall behind the panel to the back wall) and height (Z) of the room, m");
    edits_[static_cast<std::size_t>(sim::RoomSetting::panel_position)]->setToolTip(
        "The panel's centre: X from the left wall, Y from the front wall (the distance the "
        "placement map varies), Z its height above the floor, m");
    edits_[static_cast<std::size_t>(sim::RoomSetting::toe_in)]->setToolTip(
        "The panel turned about the vertical, degrees, positive towards the room's centre line");
    edits_[static_cast<std::size_t>(sim::RoomSetting::reflection)]->setToolTip(
        "Pressure reflection coefficients 0…1 of the front, back, left and right walls, the "
        "floor and the ceiling, the same at every frequency");
    edits_[static_cast<std::size_t>(sim::RoomSetting::order)]->setToolTip(
        "Reflections up to this many bounces, 0 to 3");
    layout->addLayout(fields);

    message_ = new QLabel(this);
    message_->setObjectName("room_message");
    message_->setWordWrap(false);
    // With its width hint ignored, a long message on the single line cannot force the window
    // wider.
    message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    response_ = platform::create_plot_axes(this);
    response_->setObjectName("room_response_axes");
    reflectogram_ = platform::create_reflectogram(this);
    reflectogram_->setObjectName("reflectogram_axes");
    placement_ = platform::create_placement_map(this);
    placement_->setObjectName("placement_map");
    table_ = new QTableWidget(0, 6, this);
    table_->setObjectName("reflections_table");
    table_->setHorizontalHeaderLabels(
        {"Surfaces", "Order", "Delay (ms)",
         QString("Level (dB, %1–%2 Hz)")
             .arg(QString::fromStdString(platform::general_number_text(sim::reflection_band_low)),
                  QString::fromStdString(platform::general_number_text(sim::reflection_band_high))),
         "Leaves at (°)", "Side"});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table_->setToolTip("Every path but the direct one: its delay after the direct sound, its "
                       "level against the direct sound over the band, and the angle off the "
                       "panel's front axis at which it leaves (above 90°: from the rear)");

    auto* plots = new QGridLayout;
    plots->addWidget(response_, 0, 0);
    plots->addWidget(placement_, 0, 1);
    plots->addWidget(reflectogram_, 1, 0);
    plots->addWidget(table_, 1, 1);
    plots->setRowStretch(0, 3);
    plots->setRowStretch(1, 2);
    plots->setColumnStretch(0, 1);
    plots->setColumnStretch(1, 1);
    layout->addLayout(plots, 1);

    auto* status = new QHBoxLayout;
    status->addWidget(message_, 1);
    status->addWidget(run_->progress_bar());
    status->addWidget(run_->cancel_button());
    layout->addLayout(status);
    // Gives the empty plots their titles and labels before any result has arrived.
    clear_plots();
}

// Ties the fields, the stored settings and the computation together. Computations started from
// here are held back while the window is hidden, since open_view makes a fresh one anyway.
void RoomWindow::connect_controls() {
    for (std::size_t i = 0; i < sim::room_setting_count; ++i) {
        const auto setting = static_cast<sim::RoomSetting>(i);
        // Every change of the text is stored at once, but the room is computed only when editing
        // finishes, so half-typed numbers do not start a child.
        connect(edits_[i], &QLineEdit::textChanged, this,
                [this, setting](const QString& text) { store_setting(setting, text); });
        connect(edits_[i], &QLineEdit::editingFinished, this, [this] {
            if (isVisible()) {
                recompute();
            }
        });
    }
    // Open design sets the settings one by one: the fields follow once that is done, and an
    // open window computes again. A change of the model (from the Directivity window) does too.
    watch_settings_after(room_settings_object(main_), this, [this] {
        // show_settings stands first so that the fields follow the store even in a hidden window.
        // It returns false when they already agree, so text typed here, which is in the field
        // before it reaches the store, does not start a computation by this path.
        if (show_settings() && isVisible()) {
            recompute();
        }
    });
    watch_settings(radiation_settings_object(main_), this, [this] {
        // Compared with the texts the last computation read, so a notification that leaves them
        // the same starts nothing.
        if (isVisible() && window_radiation_texts(main_).text != computed_radiation_) {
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

// Copies the stored texts into the fields and returns whether any field had to change.
bool RoomWindow::show_settings() {
    const sim::RoomTexts texts = window_room_texts(main_);
    bool changed = false;
    // setText emits textChanged, which leads to store_setting; the flag makes that return early,
    // so filling the fields does not write back to the store.
    showing_ = true;
    for (std::size_t i = 0; i < sim::room_setting_count; ++i) {
        const QString text = QString::fromStdString(texts.text[i]);
        // A field that already matches is left alone, because setText would move the cursor to the
        // end and drop the undo history while someone is typing.
        if (edits_[i]->text() != text) {
            edits_[i]->setText(text);
            changed = true;
        }
    }
    showing_ = false;
    return changed;
}

void RoomWindow::store_setting(sim::RoomSetting setting, const QString& text) {
    if (showing_) {
        return;
    }
    // The whole set is read, one entry replaced and the set written back, so the other settings
    // keep their stored texts.
    sim::RoomTexts texts = window_room_texts(main_);
    texts[setting] = text.toStdString();
    set_window_room_texts(main_, texts);
}

// The fields are brought up to date first, so they agree with the stored texts that recompute
// reads. Each opening computes anew, because the design may have changed while the window was
// closed.
void RoomWindow::open_view() {
    show_settings();
    show();
    raise();
    recompute();
}

void RoomWindow::closeEvent(QCloseEvent* event) {
    // Closed, the window computes nothing: the child goes at once.
    if (run_->stop()) {
        say("Cancelled when the window closed", false);
    }
    QWidget::closeEvent(event);
}

bool RoomWindow::computing() const {
    return run_->running();
}

void RoomWindow::say(const QString& text, bool error) {
    show_message(message_, text, error);
}

// Every check runs here, before the child starts: a refused design or setting leaves what is
// shown and names what is wrong.
void RoomWindow::recompute() {
    // A child still running is working on older settings, so it is stopped before anything new is
    // read.
    run_->stop();
    try {
        const sim::FieldTexts texts = read_field_texts(platform::guidata(platform::Value(main_)));
        const sim::Design design = sim::design_from_texts(texts);
        const sim::RadiationTexts radiation_texts = window_radiation_texts(main_);
        // Noted before the radiation texts are checked, so a text that is refused counts as seen
        // and the watcher does not try it again until it changes.
        computed_radiation_ = radiation_texts.text;
        const sim::DiaphragmTexts film_texts = window_diaphragm_texts(main_);
        const sim::RadiationSettings settings =
            sim::radiation_from_texts(radiation_texts, film_texts, design);
        if (!settings.three_d) {
            // Nothing of a 2-D panel's field stands for a room: it is endlessly tall.
            shown_.reset();
            clear_plots();
            say("The room needs the 3-D radiation: the 2-D model's panel is endlessly tall and "
                "meets no floor or ceiling. Choose 3-D under Radiation in View → Directivity…",
                false);
            return;
        }
        const sim::RoomTexts room_texts = window_room_texts(main_);
        const sim::RoomPlacement room = sim::room_from_texts(room_texts, design);
        const model::Vector distances = placement_distances(room, design);
        // The distances go to the child as one argument separated by spaces, such as "0.2 0.259
        // …".
        std::string list;
        for (const double d : distances) {
            list += (list.empty() ? "" : " ") + platform::exact_number_text(d);
        }
        // Written before the start, because the child reads the design from this path. It holds
        // the texts as typed, not the parsed values; the parsing above only makes sure they are
        // acceptable.
        const QString design_path = run_->job().file_path("design.json");
        platform::write_file(design_path.toStdString(),
                             sim::design_json(texts, window_drive_texts(main_), radiation_texts,
                                              room_texts, {}, film_texts));
        // Kept until the output arrives, when it becomes the view's `chosen` and marks the panel's
        // own distance on the map.
        job_chosen_ = room.panel.y;
        run_->set_busy(true);
        say("Computing the room…", false);
        // The room's settings come from the design file; --room turns the room on.
        run_->job().start({"--design", design_path, "--room",
                           QString::fromStdString(room_texts[sim::RoomSetting::room]),
                           "--placement", QString::fromStdString(list), "--progress", "--json"});
    } catch (const std::exception& e) {
        // The failure may come after set_busy(true), so the busy state is taken back here; for a
        // check that failed earlier this changes nothing.
        run_->set_busy(false);
        say(QString::fromStdString(e.what()), true);
    }
}

// Takes over a parsed result. draw reads shown_, so the new view has to be in place before
// drawing, and the old one is kept aside in case drawing throws.
void RoomWindow::show_result(RoomView view) {
    std::optional<RoomView> before = std::move(shown_);
    shown_ = std::move(view);
    try {
        draw();
        say(QString("%1 reflections up to the chosen order; the map moves the panel from %2 to "
                    "%3 m")
                .arg(shown_->reflections.size())
                .arg(QString::fromStdString(
                    platform::general_number_text(std::round(shown_->distances(0) * 100) / 100)))
                .arg(QString::fromStdString(platform::general_number_text(
                    std::round(shown_->distances(shown_->distances.size() - 1) * 100) / 100))),
            false);
    } catch (const std::exception& e) {
        // What was shown stays when this result cannot be drawn.
        shown_ = std::move(before);
        say(QString::fromStdString(e.what()), true);
    }
}

void RoomWindow::draw() {
    const RoomView& v = *shown_;
    Eigen::ArrayXXd curves(v.f.size(), 2);
    curves.col(0) = level_db(v.direct);
    curves.col(1) = level_db(v.total);
    // The next multiple of 10 dB plus another 10: a peak of 83.2 dB gives 90 + 10 = 100, so the
    // axis runs from 40 to 100 dB. A peak of exactly 80 gives 90, so there are always at least 10
    // dB of headroom.
    const double top = std::ceil(curves.maxCoeff() / 10) * 10 + 10;
    // axes makes this plot the current one, and the calls down to axis act on whichever plot is
    // current.
    platform::axes(platform::Value(response_));
    platform::cla();
    platform::semilogx(v.f, curves);
    platform::curve_names({"Direct sound", "With the room"}, true);
    platform::title("Response at the seat (2.83 V)");
    platform::xlabel("Frequency (Hz)");
    platform::ylabel("Level (dB re 20 µPa)");
    platform::grid(true);
    platform::axis({model::band_low_hz, model::band_high_hz, top - response_range_db, top});

    // A sorted copy, so shown_ keeps the child's order. The sort is stable: reflections arriving
    // at the same moment, as in a symmetrical placement, stay in the order they were given.
    std::vector<sim::Reflection> sorted = v.reflections;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.delay_ms < b.delay_ms; });
    std::vector<platform::Stem> stems;
    // The rows must exist before setItem fills them. Rows kept from an earlier result have their
    // items replaced, and the table deletes the old ones.
    table_->setRowCount(static_cast<int>(sorted.size()));
    const auto fixed = [](double x, int digits) {
        // Anything that is not finite shows as −∞, which covers the level of a silent reflection.
        return std::isfinite(x) ? QString::number(x, 'f', digits) : QString("−∞");
    };
    for (std::size_t n = 0; n < sorted.size(); ++n) {
        const sim::Reflection& r = sorted[n];
        // Decided on the unrounded angle, while the table shows whole degrees: 90.4° is listed as
        // 90 and still counts as rear. Exactly 90° counts as front.
        const bool rear = r.leaves_at_deg > 90;
        stems.push_back({r.delay_ms, r.level_db, rear});
        const auto row = static_cast<int>(n);
        const std::array<QString, 6> cells{QString::fromStdString(r.surfaces),
                                           QString::number(r.order),
                                           fixed(r.delay_ms, 2),
                                           fixed(r.level_db, 1),
                                           fixed(r.leaves_at_deg, 0),
                                           rear ? "rear" : "front"};
        for (std::size_t c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]); // owned by the table
            // The surface names stay left-aligned; the columns after them are right-aligned so the
            // figures line up.
            if (c > 0) {
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            }
            table_->setItem(row, static_cast<int>(c), item);
        }
    }
    table_->resizeColumnsToContents();
    platform::draw_reflectogram(reflectogram_, stems, reflectogram_title());
    if (v.distances.size() >= 2) {
        platform::draw_placement_map(placement_, v.f, v.distances, v.placement, v.chosen,
                                     "Placement: level at the seat against the panel's distance");
    }
}

// Empties the plots and the table but keeps titles that match those set in draw. Each plot is made
// current with axes before it is titled, since title has no plot argument of its own. shown_ is
// not touched; the caller resets it where needed.
void RoomWindow::clear_plots() {
    platform::axes(platform::Value(response_));
    platform::cla();
    platform::title("Response at the seat (2.83 V)");
    platform::xlabel("Frequency (Hz)");
    platform::ylabel("Level (dB re 20 µPa)");
    platform::clear_room_plot(reflectogram_);
    platform::axes(platform::Value(reflectogram_));
    platform::title(reflectogram_title());
    platform::clear_room_plot(placement_);
    platform::axes(platform::Value(placement_));
    platform::title("Placement: level at the seat against the panel's distance");
    table_->setRowCount(0);
}

// Creates the window hidden and adds its menu entry; nothing is computed until it is opened. An
// empty `program` means the one sibling_program finds.
RoomWindow* install_room_window(QWidget* window, const QString& program) {
    auto* view = new RoomWindow(window, program.isEmpty() ? sibling_program()
                                                          : program); // owned by the window
    platform::add_menu_action(window, "&Tools", "&Room…", QKeySequence("Ctrl+L"),
                              [view] { view->open_view(); });
    // Connected after the press's own connection, so it sees the fields of the press just made.
    if (auto* button = window->findChild<QPushButton*>("simulation_button")) {
        QObject::connect(button, &QPushButton::clicked, view, [view] {
            if (view->isVisible()) {
                view->recompute();
            }
        });
    }
    return view;
}

} // namespace frame
