#include "model/error.hpp"
#include "sim/parameters.hpp"
#include "sim/simulation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using sim::Field;

sim::FieldTexts with(Field field, std::string text) {
    sim::FieldTexts texts = sim::default_texts();
    texts[field] = std::move(text);
    return texts;
}

TEST(ReadParameters, ConvertsAndScales) {
    sim::FieldTexts texts = sim::default_texts();
    texts[Field::segment] = "10 20 30";
    texts[Field::resistor] = "[4.7, 10]";
    texts[Field::angle] = "0 30 60";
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

struct BadField {
    const char* name;
    Field field;
    std::string text;
    std::string message;
};

TEST(DesignFromTexts, EveryCheckNamesItsField) {
    const std::vector<BadField> cases = {
        {"empty height", Field::height, "",
         "Panel height (m): expects one number greater than 0, got \"\""},
        {"two heights", Field::height, "1 2",
         "Panel height (m): expects one number greater than 0"},
        {"zero spacing", Field::spacing, "0",
         "Stator spacing (mm): expects one number greater than 0, got \"0\""},
        {"negative pitch", Field::wire, "-3", "Wire pitch (mm): expects one number greater than 0"},
        {"text pitch", Field::wire, "3mm",
         "Wire pitch (mm): expects one number greater than 0, got \"3mm\""},
        {"no segments", Field::segment, "",
         "Wires per segment: expects whole wire counts of at least 1"},
        {"fractional wires", Field::segment, "16 8.5",
         "Wires per segment: expects whole wire counts"},
        {"zero wires", Field::segment, "16 0",
         "Wires per segment: expects whole wire counts of at least 1"},
        {"too many wires", Field::segment, "1e9",
         "Wires per segment: expects at most 10000 wires in the panel (1000000000 here)"},
        {"too few resistors", Field::resistor, "1 47",
         "Segment resistors (kΩ): expects one resistor per segment for the 6 segments, got \"1 "
         "47\""},
        {"no trafo", Field::trafo, "", "Transformer ratio: expects one number, got \"\""},
        {"two biases", Field::bias, "5000 6000", "Bias voltage (V): expects one number"},
        {"overflow", Field::distance, "1e999",
         "Listener distance (m): expects one number, got \"1e999\""},
        {"garbage angles", Field::angle, "0 15 x",
         "Listening angles (degrees): expects a list of angles"},
        {"too many angles", Field::angle, "0:0.01:359",
         "Listening angles (degrees): expects at most 3600 angles"},
        {"control bytes shown safely", Field::trafo, "1\x01\x1b[2J", "got \"1??[2J\""},
        {"long text cut short", Field::height, std::string(1'000'000, 'x'),
         "got \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx…\""},
    };
    for (const BadField& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)sim::design_from_texts(with(c.field, c.text));
            ADD_FAILURE() << "accepted";
        } catch (const model::Error& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.message));
            EXPECT_EQ(e.id(), sim::field_info(c.field).tag);
        }
    }
}

TEST(DesignFromTexts, NetworkRules) {
    sim::FieldTexts texts = with(Field::resistor, "1 47 100 150 220 330 470");
    EXPECT_NO_THROW((void)sim::design_from_texts(texts)) << "the ladder ignores extra resistors";
    texts.segmentation = sim::parallel;
    EXPECT_THAT([&] { (void)sim::design_from_texts(texts); },
                ::testing::ThrowsMessage<model::Error>(::testing::HasSubstr(
                    "Segment resistors (kΩ): expects exactly one resistor per segment for the 6 "
                    "segments of the parallel network")));
    for (const double bad : {0.0, 3.0, 1.5}) {
        texts = sim::default_texts();
        texts.segmentation = bad;
        EXPECT_THAT([&] { (void)sim::design_from_texts(texts); },
                    ::testing::ThrowsMessage<model::Error>(
                        ::testing::HasSubstr("Segmentation: expects 1 (ladder) or 2 (parallel)")));
    }
}

TEST(DesignFromTexts, PassesTheRestThrough) {
    sim::FieldTexts texts = sim::default_texts();
    texts[Field::angle] = "";
    texts[Field::distance] = "0";
    texts[Field::bias] = "-200";
    const sim::Design design = sim::design_from_texts(texts);
    EXPECT_EQ(design.phi.size(), 0);
    EXPECT_EQ(design.r, 0);
    EXPECT_EQ(design.Vstatic, -200);
    EXPECT_EQ(design.R.size(), 6);
}

TEST(Simulate, DefaultDesignReport) {
    const sim::SimulationResult result =
        sim::simulate(sim::design_from_texts(sim::default_texts()));
    EXPECT_EQ(result.report, (std::vector<std::string>{"Total wire count :    96", "",
                                                       "Total ESL width :   28.8 cm"}));
    EXPECT_EQ(result.p.cols(), 96);
    EXPECT_EQ(result.q.cols(), 5);
    EXPECT_EQ(result.f(0), 10);
    EXPECT_NEAR(result.f(100), 100000, 1e-9);
    EXPECT_EQ(result.w(0), 2 * 3.141592653589793 * 10) << "the grid as made, not the model's copy";
}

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
