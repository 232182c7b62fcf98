/*
 * Routes calls by name to a table of functions, both for the window's start-up and callbacks and
 * for the model's entries. The main function packs a state record with handles to the opening and
 * output entries, adds a callback handle when the first argument is text, and gives the record to
 * platform::gui_mainfcn. A handle's call goes through call_checked, which checks the counts and
 * pairs the positional values with the entry's argument names before the body runs. The table is
 * built once and stays constant, so handles can keep pointers into it.
 */
#include "frame/tamblor.hpp"

#include "frame/press.hpp"
#include "model/model.hpp"
#include "platform/gui.hpp"

namespace frame {

namespace {

using platform::Arg;
using platform::Value;
using platform::Values;

// The record with the added field is a local value, so guidata has to store it for later calls to
// find "output", which tamblor_OutputFcn returns and the design file functions use to reach the
// window.
void tamblor_OpeningFcn(const std::vector<Arg>& fixed) {
    const Value& hObject = fixed[0].get();
    const Value handles = fixed[2].get().with_field("output", hObject);
    platform::guidata(hObject, handles);
}

Value tamblor_OutputFcn(const std::vector<Arg>& fixed) {
    return fixed[2].get().field("output");
}

// The model's entries, for calls by name: arguments converted with errors naming them.
model::Vector vector_arg(const Arg& arg) {
    const Value::Real& a = arg.get().real(arg.name());
    // The map only views the argument's storage; returning it as model::Vector makes a copy. Shape
    // is dropped here: a 1 by 3 and a 3 by 1 argument both give 3 elements.
    return Eigen::Map<const model::Vector>(a.data(), a.size());
}

model::Vector row_arg(const Arg& arg) {
    // Checked before vector_arg, which would flatten a column without complaint. A 1 by n row, a
    // scalar and a value with no rows pass; 3 by 1 is refused.
    if (arg.get().real(arg.name()).rows() > 1) {
        throw model::Error("tamblor:" + arg.name(), arg.name() + " must be a row");
    }
    return vector_arg(arg);
}

Values network_results(const model::ComplexMatrix& p, const model::Vector& Nx, int nargout) {
    Values results{Value(Value::Complex(p))};
    // The stripped index is worked out only when a second result is asked for, and is turned back
    // into a row; nargout 0 or 1 gives the matrix alone.
    if (nargout > 1) {
        results.emplace_back(Value::Real(model::strip_index(Nx).transpose()));
    }
    return results;
}

using Network = model::ComplexMatrix (*)(model::Vector, double, double, double, model::Vector,
                                         model::Vector, double, double);

LocalFunction network_entry(std::string name, Network network) {
    return {std::move(name),
            {"w", "d", "h", "dx", "Nx", "R", "Ntrafo", "Vstatic"},
            false,
            2,
            [network](const std::vector<Arg>& a, const Values&, int nargout) {
                // Read in argument order, so the first bad argument is the one reported.
                model::Vector w = vector_arg(a[0]);
                // Separate statements keep that order; written inside the network call, the reads
                // would have no fixed order in C++.
                const double d = a[1].get().scalar("d");
                const double h = a[2].get().scalar("h");
                const double dx = a[3].get().scalar("dx");
                const model::Vector Nx = row_arg(a[4]);
                model::Vector R = vector_arg(a[5]);
                const double Ntrafo = a[6].get().scalar("Ntrafo");
                const double Vstatic = a[7].get().scalar("Vstatic");
                // Nx is passed without a move because network_results reads it as well; w and R
                // are used here for the last time.
                return network_results(
                    network(std::move(w), d, h, dx, Nx, std::move(R), Ntrafo, Vstatic), Nx,
                    nargout);
            }};
}

// Does nothing, but gives the name an entry, so that its handle does not fail as undefined. With 0
// declared results, a call that asks for an output is refused.
LocalFunction empty_callback(std::string name) {
    return {std::move(name),
            {"hObject", "eventdata", "handles"},
            false,
            0,
            [](const std::vector<Arg>&, const Values&, int) { return Values{}; }};
}

std::vector<LocalFunction> make_table() {
    const std::vector<std::string> window_args{"hObject", "eventdata", "handles"};
    std::vector<LocalFunction> table;
    // Further arguments are allowed, so extra start-up arguments pass the count check; the body
    // does not use them.
    table.push_back({"tamblor_OpeningFcn", window_args, true, 0,
                     [](const std::vector<Arg>& a, const Values&, int) {
                         tamblor_OpeningFcn(a);
                         return Values{};
                     }});
    // With any_results the count check lets every nargout through, although the body gives one
    // value.
    table.push_back({"tamblor_OutputFcn", window_args, false, any_results,
                     [](const std::vector<Arg>& a, const Values&, int) {
                         return Values{tamblor_OutputFcn(a)};
                     }});
    // Each tag gives one entry, such as "height_edit_Callback"; a control whose callback is called
    // by name needs one here.
    for (const char* tag :
         {"height_edit", "spacing_edit", "wire_edit", "segment_edit", "resistor_edit", "trafo_edit",
          "static_edit", "distance_edit", "segmentation_menu", "angle_edit"}) {
        table.push_back(empty_callback(std::string(tag) + "_Callback"));
    }
    table.push_back({"simulation_button_Callback", window_args, false, 0,
                     [](const std::vector<Arg>& a, const Values&, int) {
                         frame::simulation_button_Callback(a[0], a[1], a[2]);
                         return Values{};
                     }});
    table.push_back(network_entry("eslfilt", model::eslfilt));
    table.push_back(network_entry("eslfiltpar", model::eslfiltpar));
    table.push_back({"eslout",
                     {"w", "p", "dx", "phi", "r"},
                     false,
                     1,
                     [](const std::vector<Arg>& a, const Values&, int) {
                         const model::Vector w = vector_arg(a[0]);
                         const Value::Complex p = a[1].get().complex("p");
                         const double dx = a[2].get().scalar("dx");
                         const model::Vector phi = vector_arg(a[3]);
                         const double r = a[4].get().scalar("r");
                         return Values{Value(Value::Complex(model::eslout(w, p, dx, phi, r)))};
                     }});
    table.push_back({"omega", {}, false, 1, [](const std::vector<Arg>&, const Values&, int) {
                         return Values{Value(Value::Real(model::omega()))};
                     }});
    table.push_back({"db", {"A"}, false, 1, [](const std::vector<Arg>& a, const Values&, int) {
                         return Values{Value(model::db(a[0].get().complex("A")))};
                     }});
    return table;
}

// Too few arguments are not an error here, only too many. For "db", with one input and one result,
// two arguments or nargout 2 throw, while no argument at all reaches the body as an Arg without a
// value.
Values call_checked(const LocalFunction& entry, const Values& args, int nargout) {
    const auto fixed_count = entry.inputs.size();
    if (entry.results != any_results && nargout > entry.results) {
        throw model::Error("tamblor:results", "too many output arguments: " + entry.name +
                                                  " gives " + std::to_string(entry.results) + ", " +
                                                  std::to_string(nargout) + " asked for");
    }
    if (!entry.further_inputs && args.size() > fixed_count) {
        throw model::Error("tamblor:arguments", "too many input arguments: " + entry.name +
                                                    " takes " + std::to_string(fixed_count) + ", " +
                                                    std::to_string(args.size()) + " given");
    }
    std::vector<Arg> fixed;
    for (std::size_t i = 0; i < fixed_count; ++i) {
        fixed.emplace_back(entry.inputs[i],
                           i < args.size() ? std::optional<Value>(args[i]) : std::nullopt);
    }
    // The min keeps the start within args: with 1 argument for 3 inputs it is 1 and further is
    // empty, with 5 arguments it is 3 and further holds the last two.
    const Values further(
        args.begin() + static_cast<std::ptrdiff_t>(std::min(args.size(), fixed_count)), args.end());
    return entry.body(fixed, further, nargout);
}

} // namespace

// The static table is filled on the first call and not changed later, which keeps the entry
// pointers in handles valid.
const std::vector<LocalFunction>& local_functions() {
    static const std::vector<LocalFunction> table = make_table();
    return table;
}

platform::FunctionHandle local_function_handle(const std::string& name) {
    const auto& table = local_functions();
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const LocalFunction& f) { return f.name == name; });
    if (it == table.end()) {
        // Looking up an unknown name does not throw; the call does. The name is captured by copy
        // because the handle may outlive the reference.
        return {name, [name](const Values&, int) -> Values {
                    throw model::Error("tamblor:undefined",
                                       "there is no function \"" + name + "\" in tamblor");
                }};
    }
    const LocalFunction* entry = &*it;
    return {name, [entry](const Values& args, int nargout) {
                return call_checked(*entry, args, nargout);
            }};
}

