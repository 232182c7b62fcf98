/*
 * Records the main window's fields and network menu as whole snapshots and steps back and forth
 * through them. A change signal only marks the tracker pending and queues a flush; the flush reads
 * the controls, works out whether typing in one field explains the difference, and passes the
 * state to UndoHistory. Undo, redo, a press and saving flush first, so they work from what the
 * controls hold. The same controls are compared with the last saved and last pressed states for
 * the title's modified marker and the marks on the plots. Settings in the stores count towards the
 * modified marker but are not undone.
 */
#include "frame/undo.hpp"

#include "frame/measurements.hpp"
#include "frame/settings_store.hpp"
#include "platform/gui.hpp"
#include "sim/parameters.hpp"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <set>

namespace frame {

// With "1" recorded, typing "12" and then "123" in one field pushes "1" at the first call and only
// replaces current_ at the second, so a single undo returns to "1".
void UndoHistory::record(const DesignTexts& now, std::optional<std::size_t> typed_field) {
    // An unchanged state adds no empty step and keeps the redo list.
    if (now == current_) {
        return;
    }
    redo_.clear();
    // typed_field is tested for a value first because two empty optionals compare equal, which
    // would join unrelated changes made by the program. There must also be a step to join.
    if (typed_field && run_ == typed_field && !undo_.empty()) {
        current_ = now; // one more keystroke of the same run
        return;
    }
    undo_.push_back(current_);
    current_ = now;
    // A change that was not typed stores none here, which ends the run.
    run_ = typed_field;
}

std::optional<DesignTexts> UndoHistory::undo() {
    if (undo_.empty()) {
        return std::nullopt;
    }
    redo_.push_back(current_);
    current_ = undo_.back();
    undo_.pop_back();
    // Without this, the next keystroke in the same field could join an older step and overwrite
    // the restored state with no way back to it.
    run_.reset();
    return current_;
}

std::optional<DesignTexts> UndoHistory::redo() {
    if (redo_.empty()) {
        return std::nullopt;
    }
    // Pushed directly rather than through record(), which would clear the redo steps still to
    // come.
    undo_.push_back(current_);
    current_ = redo_.back();
    redo_.pop_back();
    run_.reset();
    return current_;
}

namespace {

constexpr const char* out_of_date_mark = "out_of_date_mark";

// Follows the main window's design: its undo history and what was last saved. Changes are
// gathered until control returns to the event loop, so everything one action changes (Open
// design sets ten controls) becomes one step.
class DesignTracker : public QObject {
public:
    // The state found at construction is both the start of the history and the first saved state,
    // so a new tracker reports nothing unsaved.
    DesignTracker(QWidget* main, std::vector<QLineEdit*> edits, QComboBox* menu)
        : QObject(main), main_(main), edits_(std::move(edits)), menu_(menu),
          history_(read()), saved_{history_.current(), settings()} {}

    QAction* undo_action = nullptr;
    QAction* redo_action = nullptr;

    void changed() {
        // apply() sets the controls one at a time, and their signals must not be recorded as new
        // steps.
        if (applying_) {
            return;
        }
        if (!pending_) {
            pending_ = true;
            // Bound to the tracker, so Qt drops the queued call if the tracker is destroyed first.
            QMetaObject::invokeMethod(
                this, [this] { flush(); }, Qt::QueuedConnection);
        }
        update_actions();
    }
    // Fed by textEdited, which QLineEdit emits for the user's edits but not for setText. As a set,
    // it counts many keystrokes in one field once.
    void typed(std::size_t field) { typed_.insert(field); }

