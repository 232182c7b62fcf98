#include "platform/text.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// What reaches a terminal: nothing it acts on, nothing cut inside a character, and the rest
// unchanged.
TEST(VisibleText, EscapesWhatATerminalWouldActOn) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"plain 1.5 Ω 🔊", "plain 1.5 Ω 🔊"},
        {"a\nb\r\tc", R"(a\nb\r\tc)"},
        {"\x1b[2J\x7f", R"(\x1b[2J\x7f)"},
        {std::string("nul\0!", 5), R"(nul\x00!)"},
        {"say \"hi\" \\", R"(say \"hi\" \\)"},
        {"\xc2\x9b"
         "31m",
         R"(\u009b31m)"}, // C1 control sequence introducer
        {"abc\u202edef\u2028\ufeff", R"(abc\u202edef\u2028\ufeff)"}, // override, separator, BOM
        {"\xff\xfe", R"(\xff\xfe)"},                                 // not UTF-8
        {"\xc0\xaf", R"(\xc0\xaf)"},                                 // overlong "/"
        {"\xed\xa0\x80", R"(\xed\xa0\x80)"},                         // a UTF-16 surrogate
        {"\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},                 // past U+10FFFF
        {"cut \xe2\x82", R"(cut \xe2\x82)"},                         // a sequence cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(platform::visible_text(c.text), c.shown);
    }
}

// The limit counts characters of the text; what is cut ends before a whole character.
TEST(VisibleText, CutsBetweenCharacters) {
    EXPECT_EQ(platform::quoted_text(std::string(40, 'x')), "\"" + std::string(40, 'x') + "\"");
    EXPECT_EQ(platform::quoted_text(std::string(39, 'x') + "ΩΩ"),
              "\"" + std::string(39, 'x') + "Ω…\"");
    EXPECT_EQ(platform::visible_text("\n\n\n\n", 3), R"(\n\n\n…)");
    EXPECT_EQ(platform::visible_text("🔊🔊🔊", 2), "🔊🔊…");
    EXPECT_EQ(platform::character_count("🔊é\xff"
                                        "a"),
              4u);
}

TEST(NumberTexts, ExactAndFrequency) {
    EXPECT_EQ(platform::exact_number_text(0.1), "0.1");
    EXPECT_EQ(platform::exact_number_text(28.800000000000004), "28.800000000000004");
    EXPECT_EQ(platform::exact_number_text(-1e-300), "-1e-300");
    EXPECT_EQ(platform::exact_number_text(-0.0), "-0");
    EXPECT_EQ(platform::frequency_text(21.5), "21.5 Hz");
    EXPECT_EQ(platform::frequency_text(999.4), "999 Hz");
}

} // namespace
