/*
 * Evaluates H1(2)(x) for one argument or an array, picking a power series, a fitted unit interval
 * or a large-argument form by the size of x. The array version works in passes and leaves the
 * sorting by form to hankel_sorted, which calls the scalar version back for arguments that none of
 * these forms covers.
 */
#include "model/hankel_kernel.hpp"
#include "model/kernel_targets.hpp"
#include "model/model.hpp"

#include <algorithm>
#include <limits>

namespace model {

// x86-64-v4 (AVX-512) or x86-64-v3 (AVX2 with FMA) where the processor has it, the baseline
// elsewhere (kernel_targets.hpp says which compilers).
TAMBLOR_KERNEL_TARGETS std::complex<double> hankel2_1(double x) {
    namespace t = hankel_tables;
    // The negated test catches NaN as well as negative arguments.
    if (!(x >= 0)) {
        return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    }
    if (x >= t::x_split) {
        if (x < detail::large_argument_limit) {
            double re = 0;
            double im = 0;
            detail::hankel_large(x, detail::facts_of(x), re, im);
            return {re, im};
        }
        return {::j1(x), -::y1(x)}; // beyond any panel's reach; the C library reduces exactly
    }
    if (x >= t::first_interval) {
        double re = 0;
        double im = 0;
        detail::hankel_interval(x, static_cast<int>(x), re, im);
        return {re, im};
    }
    // Zero must be caught before the series, which needs 1/x and ln(x/2).
    if (x == 0) {
        return {0.0, std::numeric_limits<double>::infinity()};
    }
    double re = 0;
    double im = 0;
    detail::hankel_series(x, detail::facts_of(x), re, im);
    return {re, im};
}

TAMBLOR_KERNEL_TARGETS void hankel2_1(const double* x, std::complex<double>* out, std::size_t n) {
    // hankel_sorted's stack buffers hold no more than this, so 600 arguments go as 256, 256 and
    // 88.
    constexpr std::size_t chunk = detail::pass_length;
    alignas(64) double re[chunk];
    alignas(64) double im[chunk];
    for (std::size_t first = 0; first < n; first += chunk) {
        const std::size_t len = std::min(chunk, n - first);
        const double* xs = x + first;
        const auto facts = [xs](std::size_t j) { return detail::facts_of(xs[j]); };
        detail::hankel_sorted(xs, facts, re, im, len);
        for (std::size_t j = 0; j < len; ++j) {
            out[first + j] = {re[j], im[j]};
        }
    }
}

} // namespace model
