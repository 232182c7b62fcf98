#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// CSV as RFC 4180 has it: a field holding a comma, a double quote, CR or LF is put in double
// quotes, with its double quotes doubled; every row ends in CRLF.
[[nodiscard]] std::string csv_field(std::string_view text);
[[nodiscard]] std::string csv_row(const std::vector<std::string>& fields);

} // namespace platform
