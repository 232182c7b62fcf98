/*
 * Fits the design to measurements in a child process and brings the result back into the main
 * window. run() writes the ticked curves and the design to files at paths the job gives, then
 * starts the child with the ticked parameters as arguments. The child's JSON output goes to
 * show_result(), which writes the report and fills last_, and apply() later puts those values into
 * the fields, the drive settings and the film's settings. run() empties last_ before each start,
 * so Apply can only use the fit that finished last. Exceptions from these steps end as red text in
 * the report, through guarded().
 */
#include "frame/fit_dialog.hpp"

#include "frame/child_job.hpp"
#include "frame/measurements.hpp"
#include "frame/press.hpp"
#include "frame/settings_store.hpp"
#include "model/error.hpp"
#include "platform/files.hpp"
#include "platform/gui.hpp"
#include "platform/numtext.hpp"
#include "platform/text.hpp"
#include "sim/design_file.hpp"
#include "sim/fit.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

namespace frame {

namespace {

// Set as the dialog's object name and used by open_fit_dialog() to find it again, so both must use
// this constant.
constexpr const char* dialog_name = "fit_dialog";
// The progress bar takes whole numbers only: a fraction of 0.25 becomes step 250.
constexpr int bar_steps = 1000;

QString text_of(const std::string& s) {
    return QString::fromStdString(s);
}

std::string number(double v) {
    return platform::general_number_text(v);
}

// Six significant digits: what a field shows after Apply.
double rounded(double v) {
    // The longest result has 13 characters, such as -1.23457e-308, so 32 are enough. 1234.5678 is
    // printed as 1234.57 and read back as that number.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", v);
    return std::stod(buffer);
}

// Has no Q_OBJECT, so open_fit_dialog() looks it up as a QDialog and casts. The widgets belong to
// Qt's parent tree; main_ is the dialog's parent and so outlives it.
class FitDialog : public QDialog {
public:
    // The order matters: the widgets come first, then the job, whose handlers use the bar, buttons
    // and report, and last the refill, which needs the list and the grid.
    FitDialog(QWidget* main, QString program) : QDialog(main), main_(main) {
        setObjectName(dialog_name);
        setWindowTitle("tamblor — Fit model to measurement");
        resize(600, 700);
        auto* column = new QVBoxLayout(this);
        column->addWidget(new QLabel("Measurements compared (one set and its impedance):", this));
        measured_ = new QListWidget(this);
        measured_->setObjectName("fit_measurements");
        measured_->setMaximumHeight(90);
        column->addWidget(measured_);
        column->addWidget(
            new QLabel("Parameters to adjust, with bounds (empty: a wide range around the design's "
                       "value):",
                       this));
        auto* scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        auto* inner = new QWidget(scroll);
        grid_ = new QGridLayout(inner);
        scroll->setWidget(inner);
        column->addWidget(scroll, 1);
        auto* settings = new QHBoxLayout;
        // Lower and upper limit with a colon between them. This text and the evaluation limit go
        // to the child as typed, with only the outer spaces removed.
        band_ = new QLineEdit("20:20000", this);
        band_->setObjectName("fit_band");
        evaluations_ = new QLineEdit("2000", this);
        evaluations_->setObjectName("fit_evaluations");
        settings->addWidget(new QLabel("Band (Hz):", this));
        settings->addWidget(band_);
        settings->addWidget(new QLabel("Evaluations at most:", this));
        settings->addWidget(evaluations_);
        column->addLayout(settings);
        bar_ = new QProgressBar(this);
        bar_->setObjectName("fit_progress");
        bar_->setRange(0, bar_steps);
        column->addWidget(bar_);
        report_ = new QLabel(this);
        report_->setObjectName("fit_report");
        report_->setWordWrap(true);
        report_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        report_->setMinimumHeight(160);
        report_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        column->addWidget(report_, 1);
        auto* buttons = new QHBoxLayout;
        run_ = button("&Run", "fit_run");
        cancel_ = button("&Cancel", "fit_cancel");
        apply_ = button("&Apply", "fit_apply");
        auto* close = button("Close", "fit_close");
        // Nothing runs yet and no fit exists: busy() turns Cancel on, and show_result() turns
        // Apply on.
        cancel_->setEnabled(false);
        apply_->setEnabled(false);
        buttons->addWidget(run_);
        buttons->addWidget(cancel_);
        buttons->addStretch();
        buttons->addWidget(apply_);
        buttons->addWidget(close);
        column->addLayout(buttons);
        // Exceptions must not leave a slot and travel through Qt's event loop, so Run and Apply
        // both go through guarded().
        connect(run_, &QPushButton::clicked, this, [this] { guarded([this] { run(); }); });
        connect(cancel_, &QPushButton::clicked, this, [this] {
            // job_ is made further down, but Cancel cannot be clicked before run() has called
            // busy(true). Apply stays off after a cancel, because run() has already emptied last_.
            job_->cancel();
            busy(false);
            say("Cancelled; nothing was changed.", false);
        });
        connect(apply_, &QPushButton::clicked, this, [this] { guarded([this] { apply(); }); });
        connect(close, &QPushButton::clicked, this, &QDialog::close);
        watch_settings(measurement_settings_object(main), this, [this] { refill(); });
        // The film's settings are parameters while the film is the membrane.
        watch_settings(radiation_settings_object(main), this, [this] { refill(); });
        // The handlers receive, in this order, the progress as a fraction, the child's output when
        // it is done, and the reason when it failed. Both endings call busy(false), so Run becomes
        // available again either way.
        job_ = std::make_unique<ChildJob>(
            std::move(program),
            ChildJob::Handlers{
                [this](double f) { bar_->setValue(static_cast<int>(f * bar_steps)); },
                [this](const QByteArray& out) {
                    busy(false);
                    bar_->setValue(bar_steps);
                    // Capturing out by reference is enough, since guarded() runs the lambda before
                    // it returns.
                    guarded([this, &out] { show_result(out); });
                },
                [this](const QString& why) {
                    busy(false);
                    say("The fit failed: " + why, true);
                }});
        refill();
    }

