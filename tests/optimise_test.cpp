/*
 * Tests a search that varies a panel's resistors, and on request its wire counts, until its
 * beamwidth or DI follows a target over a band. Settings become an Objective, which turns a Design
 * into an Evaluation of weighted terms; the search takes a start design, an Objective and its own
 * settings and returns the initial, best and, for a chosen series, snapped results. The tests
 * climb in that order, from targets and series through single evaluations to whole searches.
 * Refused settings arrive as model::Error and are compared by their text. Apart from the
 * time-limit test, the evaluation budget is meant to end each search.
 */
#include "model/error.hpp"
#include "platform/numtext.hpp"
#include "sim/directivity.hpp"
#include "sim/optimise.hpp"
#include "sim/parameters.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <sys/resource.h>

namespace {

using ::testing::HasSubstr;

sim::Design default_design() {
    return sim::design_from_texts(sim::default_texts());
}

// The texts are changed before the design is built, so the resistors go through the same reading
// as typed ones. The flag selects segmentation 2 instead of 1.
sim::Design with_resistors(const std::string& kohm, bool parallel_network = false) {
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::resistor] = kohm;
    texts.segmentation = parallel_network ? 2 : 1;
    return sim::design_from_texts(texts);
}

// A short band keeps each evaluation cheap.
sim::ObjectiveSettings beam_settings(double degrees, double f_low = 2000, double f_high = 16000) {
    sim::ObjectiveSettings s;
    s.target = sim::constant_target(sim::TargetKind::beamwidth, degrees);
    s.f_low = f_low;
    s.f_high = f_high;
    return s;
}

sim::SearchSettings budget(long evaluations, std::uint64_t seed = 1) {
    sim::SearchSettings s;
    s.max_evaluations = evaluations;
    s.seed = seed;
    // The budget, not the clock, ends these runs, however slow the build (a sanitizer's).
    s.max_seconds = 3600;
    return s;
}

// Typed resistors (Ω) from a text in kΩ.
model::Vector kohm(const std::string& text) {
    // The map only looks into v, which dies on return; the declared return type makes the product
    // a vector with storage of its own. Text that cannot be read gives an empty vector here, not
    // an error.
    const std::vector<double> v = platform::text_to_numbers(text);
    return Eigen::Map<const model::Vector>(v.data(), static_cast<Eigen::Index>(v.size())) * 1000;
}

// Catches model::Error alone, so any other exception escapes and fails the test. When nothing is
// thrown, the returned text lacks the words the callers look for.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const model::Error& e) {
        return e.what();
    }
    return "no error";
}

TEST(OptimiseTarget, CurveInterpolatesInLogFrequencyAndHoldsBeyondItsEnds) {
    // The text mixes both comment signs, a blank line, a CRLF ending and a comma as separator. For
    // 2000 Hz: it is the geometric mean of 1000 and 4000, so the value is half-way between 80 and
    // 40, which is 60.
    const sim::Target t = sim::parse_target_curve("* measured\n# Hz deg\n\n1000 80\r\n4000, 40\n",
                                                  sim::TargetKind::beamwidth, "Target");
    EXPECT_DOUBLE_EQ(sim::target_at(t, 500), 80);
    EXPECT_DOUBLE_EQ(sim::target_at(t, 2000), 60); // half-way in log f
    EXPECT_DOUBLE_EQ(sim::target_at(t, 1e5), 40);
    EXPECT_DOUBLE_EQ(sim::target_at(sim::constant_target(sim::TargetKind::di, 9), 123), 9);
    // A byte order mark some editors put first is not part of the first line.
    const sim::Target marked = sim::parse_target_curve("\xEF\xBB\xBF"
                                                       "1000 80\n",
                                                       sim::TargetKind::di, "Target");
    EXPECT_EQ(marked.f, std::vector<double>{1000});
}

TEST(OptimiseTarget, RefusesLinesThatDoNotReadNamingTheLine) {
    // Lines are counted from 1 in the text as given. A line needs exactly two numbers, a positive
    // frequency and one above the line before; a text with comments alone is refused for having no
    // points.
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"1000 60\n2000\n", "line 2"},
        {"1000 60 3\n", "line 1"},
        {"2000 60\n1000 50\n", "line 2"}, // not ascending
        {"-5 60\n", "line 1"},
        {"* only comments\n", "got none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THAT(message_of([&] {
                        (void)sim::parse_target_curve(c.text, sim::TargetKind::beamwidth,
                                                      "Target curve");
                    }),
                    AllOf(HasSubstr("Target curve: "), HasSubstr(c.says)));
    }
}

