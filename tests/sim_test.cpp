/*
 * Checks the way from the texts of the input fields to a simulated result. `read_parameters` turns
 * the texts into lists of scaled numbers, `design_from_texts` refuses what breaks a rule by
 * throwing `model::Error`, and `simulate` runs the model on the resulting `Design`. The tests
 * start from `default_texts()` and change just the fields they are about, so they also rely on
 * those defaults forming an accepted design. Messages are compared as users would read them, so
 * rewording a label or a rule means changing the expected texts here too.
 */
#include "model/error.hpp"
#include "sim/parameters.hpp"
#include "sim/simulation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using sim::Field;

// Replaces one field and leaves the others at their defaults, so that a refusal can be put down to
// that field alone.
sim::FieldTexts with(Field field, std::string text) {
    sim::FieldTexts texts = sim::default_texts();
    texts[field] = std::move(text);
    return texts;
}

// The expected values are written as products because the comparison is exact: `1.5 * 0.001`
// repeats the multiplication the reader has to make, while a literal or a division by 1000 could
// differ in the last bit. Height stays as entered, spacing and pitch are scaled by 0.001,
// resistors by 1000.
TEST(ReadParameters, ConvertsAndScales) {
    sim::FieldTexts texts = sim::default_texts();
    texts[Field::segment] = "10 20 30";
    // Brackets and commas are accepted as well as the plain spaces of the other lists.
    texts[Field::resistor] = "[4.7, 10]";
    texts[Field::angle] = "0 30 60";
    // At this stage an empty text is an empty list, not an error; bounds and counts are judged
    // later, in `design_from_texts`.
    texts[Field::bias] = "";
    texts.segmentation = 2;
    const sim::ParameterSet set = sim::read_parameters(texts);
    EXPECT_EQ(set.h, std::vector<double>{1.2});
    EXPECT_EQ(set.d, std::vector<double>{1.5 * 0.001});
    EXPECT_EQ(set.dx, std::vector<double>{3 * 0.001});
    EXPECT_EQ(set.Nx, (std::vector<double>{10, 20, 30}));
    EXPECT_EQ(set.R, (std::vector<double>{4.7 * 1000, 10 * 1000}));
    EXPECT_EQ(set.Ntrafo, std::vector<double>{100});
    EXPECT_TRUE(set.Vstatic.empty());
    EXPECT_EQ(set.r, std::vector<double>{3});
    EXPECT_EQ(set.phi, (std::vector<double>{0, 30, 60}));
    EXPECT_EQ(set.segtype, 2);
}

// One refused input. `message` is matched as a part of the error text, so a case may stop before
// the quoted input or leave out the field label.
struct BadField {
    const char* name;
    Field field;
    std::string text;
    std::string message;
};

