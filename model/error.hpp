#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace model {

// The one error type of the program: a message for the user and the identifier of what
// failed (a function, a field tag or an argument name), so callers can tell failures apart.
class Error : public std::runtime_error {
public:
    Error(std::string id, const std::string& message)
        : std::runtime_error(message), id_(std::move(id)) {}

    [[nodiscard]] const std::string& id() const noexcept { return id_; }

private:
    std::string id_;
};

} // namespace model
