#include "frame/optimise_dialog.hpp"

#include "model/error.hpp"
#include "platform/files.hpp"
#include "platform/gui.hpp"
#include "platform/palette.hpp"
#include "platform/plot.hpp"
#include "sim/design_file.hpp"
#include "sim/parameters.hpp"
#include "sim/press.hpp"
#include "sim/settings_store.hpp"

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
#include <memory>
#include <qcustomplot.h>

namespace frame {

namespace {

constexpr const char* dialog_name = "optimise_dialog";
constexpr int bar_steps = 1000;

QVector<double> numbers(const QJsonValue& array) {
    QVector<double> out;
    for (const QJsonValue& v : array.toArray()) {
        out.push_back(v.toDouble());
    }
    return out;
}

// The dialog and the one child it may be running.
class OptimiseDialog : public QDialog {
public:
    OptimiseDialog(QWidget* window, QString program)
        : QDialog(window), window_(window), program_(std::move(program)) {
        setObjectName(dialog_name);
        setWindowTitle("Optimise resistors");
        auto* form = new QFormLayout;
        kind_ = add(form, new QComboBox, "optimise_target_kind", "Target");
        kind_->addItems({"Beamwidth −6 dB (degrees)", "Beamwidth curve file (Hz, degrees)",
                         "DI curve file (Hz, dB)"});
        target_ = add(form, new QLineEdit("60"), "optimise_target", "Degrees or file");
        band_ = add(form, new QLineEdit("2000:16000"), "optimise_band", "Band (Hz)");
        weights_ = add(form, new QLineEdit("flatness=1,power=100,load=100"), "optimise_weights",
                       "Weights");
        min_load_ = add(form, new QLineEdit("0"), "optimise_min_load", "Minimum load (Ω)");
        series_ = add(form, new QComboBox, "optimise_series", "Snap to series");
        series_->addItems({"none", "E12", "E24", "E96"});
        wires_ = add(form, new QCheckBox("vary the outer segments, total kept"), "optimise_wires",
                     "Wire counts");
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

        plot_ = new QCustomPlot;
        plot_->setObjectName("optimise_plot");
        plot_->setMinimumSize(520, 260);
        platform::set_frequency_axis(plot_->xAxis);
        plot_->xAxis->setLabel("Frequency (Hz)");
        plot_->yAxis->setLabel("−6 dB beamwidth (degrees)");
        const std::array<std::pair<QString, QColor>, 3> curves{
            {{"current design", platform::palette::colour(platform::palette::blue)},
             {"result", platform::palette::colour(platform::palette::orange)},
             {"target", platform::palette::colour(platform::palette::black)}}};
        for (const auto& [name, colour] : curves) {
            QCPGraph* g = plot_->addGraph();
            g->setName(name);
            QPen pen(colour, 2);
            if (name == "target") {
                pen.setStyle(Qt::DashLine);
            }
            g->setPen(pen);
        }
        plot_->legend->setVisible(true);
        plot_->xAxis->setRange(1000, 20000);
        plot_->yAxis->setRange(0, 180);

        auto* buttons = new QDialogButtonBox;
        run_ = button(buttons, "&Run", "optimise_run");
        cancel_ = button(buttons, "Cancel", "optimise_cancel");
        apply_ = button(buttons, "&Apply", "optimise_apply");
        auto* close = button(buttons, "Close", "optimise_close");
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
        layout->addWidget(plot_, 1);
        layout->addWidget(buttons);
        resize(640, 780);
    }

    ~OptimiseDialog() override { stop_child(); }

protected:
    void closeEvent(QCloseEvent* event) override {
        cancel();
        QDialog::closeEvent(event);
    }

private:
    template <typename W>
    W* add(QFormLayout* form, W* widget, const char* name, const char* label) {
        widget->setObjectName(name);
        form->addRow(label, widget);
        return widget;
    }
    static QPushButton* button(QDialogButtonBox* box, const char* text, const char* name) {
        auto* b = box->addButton(text, QDialogButtonBox::ActionRole);
        b->setObjectName(name);
        b->setAutoDefault(false);
        return b;
    }

