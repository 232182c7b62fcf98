/*
 * Keeps copies of drawn curves as named references and overlays them on the plots that registered
 * for them. One keeper object per main window holds the list, the registered plots, the dialog and
 * the watchers; the free functions look it up from the main window at each call. A change goes to
 * the list first, which throws before altering anything if it refuses, and then to the plots and
 * the dialog. Watchers hear last, and of renames and removals alone. Plots are matched to kept
 * curves by object name, so those names must differ between plots.
 */
#include "frame/compare.hpp"

#include "model/error.hpp"
#include "platform/gui.hpp"
#include "platform/palette.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cstdlib>

namespace frame {

namespace {

constexpr std::size_t max_name_length = 40;
constexpr const char* separator = " · "; // between a reference's name and its curve's
constexpr const char* keep_text = "Keep as reference";

Qt::PenStyle dashes(int style) {
    constexpr std::array<Qt::PenStyle, 4> patterns{Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                                   Qt::DashDotDotLine};
    // Patterns repeat after four: style 5 gives 5 % 4 = 1, the dotted line. abs() keeps a negative
    // style from becoming a huge index.
    return patterns[static_cast<std::size_t>(std::abs(style)) % patterns.size()];
}

// The curve's hue, faded towards white: the live curves stand out over it.
QColor muted(const QColor& colour) {
    // Eleven parts colour to nine parts white: 0 becomes 2295 / 20 = 114 and 255 stays 255, so the
    // result stays within a colour channel's range.
    const auto fade = [](int c) { return (c * 11 + 255 * 9) / 20; };
    return {fade(colour.red()), fade(colour.green()), fade(colour.blue())};
}

// The main window's references and the plots that show them; owned by the main window.
class ReferenceKeeper : public QObject {
public:
    using QObject::QObject;
    // Both pointers turn null when their widget is destroyed. Entries stay in the vector, so each
    // use has to test for null first.
    struct Plot {
        QPointer<QWidget> window;
        QPointer<QWidget> plot;
    };
    ReferenceList list;
    std::vector<Plot> plots;
    QPointer<QDialog> dialog;
    // Empty until the dialog is first made; callers test it.
    std::function<void()> refresh_dialog;
    struct Watcher {
        QPointer<QObject> context;
        std::function<void()> changed;
    };
    std::vector<Watcher> watchers;
    void tell_watchers() {
        const std::vector<Watcher> now = watchers; // a watcher may change the list
        for (const Watcher& w : now) {
            // Tested right before each call, because an earlier watcher may have destroyed this
            // one's context.
            if (!w.context.isNull()) {
                w.changed();
            }
        }
    }
};

// Finds the keeper among the window's direct children, or makes it on first use. The class has no
// Q_OBJECT macro, so it is told apart by dynamic_cast rather than by Qt's own cast.
ReferenceKeeper& keeper(QWidget* main) {
    for (QObject* child : main->children()) {
        if (auto* found = dynamic_cast<ReferenceKeeper*>(child)) {
            return *found;
        }
    }
    return *new ReferenceKeeper(main); // owned by the main window
}

// Every plot shows what the list now says.
void update_plots(ReferenceKeeper& k) {
    for (const ReferenceKeeper::Plot& p : k.plots) {
        if (!p.plot.isNull()) {
            show_references(p.plot, k.list.shown_in(p.plot->objectName().toStdString()));
        }
    }
    if (k.refresh_dialog) {
        k.refresh_dialog();
    }
}

// Strips spaces and tabs at both ends: " a b " becomes "a b", and a blank text becomes empty,
// which rename() refuses.
std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    return first == std::string::npos ? std::string()
                                      : s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The list's rows follow the references: a tick for shown, the name editable in place.
void fill_list(QListWidget* list, const ReferenceList& references) {
    // Setting up an item emits itemChanged, which the dialog would take for an edit by the user.
    const QSignalBlocker quiet(list);
    const int row = list->currentRow();
    list->clear();
    for (const Reference& r : references.all()) {
        auto* item = new QListWidgetItem(QString::fromStdString(r.name), list); // owned by the list
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                       Qt::ItemIsEditable);
        item->setCheckState(r.shown ? Qt::Checked : Qt::Unchecked);
    }
    // The selection survives the rebuild. With row 2 of three selected and removed, min(2, 1)
    // selects row 1; with no earlier selection the last row is taken, and an empty list gives -1,
    // which is no row.
    list->setCurrentRow(std::min(row < 0 ? list->count() - 1 : row, list->count() - 1));
}

QDialog* make_dialog(QWidget* main, ReferenceKeeper& k) {
    auto* dialog = new QDialog(main); // owned by the main window
    dialog->setObjectName("references_dialog");
    dialog->setWindowTitle("tamblor — References");
    auto* column = new QVBoxLayout(dialog);
    auto* hint = new QLabel("Tick to show, double-click a name to rename it.", dialog);
    auto* list = new QListWidget(dialog);
    list->setObjectName("references_list");
    auto* message = new QLabel(dialog);
    message->setObjectName("references_message");
    message->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    auto* keep = new QPushButton("&Keep the curves drawn now", dialog);
    keep->setObjectName("references_keep");
    auto* remove = new QPushButton("&Remove", dialog);
    remove->setObjectName("references_remove");
    auto* close = new QPushButton("Close", dialog);
    buttons->addWidget(keep);
    buttons->addWidget(remove);
    buttons->addStretch();
    buttons->addWidget(close);
    column->addWidget(hint);
    column->addWidget(list);
    column->addWidget(message);
    column->addLayout(buttons);
    dialog->resize(380, 300);

    // Runs an action and shows a refusal in the dialog itself, so that no exception passes from a
    // slot into Qt's event loop. A later success clears the message.
    const auto run = [message](const std::function<void()>& action) {
        try {
            action();
            message->clear();
        } catch (const std::exception& e) {
            message->setText(QString::fromUtf8(e.what()));
            message->setStyleSheet(platform::palette::error_style());
        }
    };
    QObject::connect(keep, &QPushButton::clicked, dialog,
                     [main, run] { run([main] { keep_reference(main); }); });
    QObject::connect(remove, &QPushButton::clicked, dialog, [main, list, run] {
        // The row is -1 when nothing is selected, and then nothing is removed.
        if (const int row = list->currentRow(); row >= 0) {
            run([main, row] { remove_reference(main, static_cast<std::size_t>(row)); });
        }
    });
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    // One signal reports both a tick and an edited name, so the handler compares the item with the
    // stored reference to tell which it was. Rows and references share the same order, which makes
    // the row the index.
    QObject::connect(list, &QListWidget::itemChanged, dialog,
                     [main, list, run, &k](QListWidgetItem* item) {
                         const auto row = static_cast<std::size_t>(list->row(item));
                         const Reference& r = k.list.all().at(row);
                         const bool shown = item->checkState() == Qt::Checked;
                         const std::string name = item->text().toStdString();
                         run([&] {
                             if (shown != r.shown) {
                                 show_reference(main, row, shown);
                             } else if (name != r.name) {
                                 rename_reference(main, row, name);
                             }
                         });
                         // A refused name goes back to the old one; the rows are made anew
                         // after this signal, which still uses the item.
                         k.refresh_dialog();
                     });
    // Queued because fill_list() deletes the items, among them one whose signal may still be
    // running. With the list as context, a pending call is dropped if the list is destroyed first.
    k.refresh_dialog = [list, &k] {
        QMetaObject::invokeMethod(
            list, [list, &k] { fill_list(list, k.list); }, Qt::QueuedConnection);
    };
    // Filled directly the first time: no item exists yet whose signal could be under way.
    fill_list(list, k.list);
    return dialog;
}

} // namespace

