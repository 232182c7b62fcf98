/*
 * Runs a resistor optimiser as a child process and lets the user write its result back into the
 * main window's fields. One dialog per window gathers the options, saves the design as typed to a
 * temporary file and starts the child. Signals from the child then feed a line reader, which
 * splits progress from the JSON document, and when the child ends the document becomes a plot, a
 * summary and a stored result. Apply uses that stored result, which survives later runs that fail
 * or are cancelled. The pointer to the child doubles as the busy flag: it is set when a run starts
 * and cleared in one place when it ends.
 */
#include "frame/optimise_dialog.hpp"

#include "frame/press.hpp"
#include "frame/settings_store.hpp"
#include "model/error.hpp"
#include "platform/files.hpp"
#include "platform/gui.hpp"
#include "platform/palette.hpp"
#include "platform/plot.hpp"
#include "platform/text.hpp"
#include "platform/value.hpp"
#include "sim/design_file.hpp"
#include "sim/parameters.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace frame {

namespace {

// The object name is also the key by which open_optimise_dialog finds a dialog made earlier, so
// both uses must share this constant.
constexpr const char* dialog_name = "optimise_dialog";
// The bar counts in thousandths of the run: a fraction of 0.25 is shown as 250.
constexpr int bar_steps = 1000;

// A JSON array of numbers; null (a value that is not finite) reads as NaN.
Eigen::ArrayXd numbers(const QJsonValue& array) {
    // A value that is missing or is not an array gives an empty result, which the callers
    // recognise by its size.
    const QJsonArray a = array.toArray();
    Eigen::ArrayXd out(a.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        out(i) = a[i].isDouble() ? a[i].toDouble() : std::numeric_limits<double>::quiet_NaN();
    }
    return out;
}

// The target at the plot's frequencies: the band's values where the band has them (the same
// grid, so the same numbers), nothing elsewhere.
Eigen::ArrayXd target_on(const Eigen::ArrayXd& f, const Eigen::ArrayXd& band_f,
                         const Eigen::ArrayXd& target) {
    // Everything starts as NaN, so frequencies outside the band stay without a value. With f =
    // 1000, 2000, 4000, 8000, band_f = 2000, 4000 and target = 60, the result is NaN, 60, 60, NaN.
    Eigen::ArrayXd out =
        Eigen::ArrayXd::Constant(f.size(), std::numeric_limits<double>::quiet_NaN());
    // One pass suffices because both grids run in the same order: j moves on only after a match. A
    // band frequency that is absent from f would hold j back and leave the rest NaN.
    Eigen::Index j = 0;
    for (Eigen::Index k = 0; k < f.size() && j < band_f.size(); ++k) {
        // The tolerance is relative, so a frequency that changed in its last digits on the way
        // through JSON text still matches at either end of the range.
        if (std::abs(f(k) - band_f(j)) <= 1e-9 * band_f(j)) {
            // The index is held at the last value, so a target of a single number serves the whole
            // band. The target must hold at least one value.
            out(k) = target(std::min(j, target.size() - 1));
            ++j;
        }
    }
    return out;
}

QString signed_db(double value) {
    // The sign is written separately from the magnitude, so zero reads "+0.00 dB" and -0.25 reads
    // "−0.25 dB" with a true minus sign.
    return (value >= 0 ? "+" : "−") + QString::number(std::abs(value), 'f', 2) + " dB";
}

// What the weights mean, one line each, under their field.
constexpr const char* weights_help =
    "flatness: added per dB RMS of on-axis ripple in the band (as degrees; dB for a DI target)\n"
    "power: added per unit a resistor's largest sine power exceeds its rating (0.5: 50 % over)\n"
    "load: added per unit the smallest load falls short of Minimum load (0.5: 50 % under)";

// A run's result as the dialog keeps it: what Apply writes, and what was said about it.
struct Finished {
    QString resistors;
    QString wires; // empty: the wire counts stay
    QString summary;
};

// The dialog and the one child it may be running.
class OptimiseDialog : public QDialog {
public:
    // The window is both the parent, which owns the dialog, and the place where the design is read
    // and the result is written.
    OptimiseDialog(QWidget* window, QString program)
        : QDialog(window), window_(window), program_(std::move(program)) {
        setObjectName(dialog_name);
        setWindowTitle("Optimise resistors");
        auto* form = new QFormLayout;
        kind_ = add(form, new QComboBox, "optimise_target_kind", "Target");
        // The order of these items must match target_options in arguments(), which is indexed by
        // the current position.
        kind_->addItems({"Beamwidth −6 dB (degrees)", "Beamwidth curve file (Hz, degrees)",
                         "DI curve file (Hz, dB)"});
        target_ = add(form, new QLineEdit("60"), "optimise_target", "Degrees or file");
        band_ = add(form, new QLineEdit("2000:16000"), "optimise_band", "Band (Hz)");
        weights_ = add(form, new QLineEdit("flatness=1,power=100,load=100"), "optimise_weights",
                       "Weights");
        auto* help = new QLabel(weights_help);
        help->setObjectName("optimise_weights_help");
        help->setWordWrap(false); // three short lines: wrapping would reserve room for more
        QFont small = help->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        help->setFont(small);
        help->setStyleSheet("color: #505050;");
        form->addRow("", help);
        min_load_ = add(form, new QLineEdit("0"), "optimise_min_load", "Minimum load (Ω)");
        series_ = add(form, new QComboBox, "optimise_series", "Snap to series");
        // The first entry must stay the one for no snapping: arguments() passes a series only for
        // an index above 0, and then passes the item's text as it stands.
        series_->addItems({"none", "E12", "E24", "E96"});
        wires_ = add(form, new QCheckBox("vary the outer segments, total kept"), "optimise_wires",
                     "Wire counts");
        monotonic_ = add(form, new QCheckBox("each resistor at least the one inside it (as wired)"),
                         "optimise_monotonic", "Monotonic taper");
        seconds_ = add(form, new QLineEdit("20"), "optimise_seconds", "Time limit (s)");
        evaluations_ =
            add(form, new QLineEdit("12000"), "optimise_evaluations", "Evaluations at most");

        bar_ = new QProgressBar;
        bar_->setObjectName("optimise_progress");
        bar_->setRange(0, bar_steps);
        bar_->setValue(0);
        message_ = new QLabel("Type the target and press Run.");
        message_->setObjectName("optimise_message");
        message_->setWordWrap(true);
        message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

        change_ = new QLabel;
        change_->setObjectName("optimise_change");
        change_->setWordWrap(true);
        change_->setTextInteractionFlags(Qt::TextSelectableByMouse);

        plot_ = platform::create_plot_axes(this);
        plot_->setObjectName("optimise_plot");
        plot_->setMinimumSize(520, 260);
        // An empty object draws the bare axes, so the plot has its limits and labels before the
        // first run.
        draw_plot({});

        auto* buttons = new QDialogButtonBox;
        run_ = button(buttons, "&Run", "optimise_run");
        cancel_ = button(buttons, "Cancel", "optimise_cancel");
        apply_ = button(buttons, "&Apply", "optimise_apply");
        auto* close = button(buttons, "Close", "optimise_close");
        // With no child there is nothing to cancel, and with no result nothing to apply. run(),
        // end_child() and show_result() change these states later.
        cancel_->setEnabled(false);
        apply_->setEnabled(false);
        connect(run_, &QPushButton::clicked, this, [this] { run(); });
        connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
        connect(apply_, &QPushButton::clicked, this, [this] { apply(); });
        connect(close, &QPushButton::clicked, this, &QDialog::close);

        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addWidget(bar_);
        layout->addWidget(message_);
        layout->addWidget(change_);
        layout->addWidget(plot_, 1);
        layout->addWidget(buttons);
        resize(660, 860);
    }

