/*
 * Turns a command line into a checked set of options held as text. The table of known options is a
 * fixed list followed by entries built from the simulation's own setting tables, so a setting
 * added there becomes an option here without an edit. Parsing looks each argument up in that
 * table, stores what was given, and tests the dependencies between options only after the last
 * argument has been read. Values are not interpreted here beyond being present or absent; their
 * readers convert them. A command line that does not fit leaves as a thrown UsageError.
 */
#include "cli/options.hpp"

#include "platform/text.hpp"
#include "sim/diaphragm_settings.hpp"
#include "sim/drive.hpp"
#include "sim/parameters.hpp"
#include "sim/radiation_settings.hpp"
#include "sim/room.hpp"

#include <algorithm>
#include <array>

namespace cli {

namespace {

// Readable words for the takes_value column of the table below.
constexpr bool value = true;
constexpr bool flag = false;

// The options that are not settings of a table of their own.
constexpr std::array fixed_options{
    OptionInfo{"help", flag, Group::general},
    OptionInfo{"version", flag, Group::general},
    OptionInfo{"json", flag, Group::general},
    OptionInfo{"threads", value, Group::general},
    OptionInfo{"segmentation", value, Group::press},
    OptionInfo{"design", value, Group::files},
    OptionInfo{"frd", value, Group::files},
    OptionInfo{"name", value, Group::files, "frd"},
    OptionInfo{"csv", value, Group::files},
    OptionInfo{"directivity", flag, Group::directivity},
    OptionInfo{"directivity-progress", flag, Group::directivity, "directivity set"},
    OptionInfo{"directivity-file", value, Group::directivity, "directivity"},
    OptionInfo{"set", flag, Group::directivity, "frd"},
    OptionInfo{"step", value, Group::directivity, "directivity set"},
    OptionInfo{"grid", value, Group::directivity, "directivity set frd cta2034 room diaphragm"},
    OptionInfo{"drive", flag, Group::drive},
    OptionInfo{"zma", value, Group::drive, "drive"},
    OptionInfo{"drive-film-file", value, Group::drive, "drive"},
    OptionInfo{"optimise", flag, Group::optimise},
    OptionInfo{"target-beamwidth", value, Group::optimise, "optimise"},
    OptionInfo{"target-curve", value, Group::optimise, "optimise"},
    OptionInfo{"target-di", value, Group::optimise, "optimise"},
    OptionInfo{"band", value, Group::optimise, "optimise fit"},
    OptionInfo{"weights", value, Group::optimise, "optimise"},
    OptionInfo{"flatness", value, Group::optimise, "optimise"},
    OptionInfo{"min-load", value, Group::optimise, "optimise"},
    OptionInfo{"series", value, Group::optimise, "optimise"},
    OptionInfo{"wires", flag, Group::optimise, "optimise"},
    OptionInfo{"monotonic", flag, Group::optimise, "optimise"},
    OptionInfo{"seed", value, Group::optimise, "optimise"},
    OptionInfo{"max-seconds", value, Group::optimise, "optimise"},
    OptionInfo{"max-evaluations", value, Group::optimise, "optimise fit"},
    OptionInfo{"progress", flag, Group::optimise, "optimise fit placement diaphragm drive"},
    OptionInfo{"cta2034", flag, Group::cta2034},
    OptionInfo{"set-naming", value, Group::cta2034, "set"},
    OptionInfo{"placement", value, Group::room, "room"},
    OptionInfo{"measured", value, Group::measured, "", true},
    OptionInfo{"fit", value, Group::measured, "", true},
    OptionInfo{"fit-parameters", value, Group::measured, "fit"},
    OptionInfo{"diaphragm", flag, Group::diaphragm},
};

// Being [[noreturn]], it ends the caller's path: parse_arguments can dereference `option` straight
// after the unknown-option test.
[[noreturn]] void usage_error(const std::string& problem) {
    throw UsageError{problem};
}

// An empty text gives no words, which is how parse_arguments recognises an option without needs.
// The views point into `text`, so its characters must outlive the result.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t blank = text.find(' ');
        out.push_back(text.substr(0, blank));
        // "directivity set" has its blank at 11: the first word is the 11 characters before it and
        // "set" remains. With no blank left, substr(0, npos) has taken the rest and the loop ends.
        text = blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
    }
    return out;
}

// "--a", "--a or --b", "--a, --b or --c"
std::string alternatives(const std::vector<std::string_view>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The test for the first name comes before the one for the last, so a single name gets no
        // " or " in front of it.
        out += (i == 0                  ? ""
                : i + 1 == names.size() ? " or "
                                        : ", ") +
               std::string("--") + std::string(names[i]);
    }
    return out;
}

} // namespace