    // Records what changed since the last step.
    void flush() {
        // A queued flush finds nothing to do when an undo, a press or the end of editing has
        // flushed already.
        if (!pending_) {
            return;
        }
        pending_ = false;
        const DesignTexts now = read();
        std::optional<std::size_t> field;
        if (typed_.size() == 1) {
            const std::size_t f = *typed_.begin();
            // Puts only the typed field's new text into the previous state. If that gives `now`,
            // the typing explains the whole change; if the menu moved in the same turn, say, the
            // two differ and the step is not part of a run.
            DesignTexts only_that = history_.current();
            only_that.fields[f] = now.fields[f];
            field = only_that == now ? std::optional(f) : std::nullopt;
        }
        typed_.clear();
        history_.record(now, field);
        update_actions();
    }
    void end_run() {
        // Flushed before the run ends, so the last keystrokes still join it.
        flush();
        history_.end_run();
    }
    void undo() {
        // Makes waiting changes a step of their own, which is then the one undone.
        flush();
        if (const auto state = history_.undo()) {
            apply(*state);
            say_if_out_of_date("Undone");
        }
    }
    void redo() {
        // A waiting change is recorded here and clears the redo list, so there is then nothing to
        // redo.
        flush();
        if (const auto state = history_.redo()) {
            apply(*state);
            say_if_out_of_date("Redone");
        }
    }
    // After the press's own handler: a press that drew records what the plots now show.
    void pressed() {
        end_run();
        // After a failed press the earlier snapshot stays, and the marks go on comparing with the
        // last press that succeeded.
        if (!platform::status_is_error(main_)) {
            pressed_ = read();
        }
        update_actions();
    }
    void mark_saved() {
        // Brings history_.current() up to the controls before it is taken as the saved design.
        flush();
        saved_ = {history_.current(), settings()};
        update_actions();
    }
    [[nodiscard]] bool unsaved() {
        flush();
        return !(history_.current() == saved_.design && settings() == saved_.settings);
    }
    void update_actions() {
        if (undo_action != nullptr) {
            // A waiting change can be undone before it is recorded, since undo() flushes first.
            // Redo is off meanwhile, because recording that change would clear its list.
            undo_action->setEnabled(pending_ || history_.can_undo());
            redo_action->setEnabled(!pending_ && history_.can_redo());
        }
        // Compared without gathering first: the marker follows once the step is recorded.
        const DesignTexts now = read();
        main_->setWindowModified(!(now == saved_.design && settings() == saved_.settings));
        // Before the first successful press there is nothing to compare with, so no mark is shown.
        show_out_of_date(pressed_.has_value() && !(now == *pressed_));
    }

private:
    // The settings saved with the design beyond the fields and the menu.
    struct Settings {
        sim::DriveTexts drive;
        std::array<std::string, sim::radiation_setting_count> radiation;
        std::array<std::string, sim::room_setting_count> room;
        std::vector<std::string> measurements;
        sim::DiaphragmTexts diaphragm;
        friend bool operator==(const Settings&, const Settings&) = default;
    };
    struct Saved {
        DesignTexts design;
        Settings settings;
    };

    [[nodiscard]] Settings settings() const {
        return {window_drive_texts(main_), window_radiation_texts(main_).text,
                window_room_texts(main_).text, measurement_settings_object(main_)->texts(),
                window_diaphragm_texts(main_)};
    }

    [[nodiscard]] DesignTexts read() const {
        DesignTexts state;
        for (const QLineEdit* edit : edits_) {
            state.fields.push_back(edit->text().toStdString());
        }
        state.network = menu_->currentIndex();
        return state;
    }
    // Needs one text per edit, in the order of edits_; states that come from read() have that.
    void apply(const DesignTexts& state) {
        applying_ = true;
        for (std::size_t i = 0; i < edits_.size(); ++i) {
            const QString text = QString::fromStdString(state.fields[i]);
            // setText moves the cursor to the end and drops the selection even for an equal text,
            // so unchanged fields are left alone.
            if (edits_[i]->text() != text) {
                edits_[i]->setText(text);
            }
        }
        menu_->setCurrentIndex(state.network);
        applying_ = false;
        // Called by hand because changed() returned early for every signal sent while applying_
        // was set.
        update_actions();
    }

    // Undo and Redo do not press (a press may take a second, and the user may be undoing
    // several steps): the plots say instead that they show another design, with a mark in
    // their corner that leaves their titles and labels as they are, until the next press or
    // until the fields are back to what was pressed.
    void show_out_of_date(bool stale) {
        for (const char* tag : {"axes1", "axes2"}) {
            auto* plot = main_->findChild<QWidget*>(tag);
            if (plot == nullptr) {
                continue;
            }
            auto* mark = plot->findChild<QLabel*>(out_of_date_mark, Qt::FindDirectChildrenOnly);
            // The label is made when first needed; until then there is nothing to hide.
            if (mark == nullptr && !stale) {
                continue;
            }
            if (mark == nullptr) {
                mark = new QLabel("Out of date: press Simulate", plot); // owned by the plot
                mark->setObjectName(out_of_date_mark);
                mark->setStyleSheet("QLabel { background: rgba(255, 236, 179, 235); color: "
                                    "#5a4600; border: 1px solid #c8a400; padding: 1px 4px; }");
                // Lets mouse events reach the plot beneath the label.
                mark->setAttribute(Qt::WA_TransparentForMouseEvents);
                mark->adjustSize();
                mark->move(4, 4);
            }
            // Also needed for a new label, since a child added to a visible widget stays hidden
            // until it is shown.
            mark->setVisible(stale);
        }
    }
    void say_if_out_of_date(const QString& what) {
        // Says nothing before the first successful press, or when the step lands back on the
        // pressed fields.
        if (pressed_.has_value() && !(read() == *pressed_)) {
            platform::show_status(main_,
                                  what + ": the plots still show the last press, not these "
                                         "fields; press Simulate to update them",
                                  false);
        }
    }

