#pragma once

#include "platform/value.hpp"
#include "sim/parameters.hpp"

namespace frame {

// The nine edit texts and the menu's value, read afresh from the window's controls.
[[nodiscard]] sim::FieldTexts read_field_texts(const platform::Value& handles);

// One press of the simulation button: read and check the parameters, run the model, then draw
// both plots and write the report. A failure before the drawing leaves everything as it was.
void simulation_button_Callback(const platform::Arg& hObject, const platform::Arg& eventdata,
                                const platform::Arg& handles);

} // namespace frame
