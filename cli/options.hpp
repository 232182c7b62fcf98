#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Which part of a run an option feeds.
enum class Group {
    general,       // --help, --json, --threads
    press,         // the field texts and --segmentation
    files,         // --design, --frd, --name, --csv
    directivity,   // --directivity, --set, --step, --grid
    radiation,     // the radiation model's settings
    drive,         // --drive, --zma
    drive_setting, // the drive settings, read by --drive and --optimise
    optimise,      // --optimise and its options
    cta2034,       // --cta2034 and the response sets' naming
    room,          // the room's settings and --placement
    measured,      // --measured, --fit and the fit's options
    diaphragm,     // --diaphragm and the film's settings
};

struct OptionInfo {
    std::string_view name; // without "--"
    bool takes_value = false;
    Group group = Group::general;
    // The options one of which must be given with it, blank-separated ("directivity set").
    std::string_view needs = {};
    // Takes one or more values: the arguments up to the next one beginning with "--" (or one
    // value after "="); given again, it adds more.
    bool many = false;
};

// Every option tamblor-sim knows, in one table: the fixed ones, then the field, radiation and
// drive settings from their own tables (each setting's option is named there once).
[[nodiscard]] std::vector<OptionInfo> option_table();

// A command line that does not fit the table. Every one is worded the same way: what is wrong
// with which option, then "(tamblor-sim --help shows the usage)".
struct UsageError {
    std::string message;
};

// The options as given: a value option's last value (an option's value may begin with "-":
// "--angle -45", or "--angle=-45"), a flag as given or not.
class Arguments {
public:
    [[nodiscard]] bool has(std::string_view name) const;
    [[nodiscard]] std::optional<std::string> value(std::string_view name) const;
    // Every value of an option that takes many, in the order given.
    [[nodiscard]] std::vector<std::string> values(std::string_view name) const;
    // The options of `group` that were given, in the table's order, with their values ("" for
    // a flag).
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> given(Group group) const;

    void set(const OptionInfo& option, std::string value);

private:
    std::map<std::string, std::pair<Group, std::string>, std::less<>> given_;
    std::map<std::string, std::vector<std::string>, std::less<>> many_;
};

// The one parsing loop: each argument looked up in option_table(), then every option's `needs`
// checked. Throws UsageError.
[[nodiscard]] Arguments parse_arguments(std::span<const char* const> args);

} // namespace cli