Values tamblor(const Values& args, int nargout) {
    const double gui_Singleton = 1;
    platform::Record gui_State;
    // Names and values pair up by position, so both lists must keep the same order; index 5, set
    // below, is gui_Callback.
    gui_State.names = {"gui_Name",      "gui_Singleton", "gui_OpeningFcn",
                       "gui_OutputFcn", "gui_LayoutFcn", "gui_Callback"};
    gui_State.values = {Value("tamblor"),
                        Value(gui_Singleton),
                        Value(local_function_handle("tamblor_OpeningFcn")),
                        Value(local_function_handle("tamblor_OutputFcn")),
                        Value(),
                        Value()};
    // A leading text names the entry to call, as in "simulation_button_Callback"; args still goes
    // on whole, with that name in front.
    if (!args.empty() && args[0].is_text()) {
        gui_State.values[5] = Value(local_function_handle(args[0].text()));
    }
    Values results = platform::gui_mainfcn(Value(std::move(gui_State)), args, nargout);
    if (nargout == 0) {
        return {};
    }
    // Checked before the resize, which would otherwise fill missing results with default values.
    // Surplus ones are cut: 3 results with nargout 1 leave the first.
    if (results.size() < static_cast<std::size_t>(nargout)) {
        throw model::Error("tamblor:results", "too many output arguments: the call gives " +
                                                  std::to_string(results.size()) + ", " +
                                                  std::to_string(nargout) + " asked for");
    }
    results.resize(static_cast<std::size_t>(nargout));
    return results;
}

platform::FunctionHandle tamblor_handle() {
    return {"tamblor", tamblor};
}

} // namespace frame
