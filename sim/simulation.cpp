#include "sim/simulation.hpp"

#include "platform/numtext.hpp"

namespace sim {

SimulationResult simulate(const Design& design, unsigned threads) {
    constexpr double pi = 3.141592653589793;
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

std::vector<std::string> report_lines(double ndraden, double breedte) {
    return {"Total wire count :    " + platform::whole_number_text(ndraden), "",
            "Total ESL width :   " + platform::general_number_text(breedte) + " cm"};
}

} // namespace sim