    // Brings both lists up to date with the main window. The watchers cover the measurement and
    // radiation settings but not edits in the fields, which is why open_fit_dialog() calls this as
    // well.
    void refill() {
        fill_measurements();
        fill_parameters();
    }

private:
    QPushButton* button(const char* text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        return b;
    }

    // Runs an action and turns an exception into a red report. busy(false) matters when run()
    // throws after it has called busy(true); before that point it changes nothing.
    void guarded(const std::function<void()>& action) {
        try {
            action();
        } catch (const std::exception& e) {
            busy(false);
            say(QString::fromUtf8(e.what()), true);
        }
    }

    void say(const QString& text, bool error) {
        report_->setText(text);
        // The empty style sheet removes the red left by an earlier error.
        report_->setStyleSheet(error ? "color: #b00020;" : "");
    }

    // Keeps Run and Cancel opposite, so a second job cannot be started over a running one. The bar
    // is reset only at a start, so it keeps its last position after the end. Apply is left to
    // run() and show_result().
    void busy(bool on) {
        run_->setEnabled(!on);
        cancel_->setEnabled(on);
        if (on) {
            bar_->setValue(0);
        }
    }

    // Makes one row per group in the order of measurement_groups(); run() relies on this to match
    // row i with group i. Ticks are not carried over: each refill ticks every row again.
    void fill_measurements() {
        const QSignalBlocker quiet(measured_);
        measured_->clear();
        for (const MeasurementGroup& g : measurement_groups(window_measurements(main_))) {
            QString label = text_of(g.name);
            if (g.is_set) {
                label += QString(" (set of %1)").arg(g.members.size());
            } else if (g.kind == sim::MeasurementKind::impedance) {
                label += " (impedance)";
            }
            auto* item = new QListWidgetItem(label, measured_); // owned by the list
            // Without the selectable flag a row can be ticked but not highlighted.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Checked);
        }
    }