TEST(DesignFromTexts, EveryCheckNamesItsField) {
    // Ends just before the quoted input, so a case can append the exact text it expects to see
    // echoed, or nothing.
    const std::string size_rule = "expects one number from 0.001 to 1000, got ";
    // Fields not named in a case keep their defaults, which is why the resistor cases speak of 6
    // segments. The seventh resistor, -1, is refused although the ladder would not use it: the
    // range rule covers the whole list. `4e-320` is above zero but far below 0.001, and
    // `0:0.01:359` expands to 35901 angles. The last two cases pin how hostile or very long input
    // is echoed: control bytes as visible escapes, and a million characters cut to a short piece
    // with an ellipsis.
    const std::vector<BadField> cases = {
        {"empty height", Field::height, "", "Panel height (m): " + size_rule + "\"\""},
        {"two heights", Field::height, "1 2", "Panel height (m): " + size_rule},
        {"denormal height", Field::height, "4e-320", "Panel height (m): " + size_rule},
        {"zero spacing", Field::spacing, "0", "Stator spacing (mm): " + size_rule + "\"0\""},
        {"huge spacing", Field::spacing, "1e100", "Stator spacing (mm): " + size_rule},
        {"negative pitch", Field::wire, "-3", "Wire pitch (mm): " + size_rule},
        {"text pitch", Field::wire, "3mm", "Wire pitch (mm): " + size_rule + "\"3mm\""},
        {"huge pitch", Field::wire, "1e308", "Wire pitch (mm): " + size_rule},
        {"no segments", Field::segment, "",
         "Wires per segment: expects whole wire counts of at least 1"},
        {"fractional wires", Field::segment, "16 8.5",
         "Wires per segment: expects whole wire counts"},
        {"zero wires", Field::segment, "16 0",
         "Wires per segment: expects whole wire counts of at least 1"},
        {"too many wires", Field::segment, "1e9",
         "Wires per segment: expects at most 10000 wires in the panel (1000000000 here)"},
        {"far too many wires", Field::segment, "1e300",
         "Wires per segment: expects at most 10000 wires in the panel (1e+300 here)"},
        {"too few resistors", Field::resistor, "1 47",
         "Segment resistors (kΩ): expects one resistor per segment for the 6 segments, got \"1 "
         "47\""},
        {"negative resistor", Field::resistor, "1 47 -100 150 220 330",
         "Segment resistors (kΩ): expects resistors from 0 to 1e9 (resistor 3 is -100), got"},
        {"huge resistor", Field::resistor, "1e306 47 100 150 220 330",
         "expects resistors from 0 to 1e9 (resistor 1 is 1e+306)"},
        {"negative extra resistor", Field::resistor, "1 47 100 150 220 330 -1",
         "(resistor 7 is -1)"},
        {"no trafo", Field::trafo, "",
         "Transformer ratio: expects one number from -1e6 to 1e6, got \"\""},
        {"huge trafo", Field::trafo, "1e308", "Transformer ratio: expects one number from -1e6"},
        {"two biases", Field::bias, "5000 6000", "Bias voltage (V): expects one number"},
        {"huge bias", Field::bias, "-1e308",
         "Bias voltage (V): expects one number from -1e6 to 1e6"},
        {"zero distance", Field::distance, "0",
         "Listener distance (m): expects one number greater than 0 and at most 1000, got \"0\""},
        {"listener behind the panel", Field::distance, "-3", "got \"-3\""},
        {"overflow", Field::distance, "1e999", "Listener distance (m): expects one number"},
        {"garbage angles", Field::angle, "0 15 x",
         "Listening angles (degrees): expects a list of angles"},
        {"unbalanced brackets", Field::angle, "[ ]]", "expects a list of angles"},
        {"huge angle", Field::angle, "0 1e308",
         "Listening angles (degrees): expects angles from -360 to 360 (angle 2 is 1e+308)"},
        {"too many angles", Field::angle, "0:0.01:359",
         "Listening angles (degrees): expects at most 3600 angles"},
        {"control bytes shown safely", Field::trafo, "1\x01\x1b[2J", R"(got "1\x01\x1b[2J")"},
        {"long text cut short", Field::height, std::string(1'000'000, 'x'),
         "got \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx…\""},
    };
    for (const BadField& c : cases) {
        SCOPED_TRACE(c.name);
        // Caught by hand because two properties of the same exception are checked, its text and
        // its id.
        try {
            (void)sim::design_from_texts(with(c.field, c.text));
            ADD_FAILURE() << "accepted";
        } catch (const model::Error& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.message));
            // The id carries the tag of the refused field, so a caller can find the field without
            // parsing the message.
            EXPECT_EQ(e.id(), sim::field_info(c.field).tag);
        }
    }
}

