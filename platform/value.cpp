/*
 * Gives checked access to a value that holds one of several kinds of data in a variant. The typed
 * accessors test the kind first and throw a model::Error that names the value, what was expected
 * and what was found; the is_ and has_ queries answer without throwing. Records are held through a
 * shared pointer to const, so changing a field means building a new Value.
 */
#include "platform/value.hpp"

namespace platform {

namespace {

// Being noreturn, it lets each accessor go straight on to std::get after the check.
[[noreturn]] void wrong_kind(const std::string& what, const std::string& expected,
                             const Value& got) {
    throw model::Error("platform:type", what + " must be " + expected + ", not " + got.kind());
}

} // namespace

// Only numeric arrays can be empty in this sense; an empty text, list or record answers false.
bool Value::is_empty() const {
    if (const auto* r = std::get_if<Real>(&data_)) {
        return r->size() == 0;
    }
    if (const auto* c = std::get_if<Complex>(&data_)) {
        return c->size() == 0;
    }
    return false;
}

bool Value::is_live_graphics() const {
    const auto* g = std::get_if<GraphicsHandle>(&data_);
    if (g == nullptr || g->objects.empty()) {
        return false;
    }
    // A QPointer turns null when its object is destroyed, so one deleted object is enough to make
    // the whole handle count as dead.
    for (const QPointer<QObject>& o : g->objects) {
        if (o.isNull()) {
            return false;
        }
    }
    return true;
}

const std::string& Value::text(const std::string& what) const {
    if (!is_text()) {
        wrong_kind(what, "a text", *this);
    }
    return std::get<std::string>(data_);
}

// Accepts a single text as a list of one, so callers can loop without asking which they were
// given.
std::vector<std::string> Value::lines(const std::string& what) const {
    if (is_text()) {
        return {text()};
    }
    if (!is_text_list()) {
        wrong_kind(what, "a text or a list of texts", *this);
    }
    return std::get<std::vector<std::string>>(data_);
}

const Value::Real& Value::real(const std::string& what) const {
    if (!is_real()) {
        wrong_kind(what, "a real array", *this);
    }
    return std::get<Real>(data_);
}

// Returns by value because a real array has to be converted, with zero imaginary parts; the other
// array accessor can hand out a reference.
Value::Complex Value::complex(const std::string& what) const {
    if (is_real()) {
        return std::get<Real>(data_).cast<std::complex<double>>();
    }
    if (!is_complex()) {
        wrong_kind(what, "a numeric array", *this);
    }
    return std::get<Complex>(data_);
}

// Takes a real array of exactly one element. A complex value is refused even when its imaginary
// part is zero.
double Value::scalar(const std::string& what) const {
    if (!is_real() || std::get<Real>(data_).size() != 1) {
        wrong_kind(what, "one real number", *this);
    }
    return std::get<Real>(data_)(0, 0);
}

const GraphicsHandle& Value::graphics(const std::string& what) const {
    if (!is_graphics()) {
        wrong_kind(what, "a graphics object", *this);
    }
    return std::get<GraphicsHandle>(data_);
}

// Two errors are possible: graphics() throws platform:type for another kind of value, while no
// object, several objects or a destroyed one give platform:graphics.
QObject* Value::object(const std::string& what) const {
    const GraphicsHandle& g = graphics(what);
    if (g.objects.size() != 1 || g.objects.front().isNull()) {
        throw model::Error("platform:graphics", what + " must be one existing graphics object");
    }
    return g.objects.front().data();
}

const Record& Value::record(const std::string& what) const {
    if (!is_record()) {
        wrong_kind(what, "a record", *this);
    }
    return *std::get<std::shared_ptr<const Record>>(data_);
}

const FunctionHandle& Value::function(const std::string& what) const {
    if (!is_function()) {
        wrong_kind(what, "a function handle", *this);
    }
    return std::get<FunctionHandle>(data_);
}

// Answers false for a value that is not a record, where field() would throw.
bool Value::has_field(const std::string& name) const {
    if (!is_record()) {
        return false;
    }
    const Record& r = record();
    return std::find(r.names.begin(), r.names.end(), name) != r.names.end();
}

const Value& Value::field(const std::string& name) const {
    const Record& r = record("field access ." + name);
    const auto it = std::find(r.names.begin(), r.names.end(), name);
    if (it == r.names.end()) {
        throw model::Error("platform:field", "reference to non-existent field '" + name + "'");
    }
    // Names and values are parallel lists, so the position of the name is the position of its
    // value.
    return r.values[static_cast<std::size_t>(it - r.names.begin())];
}

// Works on a copy, so this value and others sharing the record keep their fields. Replacing a
// field keeps its place and a new one goes to the end. On a value that is not a record it starts
// from an empty one, and the old content is not carried over.
Value Value::with_field(const std::string& name, Value v) const {
    Record r = is_record() ? record() : Record{};
    const auto it = std::find(r.names.begin(), r.names.end(), name);
    if (it == r.names.end()) {
        // Both lists must grow together, or lookups by position would return the wrong value.
        r.names.push_back(name);
        r.values.push_back(std::move(v));
    } else {
        r.values[static_cast<std::size_t>(it - r.names.begin())] = std::move(v);
    }
    return Value(std::move(r));
}

std::string Value::kind() const {
    if (is_empty()) {
        return "an empty matrix";
    }
    // The numbers follow the order of the variant's alternatives, so reordering those means
    // reordering these cases. Empty arrays have already returned above.
    switch (data_.index()) {
    case 0:
        return "a real array";
    case 1:
        return "a complex array";
    case 2:
        return "a text";
    case 3:
        return "a graphics object";
    case 4:
        return "a record";
    case 5:
        return "a function handle";
    default:
        return "a list of texts";
    }
}

const Value& Arg::get() const {
    // The name is kept beside the value so that this error can say which argument is absent.
    if (!value_) {
        throw model::Error("platform:undefined",
                           "undefined value: '" + name_ + "' was not supplied");
    }
    return *value_;
}

} // namespace platform
