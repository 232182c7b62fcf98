#pragma once

#include "frame/tamblor.hpp"
#include "platform/gui.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

// Failures show a QString as its text, not as its bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tests {

// Answers the modal dialogs that open while it lives, in order, one answer each. A dialog beyond
// the answers, or one its answer left open, is rejected and counted, so a test sees a dialog that
// should not have opened and never hangs on one. Answers run queued, so a dialog an answer opens
// in turn (a warning box) is seen too.
class DialogAnswers {
public:
    using Answer = std::function<void(QDialog*)>;
    explicit DialogAnswers(std::vector<Answer> answers) : answers_(std::move(answers)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(10);
    }
    [[nodiscard]] int opened() const { return opened_; }
    [[nodiscard]] int unanswered() const { return unanswered_; }

private:
    void poll() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || (dialog == current_.data() && answering_)) {
            return;
        }
        const bool left_open = dialog == current_.data();
        if (left_open || static_cast<std::size_t>(opened_) >= answers_.size()) {
            opened_ += left_open ? 0 : 1;
            ++unanswered_;
            dialog->reject();
            return;
        }
        current_ = dialog;
        answering_ = true;
        const Answer& answer = answers_[static_cast<std::size_t>(opened_++)];
        QMetaObject::invokeMethod(
            dialog,
            [this, dialog, &answer] {
                answer(dialog);
                answering_ = false;
            },
            Qt::QueuedConnection);
    }
    std::vector<Answer> answers_;
    QTimer timer_;
    QPointer<QDialog> current_;
    bool answering_ = false;
    int opened_ = 0;
    int unanswered_ = 0;
};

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
    [[nodiscard]] QString status() const { return platform::status_text(window); }
    [[nodiscard]] bool status_is_error() const { return platform::status_is_error(window); }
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
