#include "frame/undo.hpp"

#include "frame/settings_store.hpp"
#include "platform/gui.hpp"
#include "sim/parameters.hpp"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <set>

namespace frame {

void UndoHistory::record(const DesignTexts& now, std::optional<std::size_t> typed_field) {
    if (now == current_) {
        return;
    }
    redo_.clear();
    if (typed_field && run_ == typed_field && !undo_.empty()) {
        current_ = now; // one more keystroke of the same run
        return;
    }
    undo_.push_back(current_);
    current_ = now;
    run_ = typed_field;
}

std::optional<DesignTexts> UndoHistory::undo() {
    if (undo_.empty()) {
        return std::nullopt;
    }
    redo_.push_back(current_);
    current_ = undo_.back();
    undo_.pop_back();
    run_.reset();
    return current_;
}

std::optional<DesignTexts> UndoHistory::redo() {
    if (redo_.empty()) {
        return std::nullopt;
    }
    undo_.push_back(current_);
    current_ = redo_.back();
    redo_.pop_back();
    run_.reset();
    return current_;
}

namespace {

// Follows the main window's design: its undo history and what was last saved. Changes are
// gathered until control returns to the event loop, so everything one action changes (Open
// design sets ten controls) becomes one step.
class DesignTracker : public QObject {
public:
    DesignTracker(QWidget* main, std::vector<QLineEdit*> edits, QComboBox* menu)
        : QObject(main), main_(main), edits_(std::move(edits)), menu_(menu),
          history_(read()), saved_{history_.current(), settings()} {}

    QAction* undo_action = nullptr;
    QAction* redo_action = nullptr;

    void changed() {
        if (applying_) {
            return;
        }
        if (!pending_) {
            pending_ = true;
            QMetaObject::invokeMethod(
                this, [this] { flush(); }, Qt::QueuedConnection);
        }
        update_actions();
    }
    void typed(std::size_t field) { typed_.insert(field); }

    // Records what changed since the last step.
    void flush() {
        if (!pending_) {
            return;
        }
        pending_ = false;
        const DesignTexts now = read();
        std::optional<std::size_t> field;
        if (typed_.size() == 1) {
            const std::size_t f = *typed_.begin();
            DesignTexts only_that = history_.current();
            only_that.fields[f] = now.fields[f];
            field = only_that == now ? std::optional(f) : std::nullopt;
        }
        typed_.clear();
        history_.record(now, field);
        update_actions();
    }
    void end_run() {
        flush();
        history_.end_run();
    }
    void undo() {
        flush();
        if (const auto state = history_.undo()) {
            apply(*state);
        }
    }
    void redo() {
        flush();
        if (const auto state = history_.redo()) {
            apply(*state);
        }
    }
    void mark_saved() {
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
            undo_action->setEnabled(pending_ || history_.can_undo());
            redo_action->setEnabled(!pending_ && history_.can_redo());
        }
        // Compared without gathering first: the marker follows once the step is recorded.
        main_->setWindowModified(!(read() == saved_.design && settings() == saved_.settings));
    }

private:
    // The settings saved with the design beyond the fields and the menu.
    struct Settings {
        sim::DriveTexts drive;
        std::array<std::string, sim::radiation_setting_count> radiation;
        friend bool operator==(const Settings&, const Settings&) = default;
    };
    struct Saved {
        DesignTexts design;
        Settings settings;
    };

    [[nodiscard]] Settings settings() const {
        return {window_drive_texts(main_), window_radiation_texts(main_).text};
    }

    [[nodiscard]] DesignTexts read() const {
        DesignTexts state;
        for (const QLineEdit* edit : edits_) {
            state.fields.push_back(edit->text().toStdString());
        }
        state.network = menu_->currentIndex();
        return state;
    }
    void apply(const DesignTexts& state) {
        applying_ = true;
        for (std::size_t i = 0; i < edits_.size(); ++i) {
            const QString text = QString::fromStdString(state.fields[i]);
            if (edits_[i]->text() != text) {
                edits_[i]->setText(text);
            }
        }
        menu_->setCurrentIndex(state.network);
        applying_ = false;
        update_actions();
    }

    QWidget* main_;
    std::vector<QLineEdit*> edits_;
    QComboBox* menu_;
    UndoHistory history_;
    Saved saved_;
    bool applying_ = false;
    bool pending_ = false;
    std::set<std::size_t> typed_;
};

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
    if (menu == nullptr || std::find(edits.begin(), edits.end(), nullptr) != edits.end()) {
        return; // not the main window's layout
    }
    auto* tracker = new DesignTracker(main, edits, menu); // owned by the main window
    for (std::size_t i = 0; i < edits.size(); ++i) {
        QObject::connect(edits[i], &QLineEdit::textChanged, tracker,
                         [tracker] { tracker->changed(); });
        QObject::connect(edits[i], &QLineEdit::textEdited, tracker,
                         [tracker, i] { tracker->typed(i); });
        QObject::connect(edits[i], &QLineEdit::editingFinished, tracker,
                         [tracker] { tracker->end_run(); });
    }
    QObject::connect(menu, &QComboBox::currentIndexChanged, tracker,
                     [tracker] { tracker->changed(); });
    if (auto* button = main->findChild<QPushButton*>("simulation_button")) {
        QObject::connect(button, &QPushButton::clicked, tracker, [tracker] { tracker->end_run(); });
    }
    for (SettingsStore* store : {drive_settings_object(main), radiation_settings_object(main)}) {
        watch_settings(store, tracker, [tracker] { tracker->update_actions(); });
    }

    tracker->undo_action = platform::add_menu_action(main, "&Edit", "&Undo", QKeySequence::Undo,
                                                     [main] { undo(main); });
    tracker->redo_action = platform::add_menu_action(
        main, "&Edit", "&Redo", QKeySequence("Ctrl+Shift+Z"), [main] { redo(main); });
    tracker->redo_action->setShortcuts({QKeySequence("Ctrl+Shift+Z"), QKeySequence("Ctrl+Y")});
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
