#pragma once

#include "platform/plot.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;
class QWidget;

namespace frame {

// A reference as one plot shows it: its name, which of the dash patterns it is drawn in, and
// its curves of that plot.
struct ShownReference {
    std::string name;
    int style = 0;
    std::shared_ptr<const platform::KeptCurves> curves;
};

// One kept reference: its curves of each plot (by the plot's object name), never recomputed.
struct Reference {
    int number = 0; // its "Ref N" and its dash pattern
    std::string name;
    bool shown = true;
    std::map<std::string, std::shared_ptr<const platform::KeptCurves>> plots;
};

// The window's references in the order kept: the compare feature's own record. The press keeps
// nothing; this does.
class ReferenceList {
public:
    // Adds a reference named "Ref N" (N one more than the last kept) and returns its index.
    std::size_t keep(std::map<std::string, std::shared_ptr<const platform::KeptCurves>> plots);
    // A name is some text, at most 40 characters, not another reference's; throws model::Error
    // naming "Reference name" otherwise and changes nothing.
    void rename(std::size_t index, const std::string& name);
    void set_shown(std::size_t index, bool shown);
    void remove(std::size_t index);
    [[nodiscard]] const std::vector<Reference>& all() const { return references_; }
    // What a plot shows: the shown references that have curves of it.
    [[nodiscard]] std::vector<ShownReference> shown_in(const std::string& plot) const;

private:
    const Reference& at(std::size_t index) const;
    std::vector<Reference> references_;
    int last_number_ = 0;
};

// Shows these references in a plot, under its live curves: muted dashed lines in each curve's
// own hue, one legend entry per reference, read out by the cursor as "<reference> · <curve>",
// and in the plot's CSV as columns "<reference> · <curve> dB".
void show_references(QWidget* plot, const std::vector<ShownReference>& references);

// Edit → Keep as reference (Ctrl+K, and in the plots' context menus) and View → References…
// on the main window: keeps the main plots' curves, and those of every window handed over below
// that is open, as one reference.
void install_compare(QWidget* main);
// Hands a window's plots to the main window's references: they are kept with the main plots
// while `window` is shown, and show the references' curves of them.
void add_reference_plots(QWidget* main, QWidget* window, const std::vector<QWidget*>& plots);

// A reference of curves the press did not draw (an imported measurement), named `name` (a
// name already taken gets " (2)", " (3)", …); returns its number, which stays its own.
int add_reference(QWidget* main, const std::string& name,
                  std::map<std::string, std::shared_ptr<const platform::KeptCurves>> plots);
// Calls `changed` after each rename or removal of a reference while `context` lives.
void watch_references(QWidget* main, QObject* context, std::function<void()> changed);

// What the menu actions do, for the tests and the other windows.
void keep_reference(QWidget* main);
[[nodiscard]] const ReferenceList& references(QWidget* main);
void rename_reference(QWidget* main, std::size_t index, const std::string& name);
void show_reference(QWidget* main, std::size_t index, bool shown);
void remove_reference(QWidget* main, std::size_t index);
// Opens the small list of View → References… (made on first use).
QWidget* open_references_dialog(QWidget* main);

} // namespace frame
