#pragma once

#include <optional>
#include <string_view>

namespace cli {

// An option as typed: "--name=value" gives both, "--name" the name alone (a value it takes is
// then the next argument, whatever that starts with).
struct OptionArg {
    std::string_view name; // without "--"
    std::optional<std::string_view> value;
};

// None for an argument that does not start with "--".
[[nodiscard]] inline std::optional<OptionArg> split_option(std::string_view arg) {
    if (!arg.starts_with("--")) {
        return std::nullopt;
    }
    OptionArg option{arg.substr(2), std::nullopt};
    if (const auto eq = option.name.find('='); eq != std::string_view::npos) {
        option.value = option.name.substr(eq + 1);
        option.name = option.name.substr(0, eq);
    }
    return option;
}

} // namespace cli
