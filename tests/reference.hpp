/*
 * Declares the reference data and its two readers; each call reads its data file again and returns
 * the entries by value, in the order of the file.
 */
#pragma once

#include "model/model.hpp"

#include <string>
#include <vector>

namespace tests {

// One panel of the committed high-precision reference (tests/data/panels.txt).
struct ReferencePanel {
    std::string name;
    int network = 1;
    double d = 0, h = 0, dx = 0, Ntrafo = 0, Vstatic = 0, r = 0;
    model::Vector Nx, R, phi;
    model::ComplexMatrix p, q;
};

struct ReferenceHankel {
    double x;
    std::complex<double> h;
};

[[nodiscard]] std::vector<ReferencePanel> read_reference_panels();
[[nodiscard]] std::vector<ReferenceHankel> read_reference_hankel();

} // namespace tests
