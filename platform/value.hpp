#pragma once

#include "model/error.hpp"

#include <Eigen/Core>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

class Value;
using Values = std::vector<Value>;

// A callable known by name: called with arguments and the number of results asked for.
struct FunctionHandle {
    std::string name;
    std::function<Values(Values args, int nargout)> call;
};

// One or more graphics objects (a window, a control, a plot axes), watched so a deleted
// object reads as no longer live.
struct GraphicsHandle {
    std::vector<QPointer<QObject>> objects;
};

// Named fields in the order they were added.
struct Record {
    std::vector<std::string> names;
    std::vector<Value> values;
};

// What crosses the main function: an array (empty, real or complex, rows × columns), a text,
// graphics objects, a record or a function handle. Copies are independent values.
class Value {
public:
    using Real = Eigen::ArrayXXd;
    using Complex = Eigen::ArrayXXcd;

    Value() : data_(Real(0, 0)) {} // the empty matrix
    Value(Real a) : data_(std::move(a)) {}
    Value(Complex a) : data_(std::move(a)) {}
    Value(double x) : data_(Real(Real::Constant(1, 1, x))) {}
    Value(std::string text) : data_(std::move(text)) {}
    Value(const char* text) : data_(std::string(text)) {}
    Value(std::vector<std::string> lines) : data_(std::move(lines)) {} // a list of texts
    Value(GraphicsHandle g) : data_(std::move(g)) {}
    Value(QObject* object) : data_(GraphicsHandle{{QPointer<QObject>(object)}}) {}
    Value(Record r) : data_(std::make_shared<const Record>(std::move(r))) {}
    Value(FunctionHandle f) : data_(std::move(f)) {}

    [[nodiscard]] bool is_empty() const; // a 0-element array
    [[nodiscard]] bool is_text() const { return std::holds_alternative<std::string>(data_); }
    [[nodiscard]] bool is_text_list() const {
        return std::holds_alternative<std::vector<std::string>>(data_);
    }
    [[nodiscard]] bool is_real() const { return std::holds_alternative<Real>(data_); }
    [[nodiscard]] bool is_complex() const { return std::holds_alternative<Complex>(data_); }
    [[nodiscard]] bool is_graphics() const { return std::holds_alternative<GraphicsHandle>(data_); }
    [[nodiscard]] bool is_record() const {
        return std::holds_alternative<std::shared_ptr<const Record>>(data_);
    }
    [[nodiscard]] bool is_function() const { return std::holds_alternative<FunctionHandle>(data_); }
    // Graphics objects that all still exist.
    [[nodiscard]] bool is_live_graphics() const;

    // Accessors raise model::Error naming `what` when the value is of another kind.
    [[nodiscard]] const std::string& text(const std::string& what = "value") const;
    [[nodiscard]] std::vector<std::string>
    lines(const std::string& what = "value") const; // a text or a list
    [[nodiscard]] const Real& real(const std::string& what = "value") const;
    [[nodiscard]] Complex complex(const std::string& what = "value") const; // real or complex
    [[nodiscard]] double scalar(const std::string& what = "value") const;
    [[nodiscard]] const GraphicsHandle& graphics(const std::string& what = "value") const;
    [[nodiscard]] QObject* object(const std::string& what = "value") const; // the one live object
    [[nodiscard]] const Record& record(const std::string& what = "value") const;
    [[nodiscard]] const FunctionHandle& function(const std::string& what = "value") const;

    // Record fields: reading a missing one fails; setting gives a changed copy.
    [[nodiscard]] bool has_field(const std::string& name) const;
    [[nodiscard]] const Value& field(const std::string& name) const;
    [[nodiscard]] Value with_field(const std::string& name, Value v) const;

    [[nodiscard]] std::string kind() const;

private:
    std::variant<Real, Complex, std::string, GraphicsHandle, std::shared_ptr<const Record>,
                 FunctionHandle, std::vector<std::string>>
        data_;
};

// A registered function's fixed argument: unset when the caller supplied none, and reading it
// then fails with an error naming it.
class Arg {
public:
    Arg(std::string name, std::optional<Value> value)
        : name_(std::move(name)), value_(std::move(value)) {}
    [[nodiscard]] const Value& get() const;
    [[nodiscard]] const std::string& name() const { return name_; }

private:
    std::string name_;
    std::optional<Value> value_;
};

} // namespace platform