    // Members are initialised in the order declared here. The constructor calls read() for
    // history_, which uses edits_ and menu_, and then fills saved_ from history_, so that order
    // must be kept.
    QWidget* main_;
    std::optional<DesignTexts> pressed_; // the fields as last pressed with success
    std::vector<QLineEdit*> edits_;
    QComboBox* menu_;
    UndoHistory history_;
    Saved saved_;
    bool applying_ = false;
    bool pending_ = false;
    // Fields typed into since the last flush.
    std::set<std::size_t> typed_;
};

// Uses dynamic_cast because DesignTracker has no Q_OBJECT, which findChild and qobject_cast need
// to recognise a type.
DesignTracker* find_tracker(QWidget* main) {
    for (QObject* child : main->children()) {
        if (auto* found = dynamic_cast<DesignTracker*>(child)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

void install_undo(QWidget* main) {
    std::vector<QLineEdit*> edits;
    for (const sim::FieldInfo& info : sim::field_infos()) {
        edits.push_back(main->findChild<QLineEdit*>(
            QString::fromUtf8(info.tag.data(), static_cast<qsizetype>(info.tag.size()))));
    }
    auto* menu = main->findChild<QComboBox*>(QString::fromUtf8(
        sim::segmentation_tag.data(), static_cast<qsizetype>(sim::segmentation_tag.size())));
    // One missing control means no tracker at all; undo, redo and mark_saved then do nothing on
    // this window, and has_unsaved_changes is false.
    if (menu == nullptr || std::find(edits.begin(), edits.end(), nullptr) != edits.end()) {
        return; // not the main window's layout
    }
    auto* tracker = new DesignTracker(main, edits, menu); // owned by the main window
    for (std::size_t i = 0; i < edits.size(); ++i) {
        // textChanged also fires for texts set by the program, so those are recorded too;
        // textEdited only adds which field was typed into.
        QObject::connect(edits[i], &QLineEdit::textChanged, tracker,
                         [tracker] { tracker->changed(); });
        QObject::connect(edits[i], &QLineEdit::textEdited, tracker,
                         [tracker, i] { tracker->typed(i); });
        QObject::connect(edits[i], &QLineEdit::editingFinished, tracker,
                         [tracker] { tracker->end_run(); });
    }
    QObject::connect(menu, &QComboBox::currentIndexChanged, tracker,
                     [tracker] { tracker->changed(); });
    // Qt calls a signal's slots in the order they were connected, and pressed() reads the status
    // that the press leaves, so the press's handler has to be connected before this.
    if (auto* button = main->findChild<QPushButton*>("simulation_button")) {
        QObject::connect(button, &QPushButton::clicked, tracker, [tracker] { tracker->pressed(); });
    }
    for (SettingsStore* store :
         {drive_settings_object(main), radiation_settings_object(main), room_settings_object(main),
          measurement_settings_object(main), diaphragm_settings_object(main)}) {
        // Only the markers are refreshed: a settings change makes the design unsaved but adds no
        // undo step.
        watch_settings(store, tracker, [tracker] { tracker->update_actions(); });
    }

    tracker->undo_action = platform::add_menu_action(main, "&Edit", "&Undo", QKeySequence::Undo,
                                                     [main] { undo(main); });
    tracker->redo_action = platform::add_menu_action(
        main, "&Edit", "&Redo", QKeySequence("Ctrl+Shift+Z"), [main] { redo(main); });
    tracker->redo_action->setShortcuts({QKeySequence("Ctrl+Shift+Z"), QKeySequence("Ctrl+Y")});
    // A focused QLineEdit takes Ctrl+Z for its own text history, which knows nothing of the steps
    // kept here.
    platform::keep_shortcuts_from_fields(
        main, {QKeySequence("Ctrl+Z"), QKeySequence("Ctrl+Shift+Z"), QKeySequence("Ctrl+Y")});
    tracker->update_actions();
}

void undo(QWidget* main) {
    if (DesignTracker* t = find_tracker(main)) {
        t->undo();
    }
}

void redo(QWidget* main) {
    if (DesignTracker* t = find_tracker(main)) {
        t->redo();
    }
}

void mark_saved(QWidget* main) {
    if (DesignTracker* t = find_tracker(main)) {
        t->mark_saved();
    }
}

bool has_unsaved_changes(QWidget* main) {
    DesignTracker* t = find_tracker(main);
    return t != nullptr && t->unsaved();
}

} // namespace frame
