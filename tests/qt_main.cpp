// GoogleTest main for the window tests: one offscreen QApplication with the program's main
// function registered, as the graphics main would do.
#include "frame/tamblor.hpp"
#include "platform/gui.hpp"

#include <QApplication>
#include <QDir>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        const QString runtime_dir = QDir::tempPath() + "/tamblor-test-runtime";
        QDir().mkpath(runtime_dir);
        QFile::setPermissions(runtime_dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setenv("XDG_RUNTIME_DIR", runtime_dir.toLocal8Bit().constData(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    platform::register_function(frame::tamblor_handle());
    return RUN_ALL_TESTS();
}
