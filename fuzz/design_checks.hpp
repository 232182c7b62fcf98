#pragma once

// What the design harnesses check of the road from field texts to a simulated design.

#include "finding.hpp"
#include "model/error.hpp"
#include "sim/parameters.hpp"
#include "sim/simulation.hpp"

#include <string>
#include <string_view>

namespace fuzz {

inline bool starts_with_label(std::string_view message) {
    for (const sim::FieldInfo& info : sim::field_infos()) {
        if (message.starts_with(info.label)) {
            return true;
        }
    }
    return message.starts_with(sim::segmentation_label);
}

// A refusal is a message for one status line.
inline void check_one_line(const model::Error& error) {
    const std::string_view message = error.what();
    if (message.empty() || message.find('\n') != std::string_view::npos) {
        finding("refusal is not exactly one line", message);
    }
}

// A refusal of the checks names the field (or the menu) that broke a rule.
inline void check_field_refusal(const model::Error& error) {
    check_one_line(error);
    if (!starts_with_label(error.what())) {
        finding("refusal names no field", error.what());
    }
}

inline bool all_finite(const model::ComplexMatrix& m) {
    return m.real().isFinite().all() && m.imag().isFinite().all();
}

// Keeps each run to a fraction of a second under the sanitizers: designs whose radiation sum
// has more than this many terms (wires × angles × 101) are checked but not simulated.
inline constexpr double max_simulated_terms = 2e6;

// The checked texts: a refusal names its field; an accepted design either simulates to finite
// p and q of the expected shape or is refused (in one line) by simulate.
inline void check_design_path(const sim::FieldTexts& texts) {
    sim::Design design{};
    try {
        design = sim::design_from_texts(texts);
    } catch (const model::Error& error) {
        check_field_refusal(error);
        return;
    }
    const double wires = model::wire_count(design.Nx);
    const auto angles = static_cast<double>(design.phi.size());
    if (wires * angles * 101 > max_simulated_terms) {
        return;
    }
    sim::SimulationResult result;
    try {
        result = sim::simulate(design);
    } catch (const model::Error& error) {
        check_one_line(error);
        return;
    }
    if (result.p.rows() != 101 || static_cast<double>(result.p.cols()) != wires ||
        result.q.rows() != 101 || result.q.cols() != design.phi.size()) {
        finding("p or q has the wrong shape", std::to_string(result.p.cols()) + " strips, " +
                                                  std::to_string(result.q.cols()) + " angles");
    }
    if (!all_finite(result.p)) {
        finding("accepted design gives non-finite p", "");
    }
    if (!all_finite(result.q)) {
        finding("accepted design gives non-finite q", "");
    }
}

} // namespace fuzz