// Numbers grow and are not given back on removal: once Ref 1 and Ref 2 are gone, the next is still
// Ref 3. This keeps a number, and the dash pattern taken from it, tied to one reference.
std::size_t
ReferenceList::keep(std::map<std::string, std::shared_ptr<const platform::KeptCurves>> plots) {
    Reference r;
    r.number = ++last_number_;
    r.name = "Ref " + std::to_string(r.number);
    // A name the user gave another reference is not taken twice.
    while (std::any_of(references_.begin(), references_.end(),
                       [&](const Reference& other) { return other.name == r.name; })) {
        // If the last number was 2 and the user has named a reference "Ref 3", 3 is tried, found
        // taken and skipped, and the new one becomes Ref 4. The number moves with the name so that
        // the two agree.
        r.number = ++last_number_;
        r.name = "Ref " + std::to_string(r.number);
    }
    r.plots = std::move(plots);
    references_.push_back(std::move(r));
    return references_.size() - 1;
}

// The bounds check for the methods that change an entry: they call it and drop the result before
// indexing. The message counts from 1, so index 0 reads as reference 1.
const Reference& ReferenceList::at(std::size_t index) const {
    if (index >= references_.size()) {
        throw model::Error("", "there is no reference " + std::to_string(index + 1));
    }
    return references_[index];
}

