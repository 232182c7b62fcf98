#pragma once

#include "model/diaphragm.hpp"
#include "sim/diaphragm.hpp"
#include "sim/parameters.hpp"

#include <string>
#include <vector>

namespace sim {

// The lines a designer reads about the film's stability under the design's bias: the pull-in
// bias with the margin, the tension needed, the resonance in vacuum. Short work: shown as typed.
[[nodiscard]] std::vector<std::string> stability_summary(const Design& design,
                                                         const DiaphragmSettings& settings,
                                                         const model::FilmStability& stability);

// The lines about a finished run: the air-loaded resonance and its Q, the largest excursion at
// the input voltage and the voltage that brings it to the limit.
[[nodiscard]] std::vector<std::string> response_summary(const Design& design,
                                                        const DiaphragmResult& result);

} // namespace sim