    // The child is ended here, while the members still exist. The temporary folder goes with the
    // members afterwards, so the child should no longer be using it by then.
    ~OptimiseDialog() override { stop_child(); }

protected:
    void closeEvent(QCloseEvent* event) override {
        // The kill does not wait, so finished() usually runs after the dialog is hidden. That
        // works because closing does not delete the dialog.
        cancel();
        QDialog::closeEvent(event);
    }

private:
    // Returns the widget with its own type, so a member can be created, named, put in the form and
    // stored in one expression.
    template <typename W>
    W* add(QFormLayout* form, W* widget, const char* name, const char* label) {
        widget->setObjectName(name);
        form->addRow(label, widget);
        return widget;
    }
    static QPushButton* button(QDialogButtonBox* box, const char* text, const char* name) {
        auto* b = box->addButton(text, QDialogButtonBox::ActionRole);
        b->setObjectName(name);
        // Buttons in a QDialog are auto-default unless told otherwise, and Enter in one of the
        // line edits would then press one of them.
        b->setAutoDefault(false);
        return b;
    }

    void say(const QString& text, bool error) {
        message_->setText(text);
        message_->setStyleSheet(error ? platform::palette::error_style() : QString());
    }

    // What a run that ended without a result adds: the last result, if any, still applies.
    QString still_applies() const {
        // Used after a failure or a cancel, where last_ is left untouched. The wording tells the
        // user whether Apply still has something to write.
        return last_ ? " The last result (" + last_->resistors + " kΩ) still applies."
                     : QString(" The fields are as they were.");
    }