    void say(const QString& text, bool error) {
        message_->setText(text);
        message_->setStyleSheet(error ? platform::palette::error_style() : QString());
    }

    // The child's arguments, the design as typed in a temporary design file.
    QStringList arguments(const QString& design_path) const {
        static const std::array<const char*, 3> target_options{"--target-beamwidth",
                                                               "--target-curve", "--target-di"};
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
        return args;
    }

    void run() {
        if (child_) {
            return;
        }
        try {
            const sim::FieldTexts texts =
                sim::read_field_texts(platform::guidata(platform::Value(window_)));
            (void)sim::design_from_texts(texts);
            folder_ = std::make_unique<QTemporaryDir>();
            if (!folder_->isValid()) {
                throw model::Error("optimise", "cannot make a temporary folder: " +
                                                   folder_->errorString().toStdString());
            }
            const QString path = folder_->filePath("design.json");
            platform::write_file(path.toStdString(),
                                 sim::design_json(texts, sim::window_drive_texts(window_)));
            output_.clear();
            document_.clear();
            cancelled_ = false;
            child_ = new QProcess(this);
            connect(child_, &QProcess::readyReadStandardOutput, this, [this] { read_output(); });
            connect(child_, &QProcess::finished, this,
                    [this](int code, QProcess::ExitStatus status) { finished(code, status); });
            connect(child_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
                if (e == QProcess::FailedToStart) {
                    const QString why = child_->errorString();
                    end_child();
                    say("Optimise could not start " + program_ + ": " + why, true);
                }
            });
            bar_->setValue(0);
            run_->setEnabled(false);
            cancel_->setEnabled(true);
            apply_->setEnabled(false);
            say("Running…", false);
            child_->start(program_, arguments(path));
        } catch (const model::Error& e) {
            say(QString::fromStdString(e.what()), true);
        }
    }

    void read_output() {
        output_ += child_->readAllStandardOutput();
        static const QRegularExpression progress(
            R"(^progress evaluations=(\d+)/(\d+) best=([0-9.eE+-]+) elapsed=([0-9.]+)/([0-9.eE+]+)$)");
        for (qsizetype end = output_.indexOf('\n'); end >= 0; end = output_.indexOf('\n')) {
            const QString line = QString::fromUtf8(output_.left(end)).trimmed();
            output_.remove(0, end + 1);
            const QRegularExpressionMatch m = progress.match(line);
            if (!m.hasMatch()) {
                document_ += line.toUtf8() + '\n';
                continue;
            }
            const double by_count = m.captured(1).toDouble() / m.captured(2).toDouble();
            const double by_time = m.captured(4).toDouble() / m.captured(5).toDouble();
            bar_->setValue(
                static_cast<int>(std::min(1.0, std::max(by_count, by_time)) * bar_steps));
            say("Best objective so far " + m.captured(3) + " after " + m.captured(1) +
                    " evaluations (" + m.captured(4) + " s)",
                false);
        }
    }

    void finished(int code, QProcess::ExitStatus status) {
        read_output();
        document_ += output_;
        const QString err = QString::fromUtf8(child_->readAllStandardError()).trimmed();
        const bool cancelled = cancelled_;
        end_child();
        if (cancelled) {
            say("Cancelled: the fields are as they were.", true);
            return;
        }
        if (status != QProcess::NormalExit || code != 0) {
            QString why = err.section('\n', -1);
            why.remove(QRegularExpression("^tamblor-sim: "));
            say("Optimise failed: " + (why.isEmpty() ? "the child ended without a message" : why) +
                    " The fields are as they were.",
                true);
            return;
        }
        show_result(QJsonDocument::fromJson(document_).object()["optimise"].toObject());
    }

