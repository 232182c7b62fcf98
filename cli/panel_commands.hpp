#pragma once

#include "cli/options.hpp"
#include "sim/drive.hpp"
#include "sim/parameters.hpp"
#include "sim/radiation_settings.hpp"
#include "sim/room.hpp"

#include <functional>
#include <ostream>
#include <string>

namespace cli {

// What a run of --cta2034, --room, --measured or --fit leaves for the output: the JSON key
// (", \"cta2034\": {…}") and the text lines; both empty when the option was not given.
struct PanelOutput {
    std::function<void(std::ostream&)> json;
    std::function<void(std::ostream&)> text;
};

// --cta2034 [--grid dense|press]: the spin's curves with the 3-D radiation.
[[nodiscard]] PanelOutput run_cta2034(const Arguments& args, const sim::Design& design,
                                      const sim::RadiationSettings& radiation, unsigned threads);

// --room "W L H" and its settings [--placement FROM:STEP:TO [--progress]] [--grid dense|press],
// each setting not given taken from `from_file` (the design file's room, or the default).
[[nodiscard]] PanelOutput run_room(const Arguments& args, const sim::RoomTexts& from_file,
                                   const sim::Design& design,
                                   const sim::RadiationSettings& radiation, unsigned threads);

// --measured FILE…: the files as read.
[[nodiscard]] PanelOutput run_measured(const Arguments& args);

// --fit FILE… --fit-parameters NAME[:LOW:HIGH],… [--band F1:F2] [--max-evaluations N]
// [--progress]: the design fitted to the files, progress lines on `progress`. `film` is the
// membrane film's texts, its settings fitted by name when radiation.film is on.
[[nodiscard]] PanelOutput run_fit(const Arguments& args, const sim::FieldTexts& texts,
                                  const sim::DriveTexts& drive,
                                  const sim::RadiationSettings& radiation,
                                  const sim::DiaphragmTexts& film, std::ostream& progress,
                                  unsigned threads);

// The room's settings as used, for the document's "settings".
void write_room_settings(std::ostream& out, const Arguments& args, const sim::RoomTexts& from_file);

} // namespace cli
