/*
 * Runs a design through the strip network and then the radiation sum, and gathers pressures,
 * listener response, width and report in one result. simulate uses the model's own grid, while
 * simulate_at and radiate_at serve requested frequencies by computing one extra row at the bottom
 * and dropping it. Both runs end in check_finite, so a result that reaches the caller has finite
 * pressures and responses.
 */
#include "sim/simulation.hpp"

#include "model/constants.hpp"
#include "model/error.hpp"
#include "platform/numtext.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <string>

namespace sim {

namespace {

using model::pi;

bool is_finite(std::complex<double> z) {
    return std::isfinite(z.real()) && std::isfinite(z.imag());
}

// "A, B and C" of the fields' labels.
std::string labels(std::initializer_list<Field> list) {
    std::string out;
    std::size_t k = 0;
    for (const Field f : list) {
        // The test for the first label comes before the one for the last, so a single label gets
        // no " and " in front.
        out += (k == 0 ? "" : k + 1 == list.size() ? " and " : ", ");
        out += field_info(f).label;
        ++k;
    }
    return out;
}

} // namespace

// The pressures are checked before the response because the response is computed from them: a bad
// strip would otherwise be reported as a bad distance or angle. Strips are counted from 1 in the
// message.
void check_finite(const SimulationResult& result, const Design& design) {
    for (Eigen::Index m = 0; m < result.p.cols(); ++m) {
        if (!result.p.col(m).unaryExpr(&is_finite).all()) {
            throw model::Error("simulate",
                               "The strip pressure is not finite at strip " +
                                   std::to_string(m + 1) + ": check " +
                                   labels({Field::height, Field::spacing, Field::wire,
                                           Field::resistor, Field::trafo, Field::bias}));
        }
    }
    for (Eigen::Index i = 0; i < result.q.cols(); ++i) {
        if (!result.q.col(i).unaryExpr(&is_finite).all()) {
            throw model::Error("simulate", "The listener response is not finite at " +
                                               platform::general_number_text(design.phi(i)) +
                                               "°: check " +
                                               labels({Field::distance, Field::angle}));
        }
    }
}

SimulationResult simulate(const Design& design, unsigned threads) {
    SimulationResult result;
    result.w = model::omega();
    const auto network = design.segtype == parallel ? model::eslfiltpar : model::eslfilt;
    result.p = network(result.w, design.d, design.h, design.dx, design.Nx, design.R, design.Ntrafo,
                       design.Vstatic);
    result.q = model::eslout(result.w, result.p, design.dx, design.phi, design.r, threads);
    result.f = result.w / 2 / pi;
    result.ndraden = static_cast<double>(result.p.cols());
    // One column per wire, dx in metres: 96 columns at 0.003 give 28.8 cm.
    result.breedte = (result.ndraden * design.dx) * 100;
    result.report = report_lines(result.ndraden, result.breedte);
    check_finite(result, design);
    return result;
}

model::Vector grid_frequencies(GridKind kind, double points_per_octave) {
    if (kind == GridKind::press) {
        return model::omega() / 2 / pi;
    }
    // 10 Hz to 100 kHz is about 13.29 octaves, so 48 points per octave give 637.8, rounded to 638
    // steps and 639 frequencies. The lower bound of one step keeps both ends of the range.
    const double octaves = std::log2(100000.0 / 10.0);
    const auto steps =
        static_cast<Eigen::Index>(std::max(1.0, std::round(points_per_octave * octaves)));
    const model::Vector exponents = model::Vector::LinSpaced(steps + 1, 1.0, 5.0);
    return exponents.unaryExpr([](double e) { return std::pow(10.0, e); });
}

model::Vector with_step_below(const model::Vector& f) {
    const Eigen::Index n = f.size();
    model::Vector out(n + 1);
    // Dividing by the ratio of the first two frequencies continues the grid downwards: 10 and 20
    // put 5 in front. A single frequency has no ratio, so the step is about 1 %.
    out(0) = n >= 2 ? f(0) * f(0) / f(1) : f(0) / 1.01;
    out.tail(n) = f;
    return out;
}

SimulationResult simulate_at(const Design& design, const model::Vector& f, unsigned threads) {
    const Eigen::Index n = f.size();
    const model::Vector w = with_step_below(f) * 2 * pi;
    const auto network = design.segtype == parallel ? model::eslfiltpar : model::eslfilt;
    const model::ComplexMatrix p_all = network(w, design.d, design.h, design.dx, design.Nx,
                                               design.R, design.Ntrafo, design.Vstatic);
    SimulationResult result;
    // w, p and f must lose or lack the same extra row, so that row i means one frequency in all of
    // them.
    result.w = w.tail(n);
    // Copied, not worked back from w, so that f holds exactly the doubles asked for.
    result.f = f;
    result.p = p_all.bottomRows(n);
    result.q = radiate_at(result.w, result.p, design.dx, design.phi, design.r, threads);
    result.ndraden = static_cast<double>(result.p.cols());
    result.breedte = (result.ndraden * design.dx) * 100;
    result.report = report_lines(result.ndraden, result.breedte);
    check_finite(result, design);
    return result;
}

model::ComplexMatrix radiate_at(const model::Vector& w, const model::ComplexMatrix& p, double dx,
                                const model::Vector& phi, double r, unsigned threads) {
    const Eigen::Index n = w.size();
    // Without a first frequency there is nothing to put a row below.
    if (n == 0) {
        return model::eslout(w, p, dx, phi, r, threads);
    }
    model::Vector w_longer(n + 1);
    w_longer << w(0) / 2, w; // any frequency: its row is dropped
    model::ComplexMatrix p_longer(n + 1, p.cols());
    // The extra row needs some pressure to fill it; a copy of the first row does.
    p_longer.row(0) = p.row(0);
    p_longer.bottomRows(n) = p;
    return model::eslout(w_longer, p_longer, dx, phi, r, threads).bottomRows(n);
}

std::vector<std::string> report_lines(double ndraden, double breedte) {
    return {"Total wire count :    " + platform::whole_number_text(ndraden), "",
            "Total ESL width :   " + platform::general_number_text(breedte) + " cm"};
}

} // namespace sim
