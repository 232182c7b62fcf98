#pragma once

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace frame {

// The design as the main window's fields and network menu hold it: their texts exactly.
struct DesignTexts {
    std::vector<std::string> fields; // in the order of sim::field_infos()
    int network = 0;                 // the menu's item, from 0
    friend bool operator==(const DesignTexts&, const DesignTexts&) = default;
};

// Undo and redo over whole design states. A run of typing in one field is one step: a typed
// change of the same field as the step before it, with nothing between, joins that step.
class UndoHistory {
public:
    explicit UndoHistory(DesignTexts now) : current_(std::move(now)) {}

    // The design is now `now`; `typed_field` is the one field typed into to get there, or
    // none (a text set by the program, the menu, several fields at once).
    void record(const DesignTexts& now, std::optional<std::size_t> typed_field);
    // Ends a run of typing: the next typed change is a step of its own.
    void end_run() { run_.reset(); }
    // The state to show, or none when there is nothing to undo (redo).
    [[nodiscard]] std::optional<DesignTexts> undo();
    [[nodiscard]] std::optional<DesignTexts> redo();
    [[nodiscard]] bool can_undo() const { return !undo_.empty(); }
    [[nodiscard]] bool can_redo() const { return !redo_.empty(); }
    [[nodiscard]] const DesignTexts& current() const { return current_; }

private:
    DesignTexts current_;
    std::vector<DesignTexts> undo_;
    std::vector<DesignTexts> redo_;
    std::optional<std::size_t> run_;
};

// Edit → Undo (Ctrl+Z) and Redo (Ctrl+Shift+Z, Ctrl+Y) on the main window, recording every
// change of the fields' texts and of the network menu however it comes (typing, a program
// setting a text, Open design, the menu): the changes of one action are one step. Undo sets
// the texts back exactly and does not press. Also keeps the title's modified marker: the
// design (with the drive and radiation settings) differs from what was last saved or opened.
void install_undo(QWidget* main);
void undo(QWidget* main);
void redo(QWidget* main);
// The design as shown now counts as saved (after Save design or Open design).
void mark_saved(QWidget* main);
[[nodiscard]] bool has_unsaved_changes(QWidget* main);

} // namespace frame
