#pragma once

#include "model/model.hpp"
#include "sim/parameters.hpp"
#include "sim/radiation_settings.hpp"
#include "sim/room.hpp"

#include <Eigen/Core>
#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace frame {

class ChildRun;

// What the Room window shows: the response at the seat, the reflections and the placement map.
struct RoomView {
    model::Vector f;        // Hz
    Eigen::ArrayXcd direct; // pressure at the seat in units of 20 µPa, as q
    Eigen::ArrayXcd total;  // with the room
    std::vector<sim::Reflection> reflections;
    model::Vector distances;     // m from the front wall, the placement map's columns
    model::RealMatrix placement; // dB re 20 µPa, frequencies × distances
    double chosen = 0;           // the panel's distance now (m)
};

// Tools → Room… (Ctrl+L): the main window's design in a listening room, with the room's settings
// (kept in the main window's settings store, saved with the design) as fields. Follows every
// press while open; all of it runs in a `program` (tamblor-sim) child on every core, with
// progress and Cancel, and closing the window kills the child.
class RoomWindow : public QWidget {
public:
    RoomWindow(QWidget* main, QString program);
    ~RoomWindow() override;

    // Shows the window with the main window's settings and computes.
    void open_view();
    // Reads the design and the settings afresh and computes what the window shows.
    void recompute();

    [[nodiscard]] bool computing() const;
    [[nodiscard]] const std::optional<RoomView>& shown() const { return shown_; }
    [[nodiscard]] QWidget* response_plot() const { return response_; }
    [[nodiscard]] QWidget* reflectogram() const { return reflectogram_; }
    [[nodiscard]] QWidget* placement_map() const { return placement_; }
    [[nodiscard]] QTableWidget* reflections_table() const { return table_; }
    [[nodiscard]] QLineEdit* setting_edit(sim::RoomSetting s) const {
        return edits_[static_cast<std::size_t>(s)];
    }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void connect_controls();
    bool show_settings();
    void store_setting(sim::RoomSetting setting, const QString& text);
    void show_result(RoomView view);
    void draw();
    void clear_plots();
    void say(const QString& text, bool error);

    QWidget* main_;
    std::array<QLineEdit*, sim::room_setting_count> edits_{};
    QLabel* message_ = nullptr;
    QWidget* response_ = nullptr;
    QWidget* reflectogram_ = nullptr;
    QWidget* placement_ = nullptr;
    QTableWidget* table_ = nullptr;
    std::optional<RoomView> shown_;
    std::unique_ptr<ChildRun> run_;
    double job_chosen_ = 0; // the panel's distance of the computation running
    std::array<std::string, sim::radiation_setting_count> computed_radiation_; // as last read
    bool showing_ = false; // the fields are being set to the main window's settings
};

// Makes the main window's Room window (hidden) with its menu entry Tools → Room…. `program`
// defaults to the tamblor-sim beside the running program.
RoomWindow* install_room_window(QWidget* window, const QString& program = {});

// The placement map's distances (m): 40 evenly from 0.2 m (or where the panel, turned by its
// toe-in, first fits) to half the room's length (or where it last fits).
[[nodiscard]] model::Vector placement_distances(const sim::RoomPlacement& room,
                                                const sim::Design& design);

// The room document tamblor-sim --room --json writes, as the window shows it. Throws
// model::Error when it is not one.
[[nodiscard]] RoomView room_view_from_json(const QByteArray& json);

} // namespace frame
