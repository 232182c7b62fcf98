#pragma once
// Moved to frame/ with the rest of the window code; kept for code that still includes it here.
#include "frame/press.hpp"
namespace sim {
using frame::read_field_texts;
using frame::simulation_button_Callback;
} // namespace sim
