/*
 * Drives the diaphragm window as a user does, through the menu, typed edits and the Cancel button,
 * and compares the plotted curves with the same computation run in the test's own process. A typed
 * text goes to the main window's store, a turn of the event loop starts the run in the child, and
 * wait() keeps turning the loop until the run ends. A separate test needs no window and feeds the
 * JSON reader one whole document and several damaged ones.
 */
#include "frame/diaphragm_window.hpp"
#include "frame/press.hpp"
#include "frame/settings_store.hpp"
#include "model/error.hpp"
#include "platform/plot.hpp"
#include "sim/diaphragm.hpp"
#include "window_fixture.hpp"

#include <QElapsedTimer>
#include <QMenuBar>
#include <QProgressBar>
#include <QTest>
#include <cmath>
#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;

class DiaphragmWindow : public tests::WindowTest {
protected:
    void SetUp() override {
        tests::WindowTest::SetUp();
        view = frame::install_diaphragm_window(window, TAMBLOR_SIM);
    }

    QAction* menu_action() const {
        for (QAction* a : window->menuBar()->actions()) {
            // A menu bar action without a submenu has a null menu(). Titles are matched exactly,
            // with the & of the access key and the single … character, so a renamed entry has to
            // be changed here too.
            if (a->menu() != nullptr && a->menu()->title() == "&Tools") {
                for (QAction* item : a->menu()->actions()) {
                    if (item->text() == "&Diaphragm…") {
                        return item;
                    }
                }
            }
        }
        ADD_FAILURE() << "no Tools → Diaphragm…";
        return nullptr;
    }
    void wait() const {
        QElapsedTimer clock;
        clock.start();
        // The settings' watch starts its run on the loop's next turn.
        QCoreApplication::processEvents();
        // Keeps the event loop turning so that the window can take in the child's result. Each
        // pass handles events for at most 20 ms; after 120 s the loop gives up and the check below
        // fails.
        while (view->computing() && clock.elapsed() < 120'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        QCoreApplication::processEvents();
        EXPECT_FALSE(view->computing());
    }
    template <typename T> T* view_control(const char* name) const {
        T* found = view->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(const char* label) const { return view_control<QLabel>(label)->text(); }
    void type(const char* edit_name, const char* typed) const {
        QLineEdit* edit = view_control<QLineEdit>(edit_name);
        // With the old text selected, the first key replaces it. The keys arrive one by one, so
        // typing 1200 also passes through 1, 12 and 120.
        edit->selectAll();
        QTest::keyClicks(edit, typed);
    }
    int curves(std::size_t plot) const { return platform::curve_count(view->plots()[plot]); }

    frame::DiaphragmWindow* view = nullptr;
};

// The default design's film collapses at its 5 kV: the read-out and the child's refusal say what
// would hold it, and nothing is drawn.
TEST_F(DiaphragmWindow, OpensFromToolsAndRefusesAFilmThatCollapses) {
    EXPECT_EQ(menu_action()->shortcut(), QKeySequence("Ctrl+M"));
    menu_action()->trigger();
    ASSERT_TRUE(view->isVisible());
    // The margin is the bias over the pull-in bias, 5000 / 2682 = 1.86, and above 1 the film
    // collapses. The text is read before wait(), so it may not depend on the child having
    // finished.
    EXPECT_THAT(text("diaphragm_stability").toStdString(),
                HasSubstr("Pull-in bias: 2682 V (margin 1.86: the film collapses onto a stator at "
                          "the 5000 V bias)"));
    wait();
    EXPECT_THAT(text("diaphragm_message").toStdString(),
                HasSubstr("Diaphragm: the film collapses onto a stator at 5000 V bias: this "
                          "tension holds up to 2682 V; a tension of 1042 N/m"));
    EXPECT_FALSE(view->shown());
    for (std::size_t p = 0; p < 3; ++p) {
        EXPECT_EQ(curves(p), 0) << p;
    }
    // A design opened in the main window shows its film's texts here.
    sim::DiaphragmTexts opened;
    opened[sim::DiaphragmSetting::supports] = "-40 40";
    frame::set_window_diaphragm_texts(window, opened);
    // No turn of the event loop comes before this check, so the call itself has to update the
    // edit.
    EXPECT_EQ(view_control<QLineEdit>("diaphragm_supports_edit")->text(), "-40 40");
}

// A tension typed into the window goes to the main window's store; the child's curves arrive and
// are the library's for those settings; a bad setting then shows its message and no stale curve.
TEST_F(DiaphragmWindow, TypedSettingIsComputedInTheChildAndABadOneIsRefused) {
    // Index 1 has to stay the press grid, because the expected result below is computed on
    // GridKind::press and compared point by point.
    view_control<QComboBox>("diaphragm_grid_menu")->setCurrentIndex(1); // press grid
    menu_action()->trigger();
    type("diaphragm_tension_edit", "1200");
    EXPECT_EQ(frame::window_diaphragm_texts(window)[sim::DiaphragmSetting::tension], "1200");
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->computing());
    EXPECT_TRUE(view_control<QProgressBar>("diaphragm_progress")->isVisible());
    wait();
    ASSERT_TRUE(view->shown()) << text("diaphragm_message").toStdString();
    EXPECT_EQ(text("diaphragm_message"), "");
    // Pull-in bias grows with the square root of the tension, so the 1042 N/m named in the other
    // test's refusal gives a margin of sqrt(1042 / 1200) = 0.932 at 1200 N/m, now below 1.
    EXPECT_THAT(text("diaphragm_stability").toStdString(),
                HasSubstr("margin 0.932: the film holds the 5000 V bias"));
    EXPECT_THAT(text("diaphragm_summary").toStdString(), HasSubstr("Resonance with the air: "));

    const sim::Design design = sim::design_from_texts(frame::read_field_texts(handles));
    sim::DiaphragmTexts texts;
    texts[sim::DiaphragmSetting::tension] = "1200";
    const sim::DiaphragmSettings settings = sim::diaphragm_from_texts(texts, design);
    sim::RadiationSettings radiation;
    radiation.film = settings;
    const sim::DiaphragmResult want = sim::run_diaphragm(
        design, settings, radiation, sim::grid_frequencies(sim::GridKind::press), {}, 0);
    // 96 strips and the limit; the strips' air load; film and ideal film at each of 5 angles.
    EXPECT_EQ(curves(0), 97);
    EXPECT_EQ(curves(1), 96);
    EXPECT_EQ(curves(2), 10);
    const platform::KeptCurves motion = platform::kept_curves(view->plots()[0]);
    const platform::KeptCurves air = platform::kept_curves(view->plots()[1]);
    const platform::KeptCurves response = platform::kept_curves(view->plots()[2]);
    ASSERT_EQ(response.size(), 10U);
    EXPECT_EQ(response[0].name, "0° film");
    EXPECT_EQ(response[1].name, "0° ideal film");
    EXPECT_EQ(motion.back().name, "excursion limit");
    for (Eigen::Index k = 0; k < want.f.size(); ++k) {
        const auto i = static_cast<std::size_t>(k);
        // The plots use other units than the result: q and half the air load are drawn in
        // decibels, the excursion in mm from metres. Index 47 is one of the two middle strips of
        // 96.
        EXPECT_NEAR(response[0].y[i], 20 * std::log10(std::abs(want.q(k, 0))), 1e-9);
        EXPECT_NEAR(air[47].y[i], 20 * std::log10(std::abs(want.air_load(k, 47)) / 2), 1e-9);
        EXPECT_NEAR(motion[47].y[i], want.excursion_peak(k, 47) * 1e3, 1e-12);
    }

    // Cancel ends the run at once and keeps the curves of the last finished one.
    type("diaphragm_tension_edit", "1300");
    QCoreApplication::processEvents();
    ASSERT_TRUE(view->computing());
    QTest::mouseClick(view_control<QPushButton>("diaphragm_cancel"), Qt::LeftButton);
    EXPECT_FALSE(view->computing());
    EXPECT_THAT(text("diaphragm_message").toStdString(), HasSubstr("Cancelled"));
    EXPECT_TRUE(view->shown());
    EXPECT_EQ(curves(2), 10);

    type("diaphragm_tension_edit", "-5");
    wait();
    EXPECT_EQ(text("diaphragm_message").toStdString(),
              "Film tension (N/m): expects one number above 0 up to 100000, got \"-5\"");
    // Unlike a cancelled run, a refused setting clears the plots: the old curves would belong to
    // another tension.
    EXPECT_FALSE(view->shown());
    EXPECT_EQ(curves(0), 0);
    EXPECT_EQ(curves(2), 0);
}

// A child's document that is not a whole result is refused in words, never half drawn.
TEST(DiaphragmDocument, BrokenResultsAreRefused) {
    const std::string re_im = R"({"re": [[1, 2]], "im": [[0, 0]]})";
    // One frequency, two strips and one angle: the strip matrices are 1 × 2, q and q_ideal 1 × 1.
    const std::string whole = R"({"diaphragm": {"f": [10], "velocity": )" + re_im +
                              R"(, "air_load": )" + re_im + R"(, "excursion_peak_mm": [[1, 2]], )" +
                              R"("q": {"re": [[3]], "im": [[4]]}, "q_ideal": {"re": [[3]], )" +
                              R"("im": [[4]]}, "power_to_air_w_per_m": [0.5], )" +
                              R"("pull_in_bias_v": 5000, "stability_margin": 0.5, )" +
                              R"("tension_needed_n_per_m": 75, "resonance_vacuum_hz": 200, )" +
                              R"("resonance_air_hz": 40, "resonance_q": null, )" +
                              R"("excursion_limit_mm": 0.5}})";
    const frame::DiaphragmCurves read =
        frame::diaphragm_from_json(QByteArray::fromStdString(whole));
    EXPECT_EQ(read.result.velocity.cols(), 2);
    EXPECT_EQ(read.result.max_excursion(0), 2e-3);
    EXPECT_TRUE(std::isnan(read.result.resonance_q));
    const auto broken = [&](const std::string& from, const std::string& to) {
        std::string text = whole;
        // Replaces the first match only. The fragment must occur in the whole document, since
        // replace() throws std::out_of_range on the npos of a failed find().
        text.replace(text.find(from), from.size(), to);
        return QByteArray::fromStdString(text);
    };
    // Besides text that is no JSON or lacks the key, the cases give two frequencies for one row, a
    // velocity with one column in its real part and two in its imaginary part, three excursions
    // for two strips, and a string where a number belongs.
    for (const QByteArray& document :
         {QByteArray("not json"), QByteArray("{}"), broken(R"("f": [10])", R"("f": [10, 20])"),
          broken(R"([[1, 2]], )", R"([[1]], )"),
          broken(R"("excursion_peak_mm": [[1, 2]])", R"("excursion_peak_mm": [[1, 2, 3]])"),
          broken(R"("pull_in_bias_v": 5000)", R"("pull_in_bias_v": "5000")")}) {
        SCOPED_TRACE(document.toStdString());
        EXPECT_THROW(
            {
                try {
                    (void)frame::diaphragm_from_json(document);
                } catch (const model::Error& e) {
                    EXPECT_THAT(e.what(), HasSubstr("the diaphragm result could not be read"));
                    // The wording is checked here and the exception passed on, because
                    // EXPECT_THROW has to see it to check its type.
                    throw;
                }
            },
            model::Error);
    }
}

} // namespace