    void show_result(const QJsonObject& o) {
        if (o.isEmpty()) {
            say("Optimise failed: the child's output holds no result.", true);
            return;
        }
        const bool snapped = o["snapped_text"].isString();
        result_resistors_ = o[snapped ? "snapped_text" : "resistor_text"].toString();
        result_wires_ = wires_->isChecked() ? o["wire_text"].toString() : QString();
        const QVector<double> f = numbers(o["f"]);
        plot_->graph(0)->setData(f, numbers(o["initial_beamwidth_6db"]));
        plot_->graph(1)->setData(f,
                                 numbers(o[snapped ? "snapped_beamwidth_6db" : "beamwidth_6db"]));
        if (o["target_kind"].toString() == "beamwidth") {
            plot_->graph(2)->setData(numbers(o["band_f"]), numbers(o["target"]));
        } else {
            plot_->graph(2)->data()->clear();
        }
        plot_->xAxis->setRange(200, 100000);
        plot_->replot();
        const QJsonObject terms = o[snapped ? "snapped_terms" : "terms"].toObject();
        const double objective = o[snapped ? "snapped_objective" : "objective"].toDouble();
        const QString unit = o["target_kind"].toString() == "di" ? " dB" : "°";
        bar_->setValue(bar_steps);
        say(QString("Resistors %1 (kΩ%2): objective %3 (target RMS %4%5, flatness %6 dB, power "
                    "%7, load %8); the current design's %9. %10 evaluations in %11 s. Apply "
                    "writes them into the fields and presses.")
                .arg(result_resistors_, snapped ? ", " + o["series"].toString() : "")
                .arg(objective, 0, 'f', 3)
                .arg(terms["target"].toDouble(), 0, 'f', 2)
                .arg(unit)
                .arg(terms["flatness"].toDouble(), 0, 'f', 2)
                .arg(terms["power"].toDouble(), 0, 'g', 3)
                .arg(terms["load"].toDouble(), 0, 'g', 3)
                .arg(o["initial_objective"].toDouble(), 0, 'f', 3)
                .arg(o["evaluations"].toInt())
                .arg(o["seconds"].toDouble(), 0, 'f', 1),
            false);
        apply_->setEnabled(true);
    }

    void apply() {
        const auto set = [this](sim::Field field, const QString& text) {
            const std::string tag(sim::field_info(field).tag);
            if (auto* edit = window_->findChild<QLineEdit*>(QString::fromStdString(tag))) {
                edit->setText(text);
            }
        };
        set(sim::Field::resistor, result_resistors_);
        if (!result_wires_.isEmpty()) {
            set(sim::Field::segment, result_wires_);
        }
        if (auto* press = window_->findChild<QPushButton*>("simulation_button")) {
            press->click();
        }
    }

    void cancel() {
        if (!child_) {
            return;
        }
        cancelled_ = true;
        child_->kill();
    }

    void stop_child() {
        if (child_) {
            child_->disconnect(this);
            child_->kill();
            child_->waitForFinished(2000);
        }
    }

    void end_child() {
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
    QLineEdit* seconds_ = nullptr;
    QLineEdit* evaluations_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* message_ = nullptr;
    QCustomPlot* plot_ = nullptr;
    QPushButton* run_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* apply_ = nullptr;
    QProcess* child_ = nullptr;
    std::unique_ptr<QTemporaryDir> folder_;
    QByteArray output_;   // not yet a whole line
    QByteArray document_; // every line that is not progress
    bool cancelled_ = false;
    QString result_resistors_;
    QString result_wires_;
};

} // namespace

void install_optimise_dialog(QWidget* window, const QString& program) {
    const QString path =
        program.isEmpty() ? QCoreApplication::applicationDirPath() + "/tamblor-sim" : program;
    window->setProperty("optimise_program", path);
    platform::add_menu_action(window, "&Tools", "&Optimise resistors…", QKeySequence(),
                              [window] { (void)open_optimise_dialog(window); });
}

QDialog* open_optimise_dialog(QWidget* window) {
    auto* dialog = window->findChild<QDialog*>(dialog_name, Qt::FindDirectChildrenOnly);
    if (dialog == nullptr) {
        dialog = new OptimiseDialog(window, window->property("optimise_program").toString());
    }
    dialog->show();
    dialog->raise();
    return dialog;
}

} // namespace frame
