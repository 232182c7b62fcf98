#pragma once

#include <QObject>
#include <string>
#include <vector>

namespace frame {

// The drive, radiation and room settings as typed live with the main window, in one store of each
// kind, so they outlive the windows that edit them and are saved and opened with the design.
// A store holds its texts and says when they change; windows that show them connect to
// `changed`.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    SettingsStore(QObject* window, const char* name, std::vector<std::string> texts);
    [[nodiscard]] const std::vector<std::string>& texts() const { return texts_; }
    // Sets the texts; signals only when one differs, so a listener writing back does not loop.
    void set_texts(const std::vector<std::string>& texts);

signals:
    void changed();

private:
    std::vector<std::string> texts_;
};

} // namespace frame
