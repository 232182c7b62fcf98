/*
 * Runs modal file dialogs and returns the chosen path, empty on cancel. Saving builds its own
 * dialog object because the default suffix has to change with the filter; opening needs no suffix
 * and uses the static call.
 */
#include "platform/dialogs.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

namespace platform {

namespace {

QString with_all_files(const QString& filters) {
    return filters.isEmpty() ? QString("All files (*)") : filters + ";;All files (*)";
}

// "png" from "PNG image (*.png)"; empty for "All files (*)".
QString suffix_of(const QString& filter) {
    // Only the first pattern counts: "(*.jpg *.jpeg)" gives "jpg".
    static const QRegularExpression pattern(R"(\(\*\.([A-Za-z0-9]+))");
    const QRegularExpressionMatch match = pattern.match(filter);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

QString ask_save_path(QWidget* parent, const QString& caption, const QString& default_name,
                      const QString& filters) {
    QFileDialog dialog(parent, caption, QString(), with_all_files(filters));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(default_name);
    // The first filter is the one preselected, and filterSelected comes only once the user picks
    // another, so the starting suffix is set here.
    dialog.setDefaultSuffix(suffix_of(filters.section(";;", 0, 0)));
    // The suffix follows the filter the user picks.
    QObject::connect(
        &dialog, &QFileDialog::filterSelected, &dialog,
        [&dialog](const QString& filter) { dialog.setDefaultSuffix(suffix_of(filter)); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

QString ask_open_path(QWidget* parent, const QString& caption, const QString& filters) {
    return QFileDialog::getOpenFileName(parent, caption, QString(), with_all_files(filters));
}

} // namespace platform