    // The names depend on the field texts and on whether the film is the membrane, so both are
    // read afresh at each call.
    void fill_parameters() {
        std::vector<std::string> names;
        try {
            names = sim::fit_parameter_names(
                read_field_texts(platform::guidata(platform::Value(main_))), film_on());
        } catch (const std::exception&) {
            return; // the fields do not read; the names stay as they were
        }
        // With the same names the rows stay, and with them the ticks and bounds already entered. A
        // first opening refills twice, and the second pass ends here.
        if (names == names_) {
            return;
        }
        names_ = names;
        // The rows are remade whole; the old ones leave the dialog at once, so no search finds
        // them.
        while (QLayoutItem* taken = grid_->takeAt(0)) {
            // takeAt() hands over the layout item but not its widget, so the item is freed here
            // and the widget separately, once control is back in the event loop.
            const std::unique_ptr<QLayoutItem> item(taken);
            if (QWidget* w = item->widget()) {
                w->setParent(nullptr);
                w->deleteLater();
            }
        }
        rows_.clear();
        grid_->addWidget(new QLabel("low"), 0, 1);
        grid_->addWidget(new QLabel("high"), 0, 2);
        int r = 1;
        for (const std::string& name : names) {
            Row row;
            // These widgets start without a parent; addWidget() gives them to the widget that
            // holds the grid. A new row is unticked and has no bounds.
            row.tick = new QCheckBox(text_of(name));
            row.tick->setObjectName(text_of("fit_parameter_" + name));
            row.low = new QLineEdit;
            row.low->setObjectName(text_of("fit_low_" + name));
            row.high = new QLineEdit;
            row.high->setObjectName(text_of("fit_high_" + name));
            grid_->addWidget(row.tick, r, 0);
            grid_->addWidget(row.low, r, 1);
            grid_->addWidget(row.high, r, 2);
            rows_[name] = row;
            ++r;
        }
        // The empty row below the last parameter takes the spare height, which keeps the others
        // together at the top.
        grid_->setRowStretch(r, 1);
    }

    bool film_on() const {
        return window_radiation_texts(main_)[sim::RadiationSetting::film] == "membrane";
    }

    // Builds the child's parameter argument in the order of names_. With a ticked without bounds
    // and b ticked with 1 and 2, it returns a,b:1:2. The bounds stay text and are not read as
    // numbers here.
    std::string parameter_list() const {
        std::string list;
        for (const std::string& name : names_) {
            // at() finds every name because fill_parameters() replaces names_ and rows_ together.
            const Row& row = rows_.at(name);
            if (!row.tick->isChecked()) {
                continue;
            }
            const std::string low = row.low->text().trimmed().toStdString();
            const std::string high = row.high->text().trimmed().toStdString();
            // True when exactly one of the two is empty.
            if (low.empty() != high.empty()) {
                throw model::Error("fit-parameters",
                                   "Bounds of " + name + ": give both low and high, or neither");
            }
            list += (list.empty() ? "" : ",") + name + (low.empty() ? "" : ":" + low + ":" + high);
        }
        if (list.empty()) {
            throw model::Error("fit-parameters", "Tick at least one parameter to adjust");
        }
        return list;
    }

    // Collects and checks the input first, then writes the files, then starts the child. An
    // exception before the first write leaves the previous fit and its Apply button as they were.
    void run() {
        const sim::FieldTexts texts = read_field_texts(platform::guidata(platform::Value(main_)));
        const double distance = sim::design_from_texts(texts).r;
        const std::string parameters = parameter_list();
        const std::vector<sim::MeasuredCurve> all = window_measurements(main_);
        const std::vector<MeasurementGroup> groups = measurement_groups(all);
        QStringList files;
        std::vector<std::pair<QString, std::string>> contents;
        // Rows and groups are matched by index; the second condition stops the loop if there are
        // now fewer groups than rows.
        for (int i = 0; i < measured_->count() && static_cast<std::size_t>(i) < groups.size();
             ++i) {
            if (measured_->item(i)->checkState() != Qt::Checked) {
                continue;
            }
            for (const std::size_t m : groups[static_cast<std::size_t>(i)].members) {
                sim::Measurement curve = all[m].curve;
                // The child compares levels aligned to the design's distance, not the imported
                // ones. curve is a copy, so the window's measurement keeps its values.
                curve.value = sim::aligned_values(all[m], distance); // as drawn
                // The number is the row's position from 1, unticked rows included: with the first
                // row unticked, the second still gives measured2. All members of a set share the
                // stem.
                const std::string stem = "measured" + std::to_string(i + 1);
                const QString path =
                    job_->file_path(text_of(sim::measurement_file_name(curve, stem)));
                contents.emplace_back(path, sim::measurement_file_text(curve));
                files << path;
            }
        }
        if (files.isEmpty()) {
            throw model::Error("fit", "Tick a measurement to compare (File → Import measurement… "
                                      "imports one)");
        }
        // Written only now, after it is certain that at least one measurement is ticked.
        for (const auto& [path, text] : contents) {
            platform::write_file(path.toStdString(), text);
        }
        const QString design = job_->file_path("design.json");
        // The child's model follows the window's radiation settings, the film's with them.
        platform::write_file(design.toStdString(),
                             sim::design_json(texts, window_drive_texts(main_),
                                              window_radiation_texts(main_), {}, {},
                                              window_diaphragm_texts(main_)));
        // A typical call reads --design, the design's path, --fit, the curve paths,
        // --fit-parameters a,b:1:2, --band 20:20000, --max-evaluations 2000, --progress, --json.
        QStringList args{"--design", design, "--fit"};
        args << files;
        args << "--fit-parameters" << text_of(parameters) << "--band" << band_->text().trimmed()
             << "--max-evaluations" << evaluations_->text().trimmed() << "--progress"
             << "--json";
        // From here the earlier result is gone, so a cancelled or failed run leaves nothing to
        // apply.
        last_.clear();
        apply_->setEnabled(false);
        // Comes before start() so that a failure in starting has the last word and makes Run
        // available again.
        busy(true);
        say("Fitting…", false);
        job_->start(args);
    }

