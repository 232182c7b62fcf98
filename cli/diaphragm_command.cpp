/*
 * Solves the moving film for one command line run and turns the outcome into a JSON fragment and
 * summary lines. Options typed by the user are laid over the design file's texts and checked
 * against the design; then the design is solved twice on one frequency grid, with the film and
 * without it, so the two responses can be compared row by row. The resulting DiaphragmRun holds
 * what both writers need, and the function from diaphragm_json borrows it, so the run must outlive
 * that function.
 */
#include "cli/diaphragm_command.hpp"

#include "cli/directivity_command.hpp"
#include "cli/json.hpp"
#include "model/constants.hpp"
#include "model/error.hpp"
#include "platform/text.hpp"
#include "sim/diaphragm_summary.hpp"
#include "sim/directivity.hpp"

#include <algorithm>

namespace cli {

namespace {

// Starts with a comma because it continues a JSON object that already has a key. The two braces at
// the end close "settings" and "diaphragm"; the enclosing object stays open for the caller.
void write_film(std::ostream& out, const DiaphragmRun& run) {
    const sim::DiaphragmResult& r = run.result;
    out << ", \"diaphragm\": {\"f\": ";
    write_numbers(out, r.f);
    out << ", \"velocity\": ";
    write_complex(out, r.velocity);
    out << ", \"air_load\": ";
    write_complex(out, r.air_load);
    out << ", \"excursion_peak_mm\": ";
    // The factor 1e3 turns metres into the millimetres the key promises: 0.0005 goes out as 0.5.
    write_rows(out, model::RealMatrix(r.excursion_peak * 1e3));
    out << ", \"q\": ";
    write_complex(out, r.q);
    out << ", \"q_ideal\": ";
    write_complex(out, run.q_ideal);
    out << ", \"pull_in_bias_v\": ";
    write_number(out, r.stability.pull_in_bias);
    out << ", \"stability_margin\": ";
    write_number(out, r.stability.margin);
    out << ", \"tension_needed_n_per_m\": ";
    write_number(out, r.stability.tension_needed);
    out << ", \"resonance_vacuum_hz\": ";
    write_number(out, r.stability.resonance_vacuum_hz);
    out << ", \"resonance_air_hz\": ";
    write_number(out, r.resonance_air_hz);
    out << ", \"resonance_q\": ";
    write_number(out, r.resonance_q);
    out << ", \"excursion_limit_mm\": ";
    write_number(out, r.excursion_limit * 1e3);
    out << ", \"power_to_air_w_per_m\": ";
    write_numbers(out, r.power_to_air);
    out << ", \"settings\": {";
    const auto& infos = sim::diaphragm_setting_infos();
    // Option i names text i, so both tables must keep one order. The values go out as strings, as
    // typed, and each entry can end in a comma because "grid" follows.
    for (std::size_t i = 0; i < infos.size(); ++i) {
        write_string(out, infos[i].option);
        out << ": ";
        write_string(out, run.texts.text[i]);
        out << ", ";
    }
    out << "\"grid\": ";
    write_string(out, sim::grid_name(run.grid));
    out << ", \"air_density\": ";
    write_number(out, model::air_density);
    out << ", \"speed_of_sound\": ";
    write_number(out, model::speed_of_sound);
    out << "}}";
}

} // namespace

sim::DiaphragmTexts diaphragm_texts(const Arguments& args, const sim::DiaphragmTexts& from_file) {
    sim::DiaphragmTexts texts = from_file;
    for (std::size_t i = 0; i < sim::diaphragm_setting_count; ++i) {
        if (const auto text = args.value(sim::diaphragm_setting_infos()[i].option)) {
            texts.text[i] = *text;
        }
    }
    return texts;
}

std::optional<sim::DiaphragmSettings> diaphragm_settings(const Arguments& args,
                                                         const sim::Design& design,
                                                         const sim::DiaphragmTexts& from_file) {
    if (!args.has("diaphragm")) {
        return std::nullopt;
    }
    (void)grid_option(args); // refused with the settings, before anything is computed
    return sim::diaphragm_from_texts(diaphragm_texts(args, from_file), design);
}

std::optional<DiaphragmRun> run_diaphragm(const Arguments& args, const sim::Design& design,
                                          const sim::RadiationSettings& radiation,
                                          std::ostream& progress, unsigned threads,
                                          const sim::DiaphragmTexts& from_file) {
    const auto settings = diaphragm_settings(args, design, from_file);
    if (!settings) {
        return std::nullopt;
    }
    DiaphragmRun run;
    run.design = design;
    // Merged again for the record, since diaphragm_settings hands back the parsed form and the
    // JSON needs the texts.
    run.texts = diaphragm_texts(args, from_file);
    run.settings = *settings;
    run.grid = grid_option(args);
    const model::Vector f = sim::grid_frequencies(run.grid);
    // About twenty lines, so that a window running this as its child can show how far it is.
    sim::FilmProgress report;
    if (args.has("progress")) {
        // The max keeps the divisor at 1 or more, as a grid under 20 points would otherwise give a
        // remainder by zero. With 190 frequencies `every` is 9.
        const std::size_t every = std::max<std::size_t>(1, static_cast<std::size_t>(f.size()) / 20);
        // `every` is captured by value because it ends with this block, before the solver calls
        // the function.
        report = [&progress, every](std::size_t done, std::size_t total) {
            if (done % every == 0 || done == total) {
                progress << "progress frequencies=" << done << '/' << total << std::endl;
            }
        };
    }
    sim::RadiationSettings with_film = radiation;
    with_film.film = run.settings;
    run.result = sim::run_diaphragm(design, run.settings, with_film, f, {}, threads, report);
    sim::RadiationSettings ideal = radiation;
    // Clears a film the caller's settings may already carry, so that q_ideal is the response
    // without one.
    ideal.film.reset();
    run.q_ideal = sim::simulate_at(design, ideal, f, threads).q;
    return run;
}

std::function<void(std::ostream&)> diaphragm_json(const std::optional<DiaphragmRun>& run) {
    if (!run) {
        return {};
    }
    // Holds a reference into the optional, which must stay alive and filled until the output is
    // written.
    return [&r = *run](std::ostream& out) { write_film(out, r); };
}

void print_diaphragm(std::ostream& out, const std::optional<DiaphragmRun>& run) {
    if (!run) {
        return;
    }
    out << '\n';
    const sim::Design& design = run->design;
    for (const std::string& line :
         sim::stability_summary(design, run->settings, run->result.stability)) {
        out << line << '\n';
    }
    for (const std::string& line : sim::response_summary(design, run->result)) {
        out << line << '\n';
    }
}

} // namespace cli