    // The child's arguments, the design as typed in a temporary design file.
    QStringList arguments(const QString& design_path) const {
        // Indexed by the position in the target box: 0 is a beamwidth in degrees, 1 a beamwidth
        // curve file, 2 a DI curve file.
        static const std::array<const char*, 3> target_options{"--target-beamwidth",
                                                               "--target-curve", "--target-di"};
        // The texts go to the child unchecked, and it reports what it refuses. As QProcess takes a
        // list and uses no shell, a file name with spaces stays one argument.
        QStringList args{"--design",
                         design_path,
                         "--optimise",
                         target_options[static_cast<std::size_t>(kind_->currentIndex())],
                         target_->text(),
                         "--band",
                         band_->text(),
                         "--weights",
                         weights_->text(),
                         "--min-load",
                         min_load_->text(),
                         "--max-seconds",
                         seconds_->text(),
                         "--max-evaluations",
                         evaluations_->text(),
                         "--progress",
                         "--json"};
        if (series_->currentIndex() > 0) {
            args << "--series" << series_->currentText();
        }
        if (wires_->isChecked()) {
            args << "--wires";
        }
        if (monotonic_->isChecked()) {
            args << "--monotonic";
        }
        return args;
    }

    void run() {
        // One child at a time: a second run would overwrite the pointer, the buffers and the
        // folder that the first still uses.
        if (child_) {
            return;
        }
        try {
            // The design is built once only to be checked: a field that cannot be read throws
            // here, before a folder or a child exists, and the message appears in the dialog. The
            // child gets the texts themselves, not this design.
            const sim::FieldTexts texts =
                read_field_texts(platform::guidata(platform::Value(window_)));
            (void)sim::design_from_texts(texts);
            folder_ = std::make_unique<QTemporaryDir>();
            if (!folder_->isValid()) {
                throw model::Error("optimise", "cannot make a temporary folder: " +
                                                   folder_->errorString().toStdString());
            }
            const QString path = folder_->filePath("design.json");
            platform::write_file(path.toStdString(),
                                 sim::design_json(texts, window_drive_texts(window_)));
            // The buffers and the cancel flag belong to a single run. Leftovers would mix an
            // earlier document or error into this one.
            output_.clear();
            errors_.clear();
            error_lines_.clear();
            document_.clear();
            cancelled_ = false;
            child_ = new QProcess(this);
            connect(child_, &QProcess::readyReadStandardOutput, this, [this] { read_output(); });
            connect(child_, &QProcess::readyReadStandardError, this, [this] { read_errors(); });
            connect(child_, &QProcess::finished, this,
                    [this](int code, QProcess::ExitStatus status) { finished(code, status); });
            connect(child_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
                // A child that never started emits no finished signal, so this case must clean up
                // by itself. Other errors, such as a crash, are followed by finished(), which does
                // the cleaning up.
                if (e == QProcess::FailedToStart) {
                    // The reason is copied first because end_child() sets child_ to null.
                    const QString why = child_->errorString();
                    end_child();
                    say("Optimise could not start " + program_ + ": " + why + "." + still_applies(),
                        true);
                }
            });
            bar_->setValue(0);
            run_->setEnabled(false);
            cancel_->setEnabled(true);
            // The last result stays applicable until this run has one of its own.
            apply_->setEnabled(last_.has_value());
            say(last_ ? "Running… Apply still writes the last result (" + last_->resistors +
                            " kΩ) until this run ends."
                      : QString("Running…"),
                false);
            // Starting comes last: a failure may be reported during this very call, and its
            // handler must find the buttons and the message already set so that it can put them
            // right.
            child_->start(program_, arguments(path));
        } catch (const model::Error& e) {
            say(QString::fromStdString(e.what()), true);
        }
    }