    // Turns the child's JSON into the report and fills last_. A missing number reads as 0 and a
    // missing list as empty, so only a missing or empty fit object counts as a failure.
    void show_result(const QByteArray& out) {
        const QJsonObject fit = QJsonDocument::fromJson(out).object().value("fit").toObject();
        // Output that is not JSON gives a null document, and the lookups on it give empty objects,
        // so such output ends here too.
        if (fit.isEmpty()) {
            throw model::Error("fit", "The fit gave no result");
        }
        const QJsonObject parameters = fit.value("parameters").toObject();
        const QJsonObject sensitivity = fit.value("sensitivity").toObject();
        const QJsonObject uncertainty = fit.value("uncertainty_percent").toObject();
        QStringList not_pinned;
        for (const QJsonValue& v : fit.value("not_pinned").toArray()) {
            not_pinned << v.toString();
        }
        QString text = QString("RMS difference %1 dB before → %2 dB after, over %3 points, %4 "
                               "evaluations in %5 s.\n")
                           .arg(fit.value("rms_db_before").toDouble(), 0, 'f', 3)
                           .arg(fit.value("rms_db_after").toDouble(), 0, 'g', 3)
                           .arg(fit.value("points").toInt())
                           .arg(fit.value("evaluations").toInt())
                           .arg(fit.value("seconds").toDouble(), 0, 'f', 1);
        for (auto it = parameters.begin(); it != parameters.end(); ++it) {
            const QJsonObject p = it.value().toObject();
            const double fitted = p.value("fitted").toDouble();
            // Kept at full precision; the report and apply() round it where they show or write it.
            last_[it.key().toStdString()] = fitted;
            // The first arg() call fills %1 to %5 in one pass, and the second fills %6. The
            // percent sign before the comma has no digit after it, so it is left as text.
            text += QString("\n%1: %2 → %3 (bounds %4…%5), %6 dB per 1 %, ")
                        .arg(it.key(), text_of(number(p.value("start").toDouble())),
                             text_of(number(rounded(fitted))),
                             text_of(number(p.value("low").toDouble())),
                             text_of(number(p.value("high").toDouble())))
                        .arg(sensitivity.value(it.key()).toDouble(), 0, 'f', 4);
            // A parameter listed in not_pinned gets words in place of its uncertainty figure.
            text += not_pinned.contains(it.key())
                        ? QString("not pinned down: the data cannot tell it from the others")
                        : QString("± %1 %").arg(uncertainty.value(it.key()).toDouble(), 0, 'g', 2);
        }
        // When the count is absent it reads as 0 and the paragraph is left out.
        if (const int collapsed = fit.value("collapsed").toInt(); collapsed > 0) {
            text += QString("\n\nThe film collapsed under the bias at %1 trial points; they were "
                            "penalised and the search went on.")
                        .arg(collapsed);
        }
        if (!not_pinned.isEmpty()) {
            text += "\n\nNot pinned down: " + not_pinned.join(", ") +
                    ". Fix them at their design values or add data that depends on them.";
        }
        text += "\n\nApply writes the fitted values into the design and presses.";
        say(text, false);
        // Stays off when the fit object held no parameters.
        apply_->setEnabled(!last_.empty());
    }