void ReferenceList::rename(std::size_t index, const std::string& typed) {
    (void)at(index);
    // The checks and the stored name use the trimmed text, while the length message quotes what
    // was typed. The assignment comes last, so a refusal leaves the old name.
    const std::string name = trimmed(typed);
    if (name.empty() || name.size() > max_name_length) {
        throw model::Error("",
                           "Reference name: expects some text of at most 40 characters, got \"" +
                               typed + "\"");
    }
    for (std::size_t i = 0; i < references_.size(); ++i) {
        // The entry itself is left out, so giving a reference the name it already has is accepted.
        if (i != index && references_[i].name == name) {
            throw model::Error("", "Reference name: \"" + name +
                                       "\" is the name of another reference; expects a new one");
        }
    }
    references_[index].name = name;
}

void ReferenceList::set_shown(std::size_t index, bool shown) {
    (void)at(index);
    references_[index].shown = shown;
}

void ReferenceList::remove(std::size_t index) {
    (void)at(index);
    references_.erase(references_.begin() + static_cast<std::ptrdiff_t>(index));
}

// The order is that in which the references were kept. Curves are shared by pointer, not copied.
std::vector<ShownReference> ReferenceList::shown_in(const std::string& plot) const {
    std::vector<ShownReference> out;
    for (const Reference& r : references_) {
        const auto it = r.plots.find(plot);
        if (r.shown && it != r.plots.end()) {
            // Numbers start at 1 and patterns at 0, so Ref 1 takes the first pattern, and removing
            // another reference does not change it.
            out.push_back({r.name, r.number - 1, it->second});
        }
    }
    return out;
}

// Turns each reference into one legend entry and one overlay per curve. An empty list is passed on
// as well, so hiding the last reference still reaches the plot.
void show_references(QWidget* plot, const std::vector<ShownReference>& references) {
    std::vector<platform::OverlayCurve> curves;
    std::vector<platform::OverlayLegendEntry> legend;
    for (const ShownReference& r : references) {
        if (r.curves == nullptr || r.curves->empty()) {
            continue;
        }
        legend.push_back({r.name, platform::palette::colour(platform::palette::reference_legend),
                          dashes(r.style)});
        for (std::size_t n = 0; n < r.curves->size(); ++n) {
            const platform::KeptCurve& c = (*r.curves)[n];
            platform::OverlayCurve overlay;
            // A curve without a name is numbered from 1 within its reference, as in "Ref 1 · curve
            // 2".
            overlay.name =
                r.name + separator + (c.name.empty() ? "curve " + std::to_string(n + 1) : c.name);
            overlay.colour = muted(c.colour);
            overlay.dashes = dashes(r.style);
            overlay.second_axis = c.second_axis;
            overlay.drawn = c.drawn;
            overlay.x = c.x;
            overlay.y = c.y;
            overlay.exact_y = c.exact_y;
            curves.push_back(std::move(overlay));
        }
    }
    platform::set_overlays(plot, std::move(curves), std::move(legend));
}

void add_reference_plots(QWidget* main, QWidget* window, const std::vector<QWidget*>& plots) {
    ReferenceKeeper& k = keeper(main);
    for (QWidget* plot : plots) {
        k.plots.push_back({window, plot});
        platform::add_context_action(plot, keep_text, [main] { keep_reference(main); });
        // References may have been kept before this window registered, so the plot gets them at
        // once instead of at the next change.
        show_references(plot, k.list.shown_in(plot->objectName().toStdString()));
    }
}