    // A progress line moves the bar; true when `line` was one.
    bool progress(const QString& line) {
        // The pattern is anchored at both ends, so only a complete progress line matches and other
        // text falls through to the document or to the errors.
        static const QRegularExpression pattern(
            R"(^progress evaluations=(\d+)/(\d+) best=([0-9.eE+-]+) elapsed=([0-9.]+)/([0-9.eE+]+)$)");
        const QRegularExpressionMatch m = pattern.match(line);
        if (!m.hasMatch()) {
            return false;
        }
        const double by_count = m.captured(1).toDouble() / m.captured(2).toDouble();
        const double by_time = m.captured(4).toDouble() / m.captured(5).toDouble();
        // The run ends at whichever limit comes first, so the larger fraction drives the bar. With
        // 3000 of 12000 evaluations and 4 of 20 seconds the fractions are 0.25 and 0.2, and the
        // bar stands at 250.
        bar_->setValue(static_cast<int>(std::min(1.0, std::max(by_count, by_time)) * bar_steps));
        say("Best objective so far " + m.captured(3) + " after " + m.captured(1) +
                " evaluations (" + m.captured(4) + " s)",
            false);
        return true;
    }

    // Whole lines taken off the front of `buffer`.
    static QStringList whole_lines(QByteArray& buffer) {
        QStringList lines;
        // What follows the last newline stays in the buffer for the next read: "ab\ncd" gives "ab"
        // and leaves "cd". Decoding whole lines only also keeps a UTF-8 character that is split
        // between two reads intact.
        for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
            lines << QString::fromUtf8(buffer.left(end)).trimmed();
            buffer.remove(0, end + 1);
        }
        return lines;
    }

    // Progress comes on either stream; the rest of standard output is the document.
    void read_output() {
        output_ += child_->readAllStandardOutput();
        for (const QString& line : whole_lines(output_)) {
            if (!progress(line)) {
                // The lines were trimmed, which does not alter the document, since JSON does not
                // allow a raw line break inside a string.
                document_ += line.toUtf8() + '\n';
            }
        }
    }

    void read_errors() {
        errors_ += child_->readAllStandardError();
        for (const QString& line : whole_lines(errors_)) {
            // Blank lines are dropped so that the last entry of error_lines_, which finished()
            // quotes as the reason, holds some text.
            if (!line.isEmpty() && !progress(line)) {
                error_lines_ << line;
            }
        }
    }

    void finished(int code, QProcess::ExitStatus status) {
        // Both streams are drained first, while child_ is still set: output may have arrived since
        // the last read signal.
        read_output();
        read_errors();
        // What is left in output_ is a last line without a newline, and without it the document
        // could lose its closing brace.
        document_ += output_;
        if (!errors_.trimmed().isEmpty()) {
            error_lines_ << QString::fromUtf8(errors_).trimmed();
        }
        const bool cancelled = cancelled_;
        end_child();
        // A cancel is tested before the exit status, because a killed child also ends abnormally
        // and would otherwise be reported as a failure.
        if (cancelled) {
            say("Cancelled." + still_applies(), true);
            return;
        }
        if (status != QProcess::NormalExit || code != 0) {
            // The last error line is taken as the reason, without the program's own prefix:
            // "tamblor-sim: no band" becomes "Optimise failed: no band." A full stop is added only
            // where there is none.
            QString why = error_lines_.isEmpty() ? QString() : error_lines_.last();
            why.remove(QRegularExpression("^tamblor-sim: "));
            if (why.isEmpty()) {
                why = "the child ended without a message";
            }
            say("Optimise failed: " + why + (why.endsWith('.') ? "" : ".") + still_applies(), true);
            return;
        }
        // Output that does not parse, or that lacks the key, comes out as an empty object, which
        // show_result() reports as a failure.
        show_result(QJsonDocument::fromJson(document_).object()["optimise"].toObject());
    }

    // The plot: the current design's and the result's −6 dB beamwidth, and the target within
    // its band; empty before the first result.
    void draw_plot(const QJsonObject& o) {
        // The platform calls below act on the current axes, so the dialog's plot must be selected
        // before anything is cleared or drawn.
        platform::axes(platform::Value(plot_));
        platform::cla();
        const Eigen::ArrayXd f = numbers(o["f"]);
        if (f.size() == 0) {
            // No curves yet: the frequency axis and the limits alone.
            platform::semilogx(Eigen::ArrayXd::LinSpaced(2, 200, 100000), Eigen::ArrayXXd(2, 0));
        } else {
            const bool snapped = o["snapped_text"].isString();
            const bool beam = o["target_kind"].toString() == "beamwidth";
            const Eigen::ArrayXd initial = numbers(o["initial_beamwidth_6db"]);
            const Eigen::ArrayXd result =
                numbers(o[snapped ? "snapped_beamwidth_6db" : "beamwidth_6db"]);
            // Assigning a column of another length to y is not allowed in Eigen, so the sizes are
            // checked first. The error ends up in show_result(), which keeps the last result.
            if (initial.size() != f.size() || result.size() != f.size()) {
                throw model::Error("optimise", "the child's beamwidths do not match its "
                                               "frequencies");
            }
            Eigen::ArrayXXd y(f.size(), beam ? 3 : 2);
            y.col(0) = initial;
            y.col(1) = result;
            // The axis is in degrees, so the target joins the plot only when it is a beamwidth.
            // Its name is added below under the same condition, to keep names and columns in step.
            if (beam) {
                y.col(2) = target_on(f, numbers(o["band_f"]), numbers(o["target"]));
            }
            platform::semilogx(f, y);
            std::vector<std::string> names{"current design", "result"};
            if (beam) {
                names.emplace_back("target");
            }
            platform::curve_names(names, true);
        }
        platform::axis({200, 100000, 0, 180});
        platform::xlabel("Frequency (Hz)");
        platform::ylabel("−6 dB beamwidth (degrees)");
        platform::title("−6 dB beamwidth");
        platform::grid(true);
        platform::zoom(true);
    }

    void show_result(const QJsonObject& o) {
        if (o.isEmpty()) {
            say("Optimise failed: the child's output holds no result." + still_applies(), true);
            return;
        }
        try {
            // Drawing comes before anything is stored, so a document whose curves do not fit
            // cannot replace the last result.
            draw_plot(o);
        } catch (const model::Error& e) {
            say("Optimise failed: " + QString::fromStdString(e.what()) + still_applies(), true);
            return;
        }
        // A snapped text decides for the whole report: resistors, terms and objective are then all
        // taken from the snapped variant, so the numbers shown belong to the values that Apply
        // writes.
        const bool snapped = o["snapped_text"].isString();
        Finished result;
        result.resistors = o[snapped ? "snapped_text" : "resistor_text"].toString();
        result.wires = wires_->isChecked() ? o["wire_text"].toString() : QString();
        const QJsonObject terms = o[snapped ? "snapped_terms" : "terms"].toObject();
        const double objective = o[snapped ? "snapped_objective" : "objective"].toDouble();
        const QString unit = o["target_kind"].toString() == "di" ? " dB" : "°";
        // Each arg call fills the lowest marker still open, so the calls must follow the
        // numbering. The first fills two at once: with series E24 the unit reads "(kΩ, E24)",
        // without one "(kΩ)".
        QString text =
            QString("Resistors %1 (kΩ%2): objective %3 (target RMS %4%5, flatness %6 dB, power "
                    "%7, load %8); the current design's %9. %10 evaluations in %11 s.")
                .arg(result.resistors, snapped ? ", " + o["series"].toString() : "")
                .arg(objective, 0, 'f', 3)
                .arg(terms["target"].toDouble(), 0, 'f', 2)
                .arg(unit)
                .arg(terms["flatness"].toDouble(), 0, 'f', 2)
                .arg(terms["power"].toDouble(), 0, 'g', 3)
                .arg(terms["load"].toDouble(), 0, 'g', 3)
                .arg(o["initial_objective"].toDouble(), 0, 'f', 3)
                .arg(o["evaluations"].toInteger())
                .arg(o["seconds"].toDouble(), 0, 'f', 1);
        // The time limit takes precedence, so a shortfall is mentioned only when time did not end
        // the run. The note on bounds is independent of both.
        if (o["stopped_by_time"].toBool()) {
            text += QString(" The time limit of %1 s ended the run after %2 of %3 evaluations: a "
                            "longer limit may find a better result.")
                        .arg(o["max_seconds"].toDouble())
                        .arg(o["evaluations"].toInteger())
                        .arg(o["budget"].toInteger());
        } else if (o["shortfall"].isString()) {
            text += " It stopped short: " + o["shortfall"].toString() + ".";
        }
        if (o["bound_note"].isString()) {
            text += " Note: " + o["bound_note"].toString() + ".";
        }
        text += " Apply writes them into the fields and presses.";
        result.summary = text;
        // The last progress line may have come well before either limit, so the bar is filled
        // here.
        bar_->setValue(bar_steps);
        say(text, false);
        const QJsonObject c = o["on_axis_change"].toObject();
        const double before = c["band_before_db"].toDouble();
        const double after = c["band_after_db"].toDouble();
        QStringList moves;
        const auto move = [&](const char* db, const char* hz) {
            const double v = c[db].toDouble();
            // Changes are shown with two decimals, so anything under 0.005 would read as 0.00 and
            // is left out. If both are left out, the text says that no frequency moves.
            if (std::abs(v) >= 0.005) {
                moves << signed_db(v) + " at " +
                             QString::fromStdString(platform::frequency_text(c[hz].toDouble()));
            }
        };
        move("largest_rise_db", "rise_hz");
        move("largest_fall_db", "fall_hz");
        // With 84.20 dB before and 83.95 dB after, this reads "becomes 83.95 dB against 84.20 dB
        // now (−0.25 dB)".
        change_->setText(
            QString("Before Apply: the sensitivity in the band (on axis at the listener distance, "
                    "2.83 V) becomes %1 dB against %2 dB now (%3); %4.")
                .arg(after, 0, 'f', 2)
                .arg(before, 0, 'f', 2)
                .arg(signed_db(after - before))
                .arg(moves.isEmpty() ? QString("no frequency moves by 0.01 dB")
                                     : "the largest changes: " + moves.join(" and ")));
        // The only place where the stored result changes, reached once the whole report has been
        // built.
        last_ = std::move(result);
        apply_->setEnabled(true);
    }

    void apply() {
        if (!last_) {
            return;
        }
        // A field's tag is also the object name of its line edit in the main window. A field that
        // is not found there is passed over.
        const auto set = [this](sim::Field field, const QString& text) {
            const std::string tag(sim::field_info(field).tag);
            if (auto* edit = window_->findChild<QLineEdit*>(QString::fromStdString(tag))) {
                edit->setText(text);
            }
        };
        set(sim::Field::resistor, last_->resistors);
        if (!last_->wires.isEmpty()) {
            set(sim::Field::segment, last_->wires);
        }
        // Both texts are in place before the click, so a single simulation sees the new resistors
        // and wire counts together, just as if the user had typed them and pressed.
        if (auto* press = window_->findChild<QPushButton*>("simulation_button")) {
            press->click();
        }
    }

    void cancel() {
        if (!child_) {
            return;
        }
        // The flag is set before the kill so that finished() can tell a cancel from a crash. The
        // cleaning up is left to finished(), and until then run() still refuses to start.
        cancelled_ = true;
        child_->kill();
    }

    void stop_child() {
        if (child_) {
            // Disconnecting first keeps finished() and the readers from running on a dialog that
            // is being destroyed. The wait is limited to two seconds, so closing the program
            // cannot hang on the child.
            child_->disconnect(this);
            child_->kill();
            child_->waitForFinished(2000);
        }
    }

    void end_child() {
        // The child is deleted later because this runs inside one of its own signals. Resetting
        // the folder removes the design file from disk. Apply is left alone, since it depends on
        // last_ and not on the child.
        child_->deleteLater();
        child_ = nullptr;
        folder_.reset();
        run_->setEnabled(true);
        cancel_->setEnabled(false);
    }

    QWidget* window_;
    QString program_;
    QComboBox* kind_ = nullptr;
    QLineEdit* target_ = nullptr;
    QLineEdit* band_ = nullptr;
    QLineEdit* weights_ = nullptr;
    QLineEdit* min_load_ = nullptr;
    QComboBox* series_ = nullptr;
    QCheckBox* wires_ = nullptr;
    QCheckBox* monotonic_ = nullptr;
    QLineEdit* seconds_ = nullptr;
    QLineEdit* evaluations_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* change_ = nullptr;
    QWidget* plot_ = nullptr;
    QPushButton* run_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* apply_ = nullptr;
    // Null whenever no run is active; run(), cancel() and stop_child() test it for that.
    QProcess* child_ = nullptr;
    // Must last as long as the child, which is given the path of the design file inside it.
    std::unique_ptr<QTemporaryDir> folder_;
    QByteArray output_;       // standard output not yet a whole line
    QByteArray errors_;       // standard error not yet a whole line
    QStringList error_lines_; // standard error's lines that are not progress
    QByteArray document_;     // every line of standard output that is not progress
    bool cancelled_ = false;
    std::optional<Finished> last_; // the last run that ended with a result
};

} // namespace

void install_optimise_dialog(QWidget* window, const QString& program) {
    const QString path =
        program.isEmpty() ? QCoreApplication::applicationDirPath() + "/tamblor-sim" : program;
    // The path is kept on the window because the dialog is made only on first use, and it is read
    // from there at that moment.
    window->setProperty("optimise_program", path);
    platform::add_menu_action(window, "&Tools", "&Optimise resistors…", QKeySequence(),
                              [window] { (void)open_optimise_dialog(window); });
}

QDialog* open_optimise_dialog(QWidget* window) {
    // A dialog that was closed is found again and shown with its typed options and last result.
    // The program path is read only when a new one is made, so changing the property later does
    // not affect an existing dialog.
    auto* dialog = window->findChild<QDialog*>(dialog_name, Qt::FindDirectChildrenOnly);
    if (dialog == nullptr) {
        dialog = new OptimiseDialog(window, window->property("optimise_program").toString());
    }
    dialog->show();
    dialog->raise();
    return dialog;
}

} // namespace frame
