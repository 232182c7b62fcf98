#include "model/model.hpp"

#include <cmath>

namespace model {

std::complex<double> hankel2_1(double x) {
    return {::j1(x), -::y1(x)};
}

} // namespace model