// The order of the blocks matters: Arguments::given() lists options in it, and parse_arguments
// takes the first entry whose name matches. The names are views, so the tables they come from must
// outlive the result.
std::vector<OptionInfo> option_table() {
    std::vector<OptionInfo> table(fixed_options.begin(), fixed_options.end());
    for (const sim::FieldInfo& field : sim::field_infos()) {
        table.push_back({field.option, value, Group::press});
    }
    for (const sim::RadiationSettingInfo& setting : sim::radiation_setting_infos()) {
        table.push_back({setting.key, value, Group::radiation});
    }
    for (const sim::DriveSettingInfo& setting : sim::drive_setting_infos()) {
        table.push_back({setting.option, value, Group::drive_setting, "drive optimise fit"});
    }
    for (const sim::DiaphragmSettingInfo& setting : sim::diaphragm_setting_infos()) {
        // The membrane may come from --film or the design file too (checked in the run).
        table.push_back({setting.option, value, Group::diaphragm, "diaphragm film design"});
    }
    for (const sim::RoomSettingInfo& setting : sim::room_setting_infos()) {
        // The room itself turns the room on; every other setting needs it.
        table.push_back({setting.key, value, Group::room, setting.key == "room" ? "" : "room"});
    }
    return table;
}

bool Arguments::has(std::string_view name) const {
    // Looking in given_ alone is enough, because set() records there the options that take many
    // values too.
    return given_.find(name) != given_.end();
}

// A flag that was given yields an empty string, not nullopt, so the two can be told apart. For an
// option with many values this is the last one; values() has them all.
std::optional<std::string> Arguments::value(std::string_view name) const {
    const auto it = given_.find(name);
    if (it == given_.end()) {
        return std::nullopt;
    }
    return it->second.second;
}

std::vector<std::pair<std::string, std::string>> Arguments::given(Group group) const {
    std::vector<std::pair<std::string, std::string>> out;
    // Walks the table instead of given_, whose map order is alphabetical.
    for (const OptionInfo& option : option_table()) {
        if (const auto it = given_.find(option.name); option.group == group && it != given_.end()) {
            out.emplace_back(option.name, it->second.second);
        }
    }
    return out;
}

std::vector<std::string> Arguments::values(std::string_view name) const {
    const auto it = many_.find(name);
    return it == many_.end() ? std::vector<std::string>{} : it->second;
}

void Arguments::set(const OptionInfo& option, std::string text) {
    // The copy into many_ must come before the move below, which leaves `text` unspecified. The
    // later insert_or_assign makes a repeated option keep its last value: "--step 5 --step 10"
    // leaves "10".
    if (option.many) {
        many_[std::string(option.name)].push_back(text);
    }
    given_.insert_or_assign(std::string(option.name), std::pair{option.group, std::move(text)});
}

Arguments parse_arguments(std::span<const char* const> args) {
    const std::vector<OptionInfo> table = option_table();
    Arguments arguments;
    // The pointers refer to elements of `table`, which is const and lives until the function
    // returns, so they stay valid.
    std::vector<const OptionInfo*> order; // for the `needs` checks, in the order given
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "-h") {
            arg = "--help";
        }
        // There are no positional arguments: a word that no option before it consumed is an error,
        // and so is a bare "--".
        if (!arg.starts_with("--") || arg == "--") {
            usage_error("unexpected argument " + platform::quoted_text(arg));
        }
        std::string_view name = arg.substr(2);
        std::optional<std::string_view> text;
        // Only the first "=" splits, so "--name=a=b" gives the value "a=b". "--name=" gives an
        // empty value that still counts as given, and "--json=" is refused because a flag may not
        // have even that.
        if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
            text = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const auto option = std::find_if(table.begin(), table.end(),
                                         [&](const OptionInfo& o) { return o.name == name; });
        if (option == table.end()) {
            usage_error("unknown option " + platform::quoted_text("--" + std::string(name)));
        }
        const std::string shown_name = "--" + std::string(name);
        if (!option->takes_value && text) {
            usage_error(shown_name + " takes no value");
        }
        // With "=" the option skips this block and takes the one value below. Otherwise
        // "--measured a b --json" stores "a" and "b" and stops with i on "b", so the outer loop
        // goes on at "--json".
        if (option->many && !text) {
            if (i + 1 == args.size() || std::string_view(args[i + 1]).starts_with("--")) {
                usage_error(shown_name + " needs a value");
            }
            while (i + 1 < args.size() && !std::string_view(args[i + 1]).starts_with("--")) {
                arguments.set(*option, args[++i]);
            }
            order.push_back(&*option);
            // Falling through would store an extra empty value.
            continue;
        }
        if (option->takes_value && !text) {
            if (i + 1 == args.size()) {
                usage_error(shown_name + " needs a value");
            }
            // Taken whatever it begins with, which is what lets a negative number follow its
            // option.
            text = args[++i];
        }
        arguments.set(*option, std::string(text.value_or("")));
        order.push_back(&*option);
    }
    // Checked after the loop so that the order on the command line is free: "--zma FILE --drive"
    // is accepted. One of the needed options is enough, and the first unmet need in the order
    // given is the one reported.
    for (const OptionInfo* option : order) {
        const std::vector<std::string_view> needs = words(option->needs);
        if (!needs.empty() && std::none_of(needs.begin(), needs.end(),
                                           [&](std::string_view n) { return arguments.has(n); })) {
            usage_error("--" + std::string(option->name) + " needs " + alternatives(needs));
        }
    }
    return arguments;
}

} // namespace cli
