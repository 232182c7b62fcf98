#pragma once

// The panels the benchmarks time, shared with the numpy peer (bench/peer_numpy.py): the default
// design with 96, 300 or 1000 strips, seen from 1, 5 or 181 angles.
#include "sim/parameters.hpp"

#include <array>
#include <string>

namespace bench {

struct StripCase {
    int strips;
    const char* segments; // wires per segment giving that many strips
};
inline constexpr std::array<StripCase, 3> strip_cases{
    {{96, "16 8 8 8 8 8"}, {300, "60 24 24 24 24 24"}, {1000, "200 80 80 80 80 80"}}};

struct AngleCase {
    int angles;
    const char* text;
};
inline constexpr std::array<AngleCase, 3> angle_cases{
    {{1, "0"}, {5, "0 15 30 45 60"}, {181, "-180:2:180"}}};

inline sim::FieldTexts design_texts(int strips, int angles) {
    sim::FieldTexts texts = sim::default_texts();
    for (const StripCase& s : strip_cases) {
        if (s.strips == strips) {
            texts[sim::Field::segment] = s.segments;
        }
    }
    for (const AngleCase& a : angle_cases) {
        if (a.angles == angles) {
            texts[sim::Field::angle] = a.text;
        }
    }
    return texts;
}

} // namespace bench
