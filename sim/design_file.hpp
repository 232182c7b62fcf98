#pragma once

#include "sim/parameters.hpp"

#include <string>

namespace sim {

// A saved design: a small JSON file holding the ten field texts as typed and the network,
//   {"format": "tamblor design", "version": 1,
//    "fields": {"height": "1.2", …, "angle": "0 15 30"}, "segmentation": "ladder"}
// with the fields named like tamblor-sim's options. Nothing else is stored.
inline constexpr int design_file_version = 1;
inline constexpr long long max_design_file_bytes = 1 << 20;

[[nodiscard]] std::string design_json(const FieldTexts& texts);
// Throws model::Error naming the file and what is wrong with it.
[[nodiscard]] FieldTexts parse_design_json(const std::string& json, const std::string& file);

void save_design(const std::string& path, const FieldTexts& texts); // atomic
[[nodiscard]] FieldTexts load_design(const std::string& path);

} // namespace sim