TEST(OptimiseSeries, SnapsToTheNearestValueInLogTermsAcrossDecades) {
    // The border between two neighbours is their geometric mean. Between 33 and 39 kΩ it is about
    // 35.87, so 36 goes up to 39, although it lies midway in plain ohms. Between 91 and 100 it is
    // about 95.4, which sends 95 down and 97 up. The next decade's first value takes part, so 9900
    // reaches 10000.
    const struct {
        double ohms;
        const char* series;
        double snapped;
    } cases[] = {
        {33'000, "E12", 33'000}, {36'000, "E12", 39'000},  {35'000, "E24", 36'000},
        {95'000, "E24", 91'000}, {97'000, "E24", 100'000}, {100, "E96", 100},
        {1'234, "E96", 1'240},   {9'900, "E96", 10'000},   {0.47, "E12", 0.47},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ohms) + " " + c.series);
        EXPECT_DOUBLE_EQ(sim::snap_to_series(c.ohms, c.series), c.snapped);
    }
    // The centre resistor is wired as twice its typed value: 2 · 0.8 kΩ snaps to 1.5 kΩ.
    const model::Vector typed = (model::Vector(2) << 800, 47'000).finished();
    const model::Vector snapped = sim::snap_resistors(typed, "E12");
    // The snapped 1500 Ω is halved again, since the vector holds typed values.
    EXPECT_DOUBLE_EQ(snapped(0), 750);
    EXPECT_DOUBLE_EQ(snapped(1), 47'000);
}

TEST(OptimiseObjective, AddsTheWeightedTermsAndMatchesTheDirectivityView) {
    // The high voltage, low rating and minimum load are there to make the penalty terms non-zero.
    // The expectations after the evaluation confirm it, since a wrong weight on a zero term would
    // not show in the sum.
    sim::ObjectiveSettings s = beam_settings(60);
    s.weights = {2, 3, 5};
    s.drive.input_voltage = 200;
    s.drive.resistor_rating = 0.5;
    s.min_load = 1;
    const sim::Objective objective(s);
    const sim::Evaluation e = objective.evaluate(default_design());
    EXPECT_GT(e.terms.power, 0);
    EXPECT_GT(e.terms.load, 0);
    EXPECT_GT(e.terms.flatness, 0);
    // The target term carries no weight; 2, 3 and 5 belong to flatness, power and load in that
    // order.
    EXPECT_DOUBLE_EQ(e.objective,
                     e.terms.target + 2 * e.terms.flatness + 3 * e.terms.power + 5 * e.terms.load);
    // The band's beamwidths are the Directivity view's at the same frequencies.
    const sim::Directivity d = sim::directivity(default_design(), sim::GridKind::dense, 2, 0);
    for (Eigen::Index k = 0; k < d.f.size(); ++k) {
        // The view's frequencies reach beyond the band, so the band's first entry sits at some
        // other index there. The exact comparison relies on both using the same frequency grid.
        if (d.f(k) == e.f(0)) {
            EXPECT_NEAR(d.beamwidth_6db(k), e.beamwidth_6db(0), 1e-9);
            EXPECT_NEAR(d.di(k), e.di(0), 1e-9);
        }
    }
    // The target term is the root mean square of the deviations: 3° and 4° off at two frequencies
    // would give √12.5, about 3.54.
    EXPECT_NEAR(e.terms.target, std::sqrt((e.beamwidth_6db - 60).square().mean()), 1e-12);
}

TEST(OptimiseObjective, RefusesSettingsNamingThem) {
    // Each row spoils one thing in settings that are otherwise good and built anew for every row.
    // 4000 to 4010 Hz is a proper range but holds fewer than two grid frequencies, so it gets a
    // message of its own.
    const struct {
        std::function<void(sim::ObjectiveSettings&)> change;
        const char* says;
    } cases[] = {
        {[](auto& s) { s.f_low = 5; }, "Band: expects F1:F2"},
        {[](auto& s) { s.f_high = 2e5; }, "Band: expects F1:F2"},
        {[](auto& s) { s.f_low = s.f_high = 4000; }, "Band: expects F1:F2"},
        {[](auto& s) { s.f_low = 4000, s.f_high = 4010; }, "at least two frequencies"},
        {[](auto& s) { s.weights.power = -1; }, "Weights: expects a weight of 0 or more for power"},
        {[](auto& s) { s.min_load = -2; }, "Minimum load"},
        {[](auto& s) { s.target = sim::constant_target(sim::TargetKind::beamwidth, 0); },
         "Target beamwidth: expects degrees"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        sim::ObjectiveSettings s = beam_settings(60);
        c.change(s);
        // The refusal must come from the constructor, before any evaluation. The cast is needed:
        // without it the statement would declare a new variable named s instead of building an
        // Objective from the settings.
        EXPECT_THAT(message_of([&] { (void)sim::Objective(s); }), HasSubstr(c.says));
    }
    sim::SearchSettings bad = budget(10);
    bad.series = "E6";
    // Search settings have their own function for refusals, so a bad series is found without
    // running a search.
    EXPECT_THAT(message_of([&] { sim::check_search_settings(bad); }),
                HasSubstr("Series: expects E12, E24 or E96"));
}

// A DI target takes the DI from the power on its own converged angle grid, not from the 2°
// circle the beamwidths use: on a panel 1 m wide the two differ by more than 0.1 dB.
TEST(OptimiseObjective, ADiTargetUsesTheConvergedPower) {
    sim::FieldTexts wide = sim::default_texts();
    wide[sim::Field::segment] = "334";
    wide[sim::Field::resistor] = "1";
    const sim::Design design = sim::design_from_texts(wide);
    sim::ObjectiveSettings s;
    s.target = sim::constant_target(sim::TargetKind::di, 10);
    const sim::Evaluation e = sim::Objective(s).evaluate(design);
    // The reference is computed separately at the evaluation's own frequencies, so entry k of one
    // belongs to entry k of the other.
    const sim::HorizontalPower converged = sim::horizontal_power(design, {}, e.f, 0);
    double worst_coarse = 0;
    // A beamwidth target on the same design gives the DI from the coarse circle. The entries are
    // compared by index, so both bands must hold the same frequencies.
    const sim::Evaluation coarse = sim::Objective(beam_settings(60)).evaluate(design);
    for (Eigen::Index k = 0; k < e.f.size(); ++k) {
        EXPECT_NEAR(e.di(k), converged.di(k), 1e-9) << e.f(k);
        worst_coarse = std::max(worst_coarse, std::abs(coarse.di(k) - converged.di(k)));
    }
    // Shows that the design tells the two grids apart; if they agreed on it, the close match above
    // would prove nothing.
    EXPECT_GT(worst_coarse, 0.1);
}

// An objective that cannot be finite names the settings that made it so.
TEST(OptimiseObjective, NotFiniteNamesTheSettingsBehindIt) {
    sim::FieldTexts silent_texts = sim::default_texts();
    silent_texts[sim::Field::bias] = "0";
    const sim::Design silent = sim::design_from_texts(silent_texts);
    sim::ObjectiveSettings di;
    di.target = sim::constant_target(sim::TargetKind::di, 6);
    sim::ObjectiveSettings loud = beam_settings(60);
    // Power grows with the square of the voltage, and (1e300)² is beyond the largest double, so
    // the term becomes infinite.
    loud.drive.input_voltage = 1e300;
    // Each message must name the term that failed and the field values behind it, so that a user
    // knows what to change.
    const struct {
        sim::ObjectiveSettings settings;
        sim::Design design;
        const char* says;
    } cases[] = {
        {di, silent, "the DI term (Bias voltage (V) is 0, so the panel is silent)"},
        {loud, default_design(),
         "the power term (Input voltage (V rms) 1e+300 against Resistor rating (W) 10)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        EXPECT_THAT(message_of([&] { (void)sim::Objective(c.settings).evaluate(c.design); }),
                    AllOf(HasSubstr("the objective is not finite: "), HasSubstr(c.says)));
    }
}

// The evaluation asks between blocks of frequencies whether to stop, so a time limit holds
// even when one evaluation is long; the blocks give the numbers of one whole call.
TEST(OptimiseObjective, AnEvaluationStopsWhenAskedAndBlocksChangeNothing) {
    const sim::Objective objective(beam_settings(60, 1000, 20000)); // more than one block
    int asked = 0;
    // Answers no the first time and yes the second, so one block is worked out and then the
    // evaluation gives up. It returns no value then, rather than a part of one, and must not ask
    // again.
    const auto stop_second = [&] { return ++asked == 2; };
    EXPECT_FALSE(objective.evaluate(default_design(), stop_second).has_value());
    EXPECT_EQ(asked, 2);
    const sim::Evaluation whole = objective.evaluate(default_design());
    const sim::Directivity d = sim::directivity(default_design(), sim::GridKind::dense, 2, 0);
    Eigen::Index k0 = 0;
    // Finds where the band starts in the full grid. This relies on the band's frequencies being
    // taken from that grid unchanged.
    while (d.f(k0) != whole.f(0)) {
        ++k0;
    }
    EXPECT_TRUE(whole.beamwidth_6db.isApprox(d.beamwidth_6db.segment(k0, whole.f.size()), 1e-12));
}

// The curve of a known set comes back from another start, though the set need not.
TEST(OptimiseSearch, FindsAKnownSetsBeamwidthCurveAgain) {
    const sim::Design known = with_resistors("1.5 39 68 120 270 560");
    sim::ObjectiveSettings s = beam_settings(60);
    const sim::Evaluation own = sim::Objective(s).evaluate(known);
    // The known set's own beamwidths become the target at the same frequencies, so a perfect
    // answer exists and its target term is 0.
    s.target.f.assign(own.f.begin(), own.f.end());
    s.target.value.assign(own.beamwidth_6db.begin(), own.beamwidth_6db.end());
    const sim::Objective objective(s);
    EXPECT_NEAR(objective.evaluate(known).terms.target, 0, 1e-12);

    const sim::OptimiseResult r = sim::optimise(default_design(), objective, budget(3000));
    // The start has to be clearly wrong, by more than 2° RMS; otherwise coming within 0.5° would
    // say little about the search.
    EXPECT_GT(r.initial.evaluation.terms.target, 2);
    EXPECT_LE(r.best.evaluation.terms.target, 0.5);
    EXPECT_EQ(r.evaluations, 3000);
}

// The budget is spent exactly, however it divides between the stages and the starts, and
// whether or not the local searches converge early.
TEST(OptimiseSearch, DoesExactlyTheEvaluationsAsked) {
    const sim::Objective objective(beam_settings(70, 4000, 6000));
    // 1 and 2 leave almost nothing to divide, and 37 does not split evenly, so a share that is
    // rounded up or down would show in the total.
    for (const long n : {1L, 2L, 20L, 37L, 700L}) {
        SCOPED_TRACE(n);
        const sim::OptimiseResult r = sim::optimise(default_design(), objective, budget(n));
        EXPECT_EQ(r.evaluations, n);
        EXPECT_EQ(r.budget, n);
        EXPECT_FALSE(r.stopped_by_time);
    }
}

// A budget far beyond the time limit: the memory held does not grow with it, and the time
// limit ends the run.
TEST(OptimiseSearch, AHugeBudgetHoldsNoMemoryForItself) {
    // ru_maxrss is the peak memory of the process, in kB on Linux, so the difference is how far
    // this search raised it. Keeping one double for each of the 100 million evaluations would add
    // about 800 MB, eight times the 100 MB allowed.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    sim::SearchSettings s = budget(100'000'000);
    // Replaces the long limit set by budget(), since here the clock is the thing that must end the
    // run.
    s.max_seconds = 0.3;
    const sim::OptimiseResult r =
        sim::optimise(default_design(), sim::Objective(beam_settings(70, 4000, 6000)), s);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_TRUE(r.stopped_by_time);
    EXPECT_LT(r.evaluations, r.budget);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100'000); // kB
}

// Memory that runs out in a worker thread reaches the caller once every thread has ended.
TEST(OptimiseSearch, RunningOutOfMemoryInAThreadReachesTheCaller) {
    sim::SearchSettings s = budget(200);
    s.threads = 4;
    // Throwing from the progress callback takes the place of a failed allocation. An exception
    // that leaves a thread's own function ends the whole program, so the search has to catch it
    // there and rethrow it to its caller.
    const auto no_memory = [](const sim::Progress&) { throw std::bad_alloc(); };
    EXPECT_THROW((void)sim::optimise(default_design(),
                                     sim::Objective(beam_settings(70, 4000, 6000)), s, no_memory),
                 std::bad_alloc);
}

// A taper: every resistor at least the one inside it as wired, from a start that is none,
// rounded and snapped alike.
TEST(OptimiseSearch, AMonotonicTaperStaysOne) {
    sim::SearchSettings s = budget(400);
    s.monotonic = true;
    s.series = "E12";
    const sim::Design zigzag = with_resistors("10 5 100 50 200 100");
    // The start must break the rule, or keeping it would prove nothing: the centre's 10 kΩ counts
    // as 20, and the next resistor is 5.
    ASSERT_FALSE(sim::is_monotonic(zigzag.R));
    const sim::OptimiseResult r =
        sim::optimise(zigzag, sim::Objective(beam_settings(60, 3000, 8000)), s);
    EXPECT_TRUE(sim::is_monotonic(r.best.resistors)) << sim::resistor_field_text(r.best.resistors);
    // Snapping could disturb the order, so the snapped set is tested on its own; the assertion
    // guards the dereference that follows.
    ASSERT_TRUE(r.snapped.has_value());
    EXPECT_TRUE(sim::is_monotonic(r.snapped->resistors));
    EXPECT_LT(r.best.evaluation.objective, r.initial.evaluation.objective);

    // The centre counts double: 1 2 3 compares as 2 2 3 and passes, as equal neighbours are
    // allowed, while 1 1.9 3 compares as 2 1.9 3 and fails. A single resistor has no neighbour to
    // break the rule.
    const struct {
        const char* kohm;
        bool monotonic;
    } cases[] = {{"1 2 3", true}, {"1 1.9 3", false}, {"1 47 47 33", false}, {"5", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kohm);
        EXPECT_EQ(sim::is_monotonic(kohm(c.kohm)), c.monotonic);
    }
}

TEST(OptimiseResultNotes, ResistorsOnABoundSayWhatIsLeftOfThePanel) {
    // The counts fit this reading: in the first row segments 3 to 5 act as one with segment 2,
    // leaving 1, 2–5 and 6. In the parallel row 1 and 3 act as one and 6 drops out, leaving four.
    // Segment 1 alone at the lower bound removes nothing, so the note stops after the bound. No
    // resistor on a bound gives an empty note.
    const struct {
        const char* kohm;
        bool parallel;
        const char* note;
    } cases[] = {
        {"32.24 249.8 0.1 0.1 0.1 333.2", false,
         "segments 3–5 at 0.1 kΩ, the search's lower bound: the optimum is effectively a "
         "three-segment panel"},
        {"1 47 100 10000 10000 10000", false,
         "segments 4–6 at 10 MΩ, the search's upper bound: the optimum is effectively a "
         "three-segment panel"},
        {"0.1 47 0.1 150 220 10000", true,
         "segments 1, 3 at 0.1 kΩ, the search's lower bound, and segment 6 at 10 MΩ, its upper "
         "bound: the optimum is effectively a four-segment panel"},
        {"0.1 47 100 150 220 330", false, "segment 1 at 0.1 kΩ, the search's lower bound"},
        {"1 47 100 150 220 330", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kohm);
        EXPECT_EQ(sim::bound_note(kohm(c.kohm), c.parallel), c.note);
    }
}

TEST(OptimiseResultNotes, LevelChangeGivesTheBandMeanAndTheLargestMoves) {
    const model::Vector f = (model::Vector(4) << 100, 1000, 5000, 10000).finished();
    const model::Vector before = (model::Vector(4) << 80, 80, 80, 80).finished();
    const model::Vector after = (model::Vector(4) << 81, 80, 79, 75).finished();
    // Only 1000 and 5000 Hz lie between 500 and 6000, so the mean after is (80 + 79) / 2 = 79.5.
    // The largest moves are sought over all frequencies: the rise at 100 Hz and the fall at 10 kHz
    // are both outside the band.
    const sim::LevelChange c = sim::level_change(f, before, after, 500, 6000);
    EXPECT_DOUBLE_EQ(c.band_before, 80);
    EXPECT_DOUBLE_EQ(c.band_after, 79.5);
    EXPECT_DOUBLE_EQ(c.largest_rise, 1);
    EXPECT_DOUBLE_EQ(c.rise_f, 100);
    EXPECT_DOUBLE_EQ(c.largest_fall, -5);
    EXPECT_DOUBLE_EQ(c.fall_f, 10000);
}

TEST(OptimiseSearch, TheSameSeedGivesTheSameResultOnAnyThreadCount) {
    const sim::Objective objective(beam_settings(70, 4000, 6000));
    sim::SearchSettings one = budget(200, 7);
    // One thread against five: how the work is shared out, and which thread finishes first, must
    // not influence the random numbers or the choice of the best.
    one.threads = 1;
    sim::SearchSettings many = budget(200, 7);
    many.threads = 5;
    const sim::OptimiseResult a = sim::optimise(default_design(), objective, one);
    const sim::OptimiseResult b = sim::optimise(default_design(), objective, many);
    EXPECT_EQ(sim::resistor_field_text(a.best.resistors),
              sim::resistor_field_text(b.best.resistors));
    // Compared exactly, not within a tolerance, so even a sum taken in another order that changes
    // the last bit would fail.
    EXPECT_EQ(a.best.evaluation.objective, b.best.evaluation.objective);
    // Another seed has to lead elsewhere; otherwise the equality above could come from a search
    // that ignores its seed.
    const sim::OptimiseResult c = sim::optimise(default_design(), objective, budget(200, 8));
    EXPECT_NE(sim::resistor_field_text(a.best.resistors),
              sim::resistor_field_text(c.best.resistors));
}

// A rating the free optimum breaks changes the answer to one that keeps it.
TEST(OptimiseSearch, TheResistorPowerLimitBinds) {
    sim::ObjectiveSettings s = beam_settings(50, 2000, 8000);
    s.drive.input_voltage = 20;
    // So high that the limit is not felt; the free run's power term must then be 0, as tested
    // below.
    s.drive.resistor_rating = 1e6;
    const sim::OptimiseResult free =
        sim::optimise(default_design(), sim::Objective(s), budget(1500));
    const double free_power = free.best.evaluation.max_resistor_power;
    // Sets the rating to a third of what the free optimum dissipates, so that answer now breaks it
    // threefold and the search has to move.
    s.drive.resistor_rating = free_power / 3;
    const sim::OptimiseResult held =
        sim::optimise(default_design(), sim::Objective(s), budget(1500));
    EXPECT_EQ(free.best.evaluation.terms.power, 0);
    // The limit acts as a weighted penalty in the objective rather than as a wall, so 2% over is
    // accepted: with a rating of 1 W, up to 1.02 W.
    EXPECT_LE(held.best.evaluation.max_resistor_power, s.drive.resistor_rating * 1.02);
    EXPECT_NE(sim::resistor_field_text(held.best.resistors),
              sim::resistor_field_text(free.best.resistors));
}

TEST(OptimiseSearch, WireCountsStayWholeAndKeepTheirTotalAndTheSnapIsEvaluated) {
    sim::SearchSettings settings = budget(600);
    settings.wires = true;
    settings.series = "E24";
    const sim::OptimiseResult r =
        sim::optimise(default_design(), sim::Objective(beam_settings(60, 3000, 6000)), settings);
    const model::Vector& nx = r.best.wires;
    ASSERT_EQ(nx.size(), 6);
    // The centre keeps its 16 wires and the other five segments trade among themselves: 8 8 8 8 8
    // may become 9 7 8 8 8, still 40 in all. No segment may lose its last wire.
    EXPECT_EQ(nx(0), 16);
    EXPECT_EQ(nx.tail(5).sum(), 40);
    EXPECT_TRUE((nx == nx.round()).all() && (nx >= 1).all());
    ASSERT_TRUE(r.snapped.has_value());
    // The centre is left out because it is snapped at twice its typed value: 1100 Ω as wired is in
    // E24, but the typed 550 Ω is not. A value already in the series snaps to itself, which is
    // what the loop uses.
    for (const double ohms : r.snapped->resistors.tail(5)) {
        EXPECT_DOUBLE_EQ(sim::snap_to_series(ohms, "E24"), ohms);
    }
    // The snapped set must carry its own objective, not the one of the unsnapped best. The design
    // is rebuilt with both the snapped resistors and the changed wire counts, since either alone
    // would describe another panel.
    EXPECT_EQ(r.snapped->evaluation.objective, sim::Objective(beam_settings(60, 3000, 6000))
                                                   .evaluate([&] {
                                                       sim::Design d = default_design();
                                                       d.R = r.snapped->resistors;
                                                       d.Nx = r.snapped->wires;
                                                       return d;
                                                   }())
                                                   .objective);
}

} // namespace