// Collects what is drawn now into one map and adds it as a single reference. The map is complete
// and checked before the list is touched, so a refused keep uses up no number.
void keep_reference(QWidget* main) {
    ReferenceKeeper& k = keeper(main);
    std::map<std::string, std::shared_ptr<const platform::KeptCurves>> kept;
    bool main_drawn = false;
    for (const ReferenceKeeper::Plot& p : k.plots) {
        // Another window's plots only while it is open: a hidden one shows an old press.
        if (p.plot.isNull() || p.window.isNull() || (p.window != main && !p.window->isVisible())) {
            continue;
        }
        platform::KeptCurves curves = platform::kept_curves(p.plot);
        if (!curves.empty()) {
            // Curves from another window alone are not enough: at least one plot of the main
            // window must have some.
            main_drawn = main_drawn || p.window == main;
            kept[p.plot->objectName().toStdString()] =
                std::make_shared<const platform::KeptCurves>(std::move(curves));
        }
    }
    if (!main_drawn) {
        throw model::Error("", "nothing is drawn yet to keep: press Simulate first");
    }
    const std::size_t index = k.list.keep(std::move(kept));
    update_plots(k);
    platform::show_status(main,
                          "Kept the curves drawn now as \"" +
                              QString::fromStdString(k.list.all()[index].name) +
                              "\"; View → References… shows, hides, renames or removes it",
                          false);
}

const ReferenceList& references(QWidget* main) {
    return keeper(main).list;
}

void rename_reference(QWidget* main, std::size_t index, const std::string& name) {
    ReferenceKeeper& k = keeper(main);
    // Throws on a refused name, before plots or watchers are told of anything.
    k.list.rename(index, name);
    update_plots(k);
    k.tell_watchers();
}

// Keeps the curves under "Ref N" first and renames them afterwards, so a name that is refused
// costs the name and not the curves. With "Mic" already present the new one becomes "Mic (2)", and
// if that is taken too, "Mic (3)".
int add_reference(QWidget* main, const std::string& name,
                  std::map<std::string, std::shared_ptr<const platform::KeptCurves>> plots) {
    ReferenceKeeper& k = keeper(main);
    const std::size_t index = k.list.keep(std::move(plots));
    std::string unique = name;
    for (int n = 2;; ++n) {
        const auto& all = k.list.all();
        if (std::none_of(all.begin(), all.end(), [&](const Reference& r) {
                // The new entry is left out by address, since it is already in the list.
                return r.name == unique && &r != &all[index];
            })) {
            break;
        }
        unique = name + " (" + std::to_string(n) + ")";
    }
    try {
        k.list.rename(index, unique);
    } catch (const model::Error&) {
        // A name the list cannot take (too long) keeps "Ref N".
    }
    update_plots(k);
    // The number and not the index: an index shifts when an earlier reference is removed.
    return k.list.all()[index].number;
}

void watch_references(QWidget* main, QObject* context, std::function<void()> changed) {
    keeper(main).watchers.push_back({context, std::move(changed)});
}

// Unlike a rename or a removal, a change of visibility does not call the watchers.
void show_reference(QWidget* main, std::size_t index, bool shown) {
    ReferenceKeeper& k = keeper(main);
    k.list.set_shown(index, shown);
    update_plots(k);
}

void remove_reference(QWidget* main, std::size_t index) {
    ReferenceKeeper& k = keeper(main);
    k.list.remove(index);
    update_plots(k);
    k.tell_watchers();
}

QWidget* open_references_dialog(QWidget* main) {
    ReferenceKeeper& k = keeper(main);
    // Closing hides the dialog without destroying it, so later openings show the same one, which
    // has followed the list meanwhile.
    if (k.dialog.isNull()) {
        k.dialog = make_dialog(main, k);
    }
    k.dialog->show();
    k.dialog->raise();
    k.dialog->activateWindow();
    return k.dialog;
}

void install_compare(QWidget* main) {
    std::vector<QWidget*> plots;
    for (const char* name : {"axes1", "axes2"}) {
        // A plot that is not found is passed over, and the menu entries are still installed.
        if (auto* plot = main->findChild<QWidget*>(name)) {
            plots.push_back(plot);
        }
    }
    add_reference_plots(main, main, plots);
    platform::add_menu_action(main, "&Edit", QString("&") + keep_text, QKeySequence("Ctrl+K"),
                              [main] { keep_reference(main); });
    platform::add_menu_action(main, "&View", "&References…", QKeySequence(),
                              [main] { (void)open_references_dialog(main); });
    platform::keep_shortcuts_from_fields(main, {QKeySequence("Ctrl+K")});
}

} // namespace frame
