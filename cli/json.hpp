#pragma once

#include "model/model.hpp"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The pieces tamblor-sim's JSON document is made of. Numbers are written so that they read
// back to the same double; non-finite values become null.
void write_number(std::ostream& out, double value);
void write_string(std::ostream& out, std::string_view text);
// ["a", "b", …]
void write_strings(std::ostream& out, const std::vector<std::string>& texts);
// [x, y, …]
void write_numbers(std::ostream& out, const model::Vector& values);
void write_numbers(std::ostream& out, const std::vector<double>& values);
// [[row 1], [row 2], …]: one row per frequency
void write_rows(std::ostream& out, const model::RealMatrix& m);
// {"re": rows, "im": rows}
void write_complex(std::ostream& out, const model::ComplexMatrix& m);

} // namespace cli