// The product of wires and angles is capped so a press stays near a second on one core.
TEST(DesignFromTexts, WiresTimesAnglesLimit) {
    // The largest number of angles allowed with the most wires. A range from 0 to N holds N + 1
    // angles, hence `at_limit - 1` as the end of the accepted case and `at_limit` for one angle
    // too many. Those ends are angles in degrees too, so they have to stay within 360 or the angle
    // range rule would refuse them first.
    const auto at_limit = static_cast<int>(sim::max_strip_angle_pairs / sim::max_strips);
    struct Case {
        const char* name;
        std::string segment, resistor, angle;
        bool accepted;
    };
    // The first segment counts once and later ones twice, so "600 300" is 600 + 2 * 300 = 1200
    // wires, and with 181 angles 217200 pairs. `0:0.1:359.9` gives 3600 angles, exactly the cap on
    // angles alone.
    const std::vector<Case> cases = {
        {"most wires at the limit", "10000", "1", "0:" + std::to_string(at_limit - 1), true},
        {"one angle more", "10000", "1", "0:" + std::to_string(at_limit), false},
        {"1200 wires at 181 angles", "600 300", "1 2", "-180:2:180", true},
        {"one wire, most angles", "1", "1", "0:0.1:359.9", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::FieldTexts texts = sim::default_texts();
        texts[Field::segment] = c.segment;
        texts[Field::resistor] = c.resistor;
        texts[Field::angle] = c.angle;
        if (c.accepted) {
            EXPECT_NO_THROW((void)sim::design_from_texts(texts));
        } else {
            EXPECT_THAT([&] { (void)sim::design_from_texts(texts); },
                        ::testing::ThrowsMessage<model::Error>(
                            ::testing::HasSubstr("wires × angles (10000 wires × " +
                                                 std::to_string(at_limit + 1) + " angles here)")));
        }
    }
    // One wire keeps the product small, yet 720 / 0.1 + 1 = 7201 angles are still refused by the
    // separate cap of 3600. The expected text also pins the singular "1 wire".
    sim::FieldTexts one = sim::default_texts();
    one[Field::segment] = "1";
    one[Field::resistor] = "1";
    one[Field::angle] = "-360:0.1:360";
    EXPECT_THAT([&] { (void)sim::design_from_texts(one); },
                ::testing::ThrowsMessage<model::Error>(
                    ::testing::HasSubstr("(1 wire × 7201 angles here)")));
}

TEST(DesignFromTexts, NetworkRules) {
    // Seven resistors for the six default segments: one too many, which the two networks treat
    // differently.
    sim::FieldTexts texts = with(Field::resistor, "1 47 100 150 220 330 470");
    EXPECT_NO_THROW((void)sim::design_from_texts(texts)) << "the ladder ignores extra resistors";
    texts.segmentation = sim::parallel;
    EXPECT_THAT([&] { (void)sim::design_from_texts(texts); },
                ::testing::ThrowsMessage<model::Error>(::testing::HasSubstr(
                    "Segment resistors (kΩ): expects exactly one resistor per segment for the 6 "
                    "segments of the parallel network")));
    // 1.5 shows that the value is not truncated to a valid 1.
    for (const double bad : {0.0, 3.0, 1.5}) {
        // Starts from the defaults again, so the seven resistors from above cannot be the reason
        // for the refusal.
        texts = sim::default_texts();
        texts.segmentation = bad;
        EXPECT_THAT([&] { (void)sim::design_from_texts(texts); },
                    ::testing::ThrowsMessage<model::Error>(
                        ::testing::HasSubstr("Segmentation: expects 1 (ladder) or 2 (parallel)")));
    }
}

TEST(DesignFromTexts, PassesTheRestThrough) {
    sim::FieldTexts texts = sim::default_texts();
    texts[Field::distance] = "0.5";
    texts[Field::bias] = "-200";
    const sim::Design design = sim::design_from_texts(texts);
    // Distance is in metres already and passes without scaling, unlike spacing and pitch.
    EXPECT_EQ(design.r, 0.5);
    EXPECT_EQ(design.Vstatic, -200);
    EXPECT_EQ(design.R.size(), 6);
}

// Angles may be left out altogether, in contrast to height, segments or ratio, where an empty text
// is refused. Blanks and a matched pair of brackets around nothing count as empty too.
TEST(DesignFromTexts, AnEmptyAngleListIsNone) {
    for (const std::string text : {"", "  ", "[]", " [ \t] "}) {
        SCOPED_TRACE("\"" + text + "\"");
        EXPECT_EQ(sim::design_from_texts(with(Field::angle, text)).phi.size(), 0);
    }
}

// No bias or no ratio is a silent panel, which is the right answer, not a fault.
TEST(Simulate, SilenceIsAResult) {
    for (const Field field : {Field::bias, Field::trafo}) {
        SCOPED_TRACE(sim::field_info(field).label);
        const sim::SimulationResult result =
            sim::simulate(sim::design_from_texts(with(field, "0")));
        // The exact comparison also catches a NaN, which is equal to nothing, so a zero input that
        // led to 0 / 0 would fail here.
        EXPECT_TRUE((result.p == 0.0).all());
        EXPECT_TRUE((result.q == 0.0).all());
    }
}

// Every corner of the bounds the checks allow gives a finite result (simulate refuses any
// other), so the bounds themselves never lead to a refusal after the model has run.
TEST(Simulate, TheBoundsKeepEveryResultFinite) {
    // Row k holds the lowest and highest accepted text for `fields[k]`, so both arrays must keep
    // the same order. When a bound in the checks changes, its row has to follow, or the test no
    // longer reaches the edge.
    const std::array<std::array<const char*, 2>, 7> corners = {{{"0.001", "1000"},
                                                                {"0.001", "1000"},
                                                                {"0.001", "1000"},
                                                                {"0 0", "1e9 1e9"},
                                                                {"-1e6", "1e6"},
                                                                {"-1e6", "1e6"},
                                                                {"0.001", "1000"}}};
    const std::array<Field, 7> fields = {Field::height,   Field::spacing, Field::wire,
                                         Field::resistor, Field::trafo,   Field::bias,
                                         Field::distance};
    // Each bit of `corner` picks one end for one field, giving 2^7 = 128 combinations, each run
    // with both networks. Corner 5 is binary 101: height and wire pitch take 1000, and the other
    // fields take their low ends.
    for (unsigned corner = 0; corner < (1u << fields.size()); ++corner) {
        sim::FieldTexts texts = sim::default_texts();
        // Two segments, to match the two resistors in the table; the parallel network demands
        // equal counts.
        texts[Field::segment] = "1 1";
        texts[Field::angle] = "-360 0 90 360";
        // Collects the chosen texts, so that a failure tells which corner it came from.
        std::string name;
        for (std::size_t k = 0; k < fields.size(); ++k) {
            texts[fields[k]] = corners[k][(corner >> k) & 1u];
            name += texts[fields[k]] + std::string(" ");
        }
        for (const int network : {sim::ladder, sim::parallel}) {
            texts.segmentation = network;
            SCOPED_TRACE(name + (network == sim::ladder ? "ladder" : "parallel"));
            EXPECT_NO_THROW((void)sim::simulate(sim::design_from_texts(texts)));
        }
    }
}

// A design that slips past the checks still never yields a NaN or an infinity as a result.
TEST(Simulate, RefusesNonFiniteResults) {
    sim::FieldTexts texts = sim::default_texts();
    // 3 + 2 * 2 = 7 wires, an odd number, which puts one strip exactly at the centre.
    texts[Field::segment] = "3 2";
    texts[Field::resistor] = "1 2";
    // 30 comes before 0 on purpose. At distance 0 the listener is at the same point for every
    // angle, so the message is expected to name the first angle listed, not the smallest.
    texts[Field::angle] = "30 0";
    const sim::Design checked = sim::design_from_texts(texts);
    // The bad values are written into copies of a checked design, because `design_from_texts`
    // would refuse both as texts.
    sim::Design on_a_strip = checked; // the centre strip sits on the listener
    on_a_strip.r = 0;
    sim::Design no_height = checked;
    // Not zero, but so small that its reciprocal is beyond the largest double.
    no_height.h = 4e-320;
    const std::string listener = "The listener response is not finite at 30°: check Listener "
                                 "distance (m) and Listening angles (degrees)";
    const std::string strips =
        "The strip pressure is not finite at strip 1: check Panel height (m), Stator spacing (mm), "
        "Wire pitch (mm), Segment resistors (kΩ), Transformer ratio and Bias voltage (V)";
    const model::Vector f = sim::grid_frequencies(sim::GridKind::dense);
    // Both entry points, with the built-in grid and with a given one, must refuse with the same
    // words. `StrEq` compares the whole message here, including the list of fields to check.
    for (const auto& [design, message] :
         {std::pair{on_a_strip, listener}, std::pair{no_height, strips}}) {
        SCOPED_TRACE(message);
        EXPECT_THAT([&] { (void)sim::simulate(design); },
                    ::testing::ThrowsMessage<model::Error>(::testing::StrEq(message)));
        EXPECT_THAT([&] { (void)sim::simulate_at(design, f); },
                    ::testing::ThrowsMessage<model::Error>(::testing::StrEq(message)));
    }
}

TEST(Simulate, DefaultDesignReport) {
    const sim::SimulationResult result =
        sim::simulate(sim::design_from_texts(sim::default_texts()));
    // 96 wires at the default pitch of 3 mm make 288 mm, shown as 28.8 cm.
    EXPECT_EQ(result.report, (std::vector<std::string>{"Total wire count :    96", "",
                                                       "Total ESL width :   28.8 cm"}));
    // `p` has one column per wire and `q` one per listening angle.
    EXPECT_EQ(result.p.cols(), 96);
    EXPECT_EQ(result.q.cols(), 5);
    EXPECT_EQ(result.f(0), 10);
    // Index 100 lies four decades above the 10 Hz start. It gets a tolerance because a computed
    // grid point may be off by rounding, while the first one is compared exactly.
    EXPECT_NEAR(result.f(100), 100000, 1e-9);
    EXPECT_EQ(result.w(0), 2 * 3.141592653589793 * 10) << "the grid as made, not the model's copy";
}

// Compares `simulate` with direct calls of the model function for each network. Equality is exact,
// so `simulate` has to hand over the design's values unchanged and use the same frequencies as
// `model::omega()`; even a rescaling that differs only by rounding can fail this.
TEST(Simulate, ChoosesTheNetwork) {
    sim::FieldTexts texts = sim::default_texts();
    const sim::Design ladder = sim::design_from_texts(texts);
    texts.segmentation = sim::parallel;
    const sim::Design parallel = sim::design_from_texts(texts);
    const model::Vector w = model::omega();
    EXPECT_TRUE(
        (sim::simulate(ladder).p == model::eslfilt(w, ladder.d, ladder.h, ladder.dx, ladder.Nx,
                                                   ladder.R, ladder.Ntrafo, ladder.Vstatic))
            .all());
    EXPECT_TRUE((sim::simulate(parallel).p ==
                 model::eslfiltpar(w, parallel.d, parallel.h, parallel.dx, parallel.Nx, parallel.R,
                                   parallel.Ntrafo, parallel.Vstatic))
                    .all());
}

} // namespace
