#include "sim/simulation.hpp"

#include "platform/numtext.hpp"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double pi = 3.141592653589793;

} // namespace

SimulationResult simulate(const Design& design, unsigned threads) {
    SimulationResult result;
    result.w = model::omega();
    const auto network = design.segtype == parallel ? model::eslfiltpar : model::eslfilt;
    result.p = network(result.w, design.d, design.h, design.dx, design.Nx, design.R, design.Ntrafo,
                       design.Vstatic);
    result.q = model::eslout(result.w, result.p, design.dx, design.phi, design.r, threads);
    result.f = result.w / 2 / pi;
    result.ndraden = static_cast<double>(result.p.cols());
    result.breedte = (result.ndraden * design.dx) * 100;
    result.report = report_lines(result.ndraden, result.breedte);
    return result;
}

model::Vector grid_frequencies(GridKind kind, double points_per_octave) {
    if (kind == GridKind::press) {
        return model::omega() / 2 / pi;
    }
    const double octaves = std::log2(100000.0 / 10.0);
    const auto steps =
        static_cast<Eigen::Index>(std::max(1.0, std::round(points_per_octave * octaves)));
    const model::Vector exponents = model::Vector::LinSpaced(steps + 1, 1.0, 5.0);
    return exponents.unaryExpr([](double e) { return std::pow(10.0, e); });
}

SimulationResult simulate_at(const Design& design, const model::Vector& f, unsigned threads) {
    const Eigen::Index n = f.size();
    model::Vector w(n + 1);
    // One step below the first frequency (geometric, as the grids are).
    w(0) = n >= 2 ? f(0) * f(0) / f(1) : f(0) / 1.01;
    w.tail(n) = f;
    w *= 2 * pi;
    const auto network = design.segtype == parallel ? model::eslfiltpar : model::eslfilt;
    const model::ComplexMatrix p_all = network(w, design.d, design.h, design.dx, design.Nx,
                                               design.R, design.Ntrafo, design.Vstatic);
    // The radiation sum likewise takes its lowest row's wavenumber from the second row.
    const model::ComplexMatrix q_all =
        model::eslout(w, p_all, design.dx, design.phi, design.r, threads);
    SimulationResult result;
    result.w = w.tail(n);
    result.f = f;
    result.p = p_all.bottomRows(n);
    result.q = q_all.bottomRows(n);
    result.ndraden = static_cast<double>(result.p.cols());
    result.breedte = (result.ndraden * design.dx) * 100;
    result.report = report_lines(result.ndraden, result.breedte);
    return result;
}

std::vector<std::string> report_lines(double ndraden, double breedte) {
    return {"Total wire count :    " + platform::whole_number_text(ndraden), "",
            "Total ESL width :   " + platform::general_number_text(breedte) + " cm"};
}

} // namespace sim
