#pragma once

#include "model/model.hpp"
#include "platform/polar_plot.hpp"

#include <QObject>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QWidget;

namespace frame {

// How the model's map shows its levels: the Directivity window's Map menu, in its order.
enum class MapLevels { re_on_axis, re_maximum, absolute };

// What the model's polar map shows, for the measured map beside it to match.
struct ShownMap {
    model::Vector f;
    model::Vector angles;
    model::RealMatrix values; // as the model's map shows them
    bool vertical = false;
    MapLevels levels = MapLevels::re_on_axis;
    platform::MapView view; // the model map's colours, scale and angles
};

// The Directivity window's measured map: an imported off-axis set (File → Import measurement…)
// on the model map's frequencies and angles, levelled as its reference on the listener plot is,
// shown beside the model's map on its colour scale, or as the difference measured − model on a
// scale centred on 0 dB. Where the set has no data the map is hatched and the note says where
// it has data; a set with too few files in the plane shown draws nothing and says why.
class MeasuredMapView : public QObject {
public:
    // `model_map`: the model's map, retitled "Model, …" while the measured one is beside it.
    MeasuredMapView(QWidget* window, QWidget* main, QWidget* model_map);

    // The choices (which set, measured or difference), for the window's row of controls.
    [[nodiscard]] QWidget* controls() const { return controls_; }
    // The map, hidden while no set is chosen.
    [[nodiscard]] QWidget* map() const { return map_; }
    // What the map covers or why it shows nothing, for the window's status row.
    [[nodiscard]] QLabel* note() const { return note_; }
    // The model's map was drawn anew: the measured map follows.
    void show(ShownMap shown);

private:
    void refill();
    void draw();
    void say(const QString& text, bool error);
    void show_map(bool visible);

    QWidget* main_;
    QWidget* model_map_;
    QWidget* controls_ = nullptr;
    QComboBox* set_ = nullptr;
    QComboBox* mode_ = nullptr;
    QWidget* map_ = nullptr;
    QLabel* note_ = nullptr;
    std::optional<ShownMap> shown_;
};

// The measured levels as the model's map shows its own: re the measured 0° (or 0° elevation),
// re each frequency's loudest measured angle, or as they are. NaN stays NaN.
[[nodiscard]] model::RealMatrix measured_as_shown(const model::RealMatrix& level,
                                                  const model::Vector& angles, MapLevels levels);

} // namespace frame