    // Works on the window as it is now, not as it was when the fit started, so later edits to
    // values that were not fitted are kept.
    void apply() {
        const platform::Value handles = platform::guidata(platform::Value(main_));
        sim::FieldTexts texts = read_field_texts(handles);
        sim::DriveTexts drive = window_drive_texts(main_);
        sim::DiaphragmTexts film = window_diaphragm_texts(main_);
        for (const auto& [name, value] : last_) {
            // Each name may belong to the fields, the drive settings or the film's settings, so
            // all three are passed and the changes collect in these local copies.
            sim::set_fit_parameter(name, rounded(value), texts, drive, film);
        }
        for (std::size_t i = 0; i < sim::field_count; ++i) {
            const std::string tag(sim::field_infos()[i].tag);
            if (auto* edit = main_->findChild<QLineEdit*>(text_of(tag))) {
                // Numbers as the fit writes them, shortened to what a field needs.
                std::string shown = texts.text[i];
                // Values 12.3456789 and 20 become 12.3457 and 20, joined by a space. Text that
                // cannot be read as numbers, or that holds none, is kept unchanged.
                try {
                    std::string joined;
                    for (const double v : platform::text_to_numbers(shown)) {
                        joined += (joined.empty() ? "" : " ") + number(rounded(v));
                    }
                    shown = joined.empty() ? shown : joined;
                } catch (const std::exception&) {
                }
                // The first test leaves a field alone when the fit did not change it, even if it
                // has more than six digits. The second skips one that already shows the shortened
                // value.
                if (edit->text().toStdString() != texts.text[i] &&
                    edit->text().toStdString() != shown) {
                    edit->setText(text_of(shown));
                }
            }
        }
        set_window_drive_texts(main_, drive);
        // The film's settings are written only if the fit changed them.
        if (film != window_diaphragm_texts(main_)) {
            set_window_diaphragm_texts(main_, film);
        }
        // Comes last, so that the simulation starts from all the new values.
        if (auto* press = main_->findChild<QPushButton*>("simulation_button")) {
            press->click();
        }
    }

    // Pointers to the widgets of one grid row; the widget holding the grid owns them.
    struct Row {
        QCheckBox* tick = nullptr;
        QLineEdit* low = nullptr;
        QLineEdit* high = nullptr;
    };

    QWidget* main_;
    QListWidget* measured_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QLineEdit* band_ = nullptr;
    QLineEdit* evaluations_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* report_ = nullptr;
    QPushButton* run_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* apply_ = nullptr;
    // Parameter names in display order; rows_ holds exactly one row for each, but sorted by name.
    std::vector<std::string> names_;
    std::map<std::string, Row> rows_;
    std::map<std::string, double> last_; // the last fit's values
    // Declared last and therefore destroyed first among the members, while the widgets its
    // handlers use still exist.
    std::unique_ptr<ChildJob> job_;
};

} // namespace

// Stores the program's path on the window, because the dialog is made only when it is first opened
// and reads the path then.
void install_fit_dialog(QWidget* main, const QString& program) {
    main->setProperty("fit_program", program.isEmpty() ? sibling_program() : program);
    platform::add_menu_action(main, "&Tools", "&Fit model to measurement…", QKeySequence(),
                              [main] { (void)open_fit_dialog(main); });
}

// Returns the window's one dialog, making it on first use. Closing only hides it, so the report,
// bounds and last fit are still there when it opens again.
QDialog* open_fit_dialog(QWidget* main) {
    auto* found = main->findChild<QDialog*>(dialog_name, Qt::FindDirectChildrenOnly);
    auto* dialog = dynamic_cast<FitDialog*>(found);
    if (dialog == nullptr) {
        dialog = new FitDialog(main, main->property("fit_program").toString()); // owned by main
    }
    dialog->refill();
    dialog->show();
    dialog->raise();
    return dialog;
}

} // namespace frame
