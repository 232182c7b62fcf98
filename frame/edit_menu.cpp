/*
 * Gives a main window its undo actions, Copy plot, and Enter as a way to simulate. Widgets are
 * found by object name or class, so a missing plot or button just leaves that part without effect.
 */
#include "frame/edit_menu.hpp"

#include "frame/undo.hpp"
#include "platform/gui.hpp"
#include "platform/plot.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace frame {

namespace {

// The plot Copy plot copies: the one with the keyboard focus, else the listener plot.
QWidget* plot_to_copy(QWidget* main) {
    QWidget* focused = QApplication::focusWidget();
    // The window test skips a focused plot that belongs to another window, such as a tool window.
    if (focused != nullptr && focused->window() == main && focused->inherits("QCustomPlot")) {
        return focused;
    }
    return main->findChild<QWidget*>("axes2");
}

} // namespace

void install_edit_menu(QWidget* main) {
    install_undo(main);
    platform::add_menu_action(main, "&Edit", "&Copy plot", QKeySequence::Copy, [main] {
        QWidget* plot = plot_to_copy(main);
        if (plot == nullptr) {
            return;
        }
        platform::copy_plot_image(plot);
        platform::show_status(main, "Copied the plot as an image to the clipboard", false);
    });
    if (auto* button = main->findChild<QPushButton*>("simulation_button")) {
        // The search runs once, so fields made after this call get no Enter connection.
        for (QLineEdit* edit : main->findChildren<QLineEdit*>()) {
            QObject::connect(edit, &QLineEdit::returnPressed, button, &QPushButton::click);
        }
    }
}

} // namespace frame
