#pragma once

#include "frame/tamblor.hpp"
#include "platform/gui.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <gtest/gtest.h>

namespace tests {

// Opens a fresh main window through the start-up call, closing any left by another test.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        close_all_windows();
        SetUpWindowOnly();
    }
    // Opens the window (again) without closing others first.
    void SetUpWindowOnly() {
        const platform::Values out = frame::tamblor({}, 1);
        window = qobject_cast<QMainWindow*>(out.at(0).object());
        ASSERT_NE(window, nullptr);
        handles = platform::guidata(platform::Value(window));
    }
    void TearDown() override { close_all_windows(); }

    static void close_all_windows() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            w->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    template <typename T> T* control(const char* tag) const {
        T* found = window->findChild<T*>(tag);
        EXPECT_NE(found, nullptr) << tag;
        return found;
    }
    QLineEdit* edit(const char* tag) const { return control<QLineEdit>(tag); }
    [[nodiscard]] QString status() const { return window->statusBar()->currentMessage(); }
    [[nodiscard]] bool status_is_error() const {
        return window->statusBar()->property("is_error").toBool();
    }
    // A callback call as a control makes it.
    platform::Values callback(const std::string& name, QObject* object, int nargout = 0) const {
        return frame::tamblor({platform::Value(name), platform::Value(object), platform::Value(),
                               platform::guidata(platform::Value(object))},
                              nargout);
    }

    QMainWindow* window = nullptr;
    platform::Value handles;
};

} // namespace tests
