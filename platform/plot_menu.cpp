// The plot's context menu: zoom, the savers, the legend, and what features add to it.
#include "platform/dialogs.hpp"
#include "platform/files.hpp"
#include "platform/gui.hpp"
#include "platform/plot_detail.hpp"

#include <QInputDialog>
#include <QMenu>
#include <algorithm>

namespace platform {

namespace {

using detail::report;

// Both dialogs run outside report, so cancelling either one returns without touching the status
// line; only the save itself can produce a message.
void save_image_from_menu(QCustomPlot* plot) {
    const QString path =
        ask_save_path(plot, "Save image", "plot.png", "PNG image (*.png);;PDF document (*.pdf)");
    if (path.isEmpty()) {
        return;
    }
    double scale = 1;
    // The ending decides, whatever its case: "plot.PDF" skips the resolution question and keeps
    // scale 1, while a path with no ending is asked about like an image.
    if (!path.endsWith(".pdf", Qt::CaseInsensitive)) {
        bool ok = false;
        const QString choice = QInputDialog::getItem(
            plot, "Save image", "Resolution", {"Screen (1×)", "2×", "3×", "4×"}, 0, false, &ok);
        if (!ok) {
            return;
        }
        scale = choice.startsWith("Screen") ? 1 : choice.left(1).toDouble();
    }
    report(plot, "Save image", [&] {
        save_plot_image(plot, path.toStdString(), scale);
        return "Saved image to " + path;
    });
}

void save_csv_from_menu(QCustomPlot* plot) {
    report(plot, "Save data as CSV", [&] {
        // Nothing to save is said before a file is asked for.
        const std::string text = plot_csv_text(plot);
        const QString path =
            ask_save_path(plot, "Save data as CSV", "plot.csv", "CSV file (*.csv)");
        // An empty result tells report to show nothing, so a cancelled save leaves the last status
        // message standing.
        if (path.isEmpty()) {
            return QString();
        }
        write_file(path.toStdString(), text);
        return "Saved CSV to " + path;
    });
}

} // namespace

namespace detail {

// Runs an action and puts its outcome on the status line of the plot's window. An exception
// becomes an error message led by the action's name; one not derived from std::exception passes
// through to the caller.
void report(QWidget* plot, const QString& action, const std::function<QString()>& run) {
    try {
        const QString done = run();
        if (!done.isEmpty()) {
            show_status(plot->window(), done, false);
        }
    } catch (const std::exception& e) {
        show_status(plot->window(), action + ": " + QString::fromStdString(e.what()), true);
    }
}

void open_context_menu(QCustomPlot* plot, const QPoint& at) {
    QMenu menu(plot);
    menu.addAction("Reset zoom", plot, [plot] { reset_zoom(plot); });
    menu.addAction("Save image…", plot, [plot] { save_image_from_menu(plot); });
    menu.addAction("Save data as CSV…", plot, [plot] { save_csv_from_menu(plot); });
    menu.addAction("Copy image", plot, [plot] {
        report(plot, "Copy image", [plot] {
            copy_plot_image(plot);
            return QString("Copied the plot to the clipboard");
        });
    });
    // A plot without this state still gets the four entries above, but no legend entries or added
    // actions.
    if (PlotAxes* axes = state_of(plot)) {
        add_legend_actions(*axes, menu);
        if (!axes->actions.empty()) {
            menu.addSeparator();
        }
        for (const ContextAction& a : axes->actions) {
            // The action may replace the plot's list of actions: it runs a copy.
            menu.addAction(a.text, plot, [plot, text = a.text, run = a.run] {
                // Capturing run by reference is enough here, because report calls it before
                // returning.
                report(plot, text, [&run] {
                    run();
                    return QString();
                });
            });
        }
    }
    menu.exec(plot->mapToGlobal(at));
}

} // namespace detail

// The label is the key: adding "Compare" twice keeps one entry in its first position, and the
// second callback replaces the first.
void add_context_action(QWidget* plot_axes, const std::string& text, std::function<void()> run) {
    detail::PlotAxes& plot = detail::axes_of(plot_axes);
    const QString label = QString::fromStdString(text);
    const auto same = std::find_if(plot.actions.begin(), plot.actions.end(),
                                   [&](const detail::ContextAction& a) { return a.text == label; });
    if (same != plot.actions.end()) {
        same->run = std::move(run);
    } else {
        plot.actions.push_back({label, std::move(run)});
    }
}

} // namespace platform
