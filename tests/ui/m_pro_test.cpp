// The audio menu engine driven by scripted keys on the fake clock.
#include "ui/m_pro.h"

#include <cmath>

#include <gmock/gmock.h>

#include "ui/menu_fixture.h"

namespace ds {
namespace {

using test::MenuFixture;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

constexpr double kFrame = 1.0 / 30.0;

class MproTest : public MenuFixture {
protected:
    /// A sub (not main) menu with items "A", "B", ... and the standard sounds.
    std::unique_ptr<m_pro> make(int items, bool use_sounds = true) {
        auto made = m_pro::create(probed, "Test", use_sounds, "./sounds/", &sdl.screen());
        EXPECT_TRUE(made.ok());
        auto menu = std::move(made.value());
        menu->load_sounds(standard_menu_sounds());
        menu->set_title_message("Title");
        for (int i = 0; i < items; ++i) menu->add_item(std::string(1, static_cast<char>('A' + i)));
        return menu;
    }
    /// Frame numbers (at 30 a second, counted from `t0`) at which a click played.
    std::vector<int> click_frames(double t0) const {
        std::vector<int> out;
        for (const auto& p : played)
            if (p.label == "click")
                out.push_back(static_cast<int>(std::lround((p.at - t0) / kFrame)));
        return out;
    }
};

TEST_F(MproTest, ConstructionNeedsAScreen) {
    auto made = m_pro::create(world.rt(), "Menu", false, "./sounds/", nullptr);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().message, "A instancia de 'screen' deve ser fornecida!");
}

TEST_F(MproTest, StoredVolumesAreReadWithEngineDefaultsAndClamped) {
    struct Case {
        Json music, ambient;
        double want_music, want_ambient;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0.7, 0.6},
        {3, -1, 1.0, 0.0},
        {"abc", Json::array(), 0.7, 0.6},
        {"0.25", 0.35, 0.25, 0.35},
    };
    for (const auto& c : cases) {
        {
            SaveData save(test::test_settings_key());
            save.set("music_volume", c.music);
            save.set("ambient_volume", c.ambient);
        }
        auto menu = make(1);
        EXPECT_DOUBLE_EQ(menu->music_volume, c.want_music) << c.music.dump();
        EXPECT_DOUBLE_EQ(menu->ambient_volume, c.want_ambient) << c.ambient.dump();
    }
}

TEST_F(MproTest, OpensAndWrapsBothWays) {
    auto menu = make(3);
    input.tap(0.1, SDLK_UP);
    input.tap(0.2, SDLK_DOWN);
    input.tap(0.3, SDLK_RIGHT);
    input.tap(0.4, SDLK_LEFT);
    input.tap(0.5, SDLK_ESCAPE);
    EXPECT_EQ(menu->show(), "back");
    EXPECT_THAT(spoken(6), ElementsAre("Title", "A", "C", "A", "B", "A"));
    EXPECT_THAT(played_labels(), ElementsAre("open", "click", "click", "click", "click", "close"));
}

// Comma walks back from the newest text, period forward to it again; each
// end says its text once more with the edge sound. What the walk says is
// not added to the history, and the keys move nothing.
TEST_F(MproTest, CommaAndPeriodWalkTheHistoryAndStopAtItsEnds) {
    test::write_tone_ogg(cwd.path() / "sounds" / "historyedge.ogg", 220, 0.05);
    auto menu = make(3);
    double t = 0.1;
    for (SDL_Keycode k : {SDLK_DOWN, SDLK_DOWN}) input.tap(t += 0.1, k);
    for (int i = 0; i < 5; ++i) input.tap(t += 0.1, SDLK_COMMA);
    const double oldest_end = t;
    for (int i = 0; i < 5; ++i) input.tap(t += 0.1, SDLK_PERIOD);
    const double newest_end = t;
    input.tap(t += 0.1, SDLK_ESCAPE);
    EXPECT_EQ(menu->show(), "back");
    EXPECT_EQ(menu->selected, 2);
    EXPECT_THAT(spoken(14), ElementsAre("Title", "A", "B", "C",           // opened, walked
                                        "C", "B", "A", "Title", "Title",  // comma to the oldest
                                        "A", "B", "C", "C", "C"));        // period to the newest
    std::vector<double> edges;
    for (const auto& p : played)
        if (p.label == "historyedge") edges.push_back(p.at);
    ASSERT_EQ(edges.size(), 3u);
    EXPECT_NEAR(edges[0], oldest_end, 0.05);
    EXPECT_NEAR(edges[1], newest_end - 0.1, 0.05);
    EXPECT_NEAR(edges[2], newest_end, 0.05);
}

TEST(MessageHistory, HoldsTheLastFiftyAndAnEmptyOneIsAtItsEndAtOnce) {
    MessageHistory history;
    const auto empty = history.step(true);
    EXPECT_FALSE(empty.text);
    EXPECT_TRUE(empty.at_end);
    for (int i = 1; i <= 60; ++i) history.add("text " + std::to_string(i));
    EXPECT_EQ(history.size(), 50u);
    std::vector<std::string> back;
    for (int i = 0; i < 51; ++i) back.push_back(*history.step(true).text);
    EXPECT_EQ(back.front(), "text 60");
    EXPECT_EQ(back[49], "text 11");
    EXPECT_EQ(back[50], "text 11") << "the oldest kept stays the end";
    history.add("text 61");
    EXPECT_EQ(history.step(true).text, "text 61") << "a new text starts the walk again";
}

// Key scripts against the frames in which the selection moved. The menu
// starts at frame 0; a move at the press, the first repeat in the first
// frame more than 500 ms later, then one every second frame.
TEST_F(MproTest, ArrowRepeat) {
    struct Case {
        const char* name;
        std::function<void(test::ScriptedInput&, double)> script;
        std::vector<int> frames;
        int selected;
    };
    const std::vector<Case> cases = {
        {"hold down, release at once stops",
         [](auto& in, double t0) {
             in.press(t0 + 0.0, SDLK_DOWN);
             in.release(t0 + 0.71, SDLK_DOWN);  // between frames 21 and 22
         },
         {0, 16, 18, 20},
         4},
        {"down pressed while up is held turns the repeat; up's release keeps it",
         [](auto& in, double t0) {
             in.press(t0 + 0.0, SDLK_UP);
             in.press(t0 + 0.21, SDLK_DOWN);  // frame 7
             in.release(t0 + 0.31, SDLK_UP);
             in.release(t0 + 0.98, SDLK_DOWN);  // frame 30
         },
         {0, 7, 23, 25, 27, 29},
         4},
        {"releasing left ends a repeat begun with up",
         [](auto& in, double t0) {
             in.press(t0 + 0.0, SDLK_UP);
             in.release(t0 + 0.31, SDLK_LEFT);
             in.release(t0 + 0.9, SDLK_UP);
         },
         {0},
         4},
        {"releasing right does not end a repeat upwards",
         [](auto& in, double t0) {
             in.press(t0 + 0.0, SDLK_UP);
             in.release(t0 + 0.31, SDLK_RIGHT);
             in.release(t0 + 0.62, SDLK_UP);  // frame 19
         },
         {0, 16, 18},
         2},
        {"the window system's own repeats are ignored",
         [](auto& in, double t0) {
             in.press(t0 + 0.0, SDLK_DOWN);
             in.release(t0 + 0.05, SDLK_DOWN);
             for (double t = 0.1; t < 0.9; t += 0.1) in.press(t0 + t, SDLK_DOWN, true);
         },
         {0},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        played.clear();
        // SDL's poll sentinel, left in the queue when the last menu returned
        // mid-batch, would hold the next pushed event back by one frame.
        for (SDL_Event e; SDL_PollEvent(&e) == 1;) {
        }
        // Each case starts on a fresh whole second, its frame 0.
        const double t0 = std::ceil(clock.now()) + 1.0;
        clock.set(t0);
        auto menu = make(5);
        c.script(input, t0);
        input.tap(t0 + 1.5, SDLK_ESCAPE);
        EXPECT_EQ(menu->show(), "back");
        EXPECT_THAT(click_frames(t0), ElementsAreArray(c.frames));
        EXPECT_EQ(menu->selected, c.selected);
    }
}

// The loop blocks instead of waking every frame: a held arrow wakes it only
// for its moves, and an idle menu waits on the queue without a limit until
// the next key.
TEST_F(MproTest, WakesOnlyForKeysAndRepeats) {
    auto menu = make(5);
    input.press(0.0, SDLK_DOWN);
    input.release(0.9, SDLK_DOWN);
    input.tap(30.0, SDLK_ESCAPE);
    EXPECT_EQ(menu->show(), "back");
    EXPECT_THAT(click_frames(0.0), ElementsAre(0, 16, 18, 20, 22, 24, 26));
    std::vector<std::pair<double, int>> timed;
    std::vector<double> unlimited;
    for (const auto& [at, timeout] : input.waits()) {
        if (timeout < 0) {
            unlimited.push_back(at);
        } else {
            timed.emplace_back(at, timeout);
        }
    }
    // One wait before each repeat, each up to a millisecond short of it;
    // the release is handled at the frame after it, then the menu waits.
    ASSERT_EQ(timed.size(), 7u);
    EXPECT_EQ(timed[0].second, 533);
    for (std::size_t i = 1; i < timed.size(); ++i) EXPECT_EQ(timed[i].second, 66) << i;
    EXPECT_THAT(unlimited, ElementsAre(testing::DoubleNear(27 * kFrame, 1e-9)));
}

// An arrow pressed in the batch that ends a submenu is handled by the parent
// after the submenu ran; its repeat still waits 500 ms from the press.
TEST_F(MproTest, RepeatAfterASubmenuCountsFromThePress) {
    auto menu = make(5);
    menu->options[0].submenu = std::shared_ptr<m_pro>(make(2));
    input.tap(0.09, SDLK_RETURN);
    input.tap(1.49, SDLK_ESCAPE);  // leaves the submenu ...
    input.press(1.49, SDLK_DOWN);  // ... in the same batch as this
    input.release(2.3, SDLK_DOWN);
    input.tap(2.5, SDLK_ESCAPE);
    EXPECT_EQ(menu->show(), "back");
    std::vector<double> clicks;
    for (const auto& p : played)
        if (p.label == "click") clicks.push_back(p.at);
    ASSERT_GE(clicks.size(), 2u);
    EXPECT_GT(clicks[1] - clicks[0], 0.5);
    EXPECT_LT(clicks[1] - clicks[0], 0.5 + 2 * kFrame);
}

// Home/End step the music, Page Up/Page Down the sounds; each step is
// stored at once and said; the ends of the range hold.
TEST_F(MproTest, VolumeKeysStepStoreAndSay) {
    struct Case {
        const char* key_name;
        double music, ambient;
        SDL_Keycode key;
        const char* setting;
        std::vector<std::string> said;
        double final_value;
    };
    const Case cases[] = {
        {"home at full",
         1.0,
         0.6,
         SDLK_HOME,
         "music_volume",
         {"Musica 100 por cento", "Musica 100 por cento"},
         1.0},
        {"end from 0.05",
         0.05,
         0.6,
         SDLK_END,
         "music_volume",
         {"Musica 0 por cento", "Musica 0 por cento"},
         0.0},
        {"page down from 0.05",
         0.5,
         0.05,
         SDLK_PAGEDOWN,
         "ambient_volume",
         {"Ambiente 0 por cento", "Ambiente 0 por cento"},
         0.0},
        {"page up from 0.45",
         0.5,
         0.45,
         SDLK_PAGEUP,
         "ambient_volume",
         {"Ambiente 50 por cento", "Ambiente 55 por cento"},
         0.55},
        {"home from 0.24",
         0.24,
         0.6,
         SDLK_HOME,
         "music_volume",
         {"Musica 29 por cento", "Musica 34 por cento"},
         0.34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key_name);
        world.voice().clear();
        {
            SaveData save(test::test_settings_key());
            save.set("music_volume", c.music);
            save.set("ambient_volume", c.ambient);
        }
        auto menu = make(1);
        input.tap(clock.now() + 0.1, c.key);
        input.tap(clock.now() + 0.2, c.key);
        input.tap(clock.now() + 0.3, SDLK_ESCAPE);
        EXPECT_EQ(menu->show(), "back");
        std::vector<std::string> want{"Title", "A"};
        want.insert(want.end(), c.said.begin(), c.said.end());
        EXPECT_EQ(spoken(want.size()), want);
        EXPECT_DOUBLE_EQ(stored(c.setting).get<double>(), c.final_value);
    }
}

// A menu that stayed open while another screen or program stored a volume
// steps from the stored value.
TEST_F(MproTest, VolumeKeyStartsFromWhatAnotherWriterStoredMeanwhile) {
    auto menu = make(1);
    input.tap(clock.now() + 0.1, SDLK_HOME);
    input.tap(clock.now() + 0.2, SDLK_ESCAPE);
    EXPECT_EQ(menu->show(), "back");
    SaveData(test::test_settings_key()).set("music_volume", 0.3);
    input.tap(clock.now() + 0.1, SDLK_HOME);
    input.tap(clock.now() + 0.2, SDLK_ESCAPE);
    EXPECT_EQ(menu->show(), "back");
    EXPECT_EQ(spoken(6), (std::vector<std::string>{"Title", "A", "Musica 55 por cento", "Title",
                                                   "A", "Musica 35 por cento"}));
    EXPECT_DOUBLE_EQ(stored("music_volume").get<double>(), 0.35);
}

TEST_F(MproTest, MusicVolumeReachesTheSharedStream) {
    auto menu = make(1);
    menu->set_background_music("mm.ogg");
    EXPECT_EQ(Mix_VolumeMusic(-1), static_cast<int>(0.5 * 128));  // a new file holds 0.5
    menu->adjust_music_volume(0.05);
    EXPECT_EQ(Mix_VolumeMusic(-1), 70);  // 0.55 * 128 truncated
}

TEST_F(MproTest, EnterOnAnItemWithoutActionOnlyPlaysTheEnterSound) {
    auto menu = make(2);
    input.tap(0.1, SDLK_RETURN);
    input.tap(0.2, SDLK_KP_ENTER);  // the keypad's Enter is not handled
    input.tap(0.3, SDLK_ESCAPE);
    EXPECT_EQ(menu->show(), "back");
    EXPECT_THAT(spoken(2), ElementsAre("Title", "A"));
    EXPECT_THAT(played_labels(), ElementsAre("open", "enter", "close"));
}

TEST_F(MproTest, ActionsReturnTextsOrRunOperations) {
    auto menu = make(0);
    int runs = 0;
    menu->add_item("stay", "stay", [&]() -> MenuStep {
        ++runs;
        return std::nullopt;
    });
    menu->add_item("submit", "submit",
                   []() -> MenuStep { return MenuResult::from_text("submit"); });
    menu->add_item("yes", "yes", std::string("yes"));
    input.tap(0.1, SDLK_RETURN);  // stays open on the same item, says nothing
    input.tap(0.2, SDLK_DOWN);
    input.tap(0.3, SDLK_RETURN);
    EXPECT_EQ(menu->show(), "submit");
    EXPECT_EQ(runs, 1);
    EXPECT_THAT(spoken(3), ElementsAre("Title", "stay", "submit"));

    input.tap(clock.now() + 0.1, SDLK_DOWN);
    input.tap(clock.now() + 0.2, SDLK_RETURN);
    EXPECT_EQ(menu->show(), "yes");
}

// What an operation deep down gives up (a failure, the request to end the
// program) leaves every menu above it as it is, with nothing said for it.
TEST_F(MproTest, AFailureOrTheEndOfTheProgramComesUpThroughEveryMenu) {
    const MenuResult cases[] = {MenuResult::failed(fail("no sound")), MenuResult::end_program()};
    for (const MenuResult& given : cases) {
        SCOPED_TRACE(given.text());
        auto sub = std::shared_ptr<m_pro>(make(0));
        sub->add_item("Run", "Run", [&]() -> MenuStep { return given; });
        auto menu = make(0);
        menu->add_item("Open", "Open", {}, sub);
        input.tap(clock.now() + 0.1, SDLK_RETURN);
        input.tap(clock.now() + 0.2, SDLK_RETURN);
        const MenuResult got = menu->show();
        EXPECT_EQ(got.kind(), given.kind());
        if (given.kind() == MenuResult::Kind::failed) {
            EXPECT_EQ(got.error().message, "no sound");
        }
        EXPECT_EQ(got.text(), given.text());
    }
}

// `selected` is the callers' to set; a value past the end wraps instead of
// reading past the items.
TEST_F(MproTest, SelectedSetOutOfRangeWraps) {
    auto menu = make(0);
    menu->add_item("no", "no", std::string("no"));
    menu->add_item("yes", "yes", std::string("yes"));
    menu->selected = 7;
    input.tap(0.1, SDLK_RETURN);
    EXPECT_EQ(menu->show(false, true), "yes");
}

TEST_F(MproTest, ExitActionFadesTheMusicDuringATwoSecondWait) {
    auto menu = make(0);
    menu->set_background_music("mm.ogg");
    menu->add_item("Exit", "Exit", std::string("exit"));
    input.tap(0.1, SDLK_RETURN);
    EXPECT_EQ(menu->show(), "exit");
    EXPECT_NEAR(clock.now(), 0.1 + 2.0, kFrame + 1e-6);
    // The fade runs during the wait, not after it.
    EXPECT_THAT(probe.waits, Contains(Pair(2.0, true)));
}

TEST_F(MproTest, Escape) {
    for (bool main_menu : {true, false}) {
        SCOPED_TRACE(main_menu ? "main menu" : "other menu");
        played.clear();
        probe.waits.clear();
        clock.set(0);
        auto menu = make(2);
        menu->set_background_music("mm.ogg");
        input.tap(0.1, SDLK_ESCAPE);
        EXPECT_EQ(menu->show(main_menu), main_menu ? "exit" : "back");
        EXPECT_THAT(played_labels(), ElementsAre("open", "close"));
        EXPECT_NEAR(clock.now(), main_menu ? 2.1 : 0.1, kFrame + 1e-6);
        EXPECT_TRUE(music().playing());
        EXPECT_EQ(music().fading_out(), main_menu);
        if (main_menu) {
            EXPECT_THAT(probe.waits, Contains(Pair(2.0, true)));
        }
    }
}

TEST_F(MproTest, SubmenuBackBringsTheReturnAnnouncement) {
    auto sub = std::shared_ptr<m_pro>(make(2));
    sub->set_title_message("Sub");
    auto menu = make(0);
    menu->add_item("First");
    menu->add_item("Open", "Open", {}, sub);
    input.tap(0.1, SDLK_DOWN);
    input.tap(0.2, SDLK_RETURN);
    input.tap(0.3, SDLK_ESCAPE);  // in the submenu
    input.tap(0.4, SDLK_ESCAPE);
    EXPECT_EQ(menu->show(), "back");
    EXPECT_EQ(menu->selected, 0);
    EXPECT_THAT(spoken_per_voice(7),
                UnorderedElementsAre(ElementsAre("Title", "First", "Open", "Title", "First"),
                                     ElementsAre("Sub", "A")));
    EXPECT_THAT(played_labels(),
                ElementsAre("open", "click", "enter", "open", "close", "open", "close"));
}

TEST_F(MproTest, OptionsOnlySaysNothingButTheVolume) {
    auto sub = std::shared_ptr<m_pro>(make(1));
    auto menu = make(0);
    menu->add_item("Open", "Open", {}, sub);
    menu->add_item("Other");
    input.tap(0.1, SDLK_DOWN);
    input.tap(0.2, SDLK_UP);
    input.tap(0.3, SDLK_RETURN);
    input.tap(0.4, SDLK_ESCAPE);  // the submenu itself speaks as usual
    input.tap(0.5, SDLK_HOME);
    input.tap(0.6, SDLK_ESCAPE);
    EXPECT_EQ(menu->show(false, true), "back");
    EXPECT_THAT(spoken_per_voice(3), UnorderedElementsAre(ElementsAre("Musica 55 por cento"),
                                                          ElementsAre("Title", "A")));
    EXPECT_THAT(played_labels(),
                ElementsAre("click", "click", "enter", "open", "close", "open", "close"));
}

TEST_F(MproTest, WindowCloseShutsTheWindowLayerAndEndsEveryMenu) {
    auto sub = std::shared_ptr<m_pro>(make(1));
    auto menu = make(0);
    menu->set_background_music("mm.ogg");
    menu->add_item("Open", "Open", {}, sub);
    input.tap(0.1, SDLK_RETURN);
    input.close_window(0.2);
    input.tap(5.0, SDLK_DOWN);
    EXPECT_EQ(menu->show(true), "exit");
    EXPECT_FALSE(test::window_layer_up());
    EXPECT_FALSE(sdl.screen().is_open());
    // Neither menu took another frame or looked for keys.
    EXPECT_NEAR(clock.now(), 0.2, kFrame + 1e-6);
    EXPECT_EQ(input.pending(), 2u);
    EXPECT_THAT(played_labels(), ElementsAre("open", "enter", "open"));
}

TEST_F(MproTest, WithoutUseSoundsNothingPlays) {
    auto menu = make(2, false);
    input.tap(0.1, SDLK_DOWN);
    input.tap(0.2, SDLK_RETURN);
    input.tap(0.3, SDLK_ESCAPE);
    EXPECT_EQ(menu->show(), "back");
    EXPECT_TRUE(played.empty());
    EXPECT_THAT(spoken(3), ElementsAre("Title", "A", "B"));
}

TEST_F(MproTest, SoundThatCannotBeLoadedIsReportedAndTheMenuStillSpeaks) {
    auto made = m_pro::create(world.rt(), "Test", true, "./sounds/", &sdl.screen());
    auto& menu = *made.value();
    testing::internal::CaptureStdout();
    menu.load_sounds({{"open", "missing.ogg"}, {"click", "menuclick.ogg"}});
    menu.set_background_music("nomusic.ogg");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Erro ao carregar som missing.ogg: "));
    EXPECT_THAT(out, HasSubstr("Erro ao tocar musica de fundo nomusic.ogg: "));
    menu.set_title_message("Title");
    menu.add_item("A");
    menu.add_item("B");
    input.tap(0.1, SDLK_DOWN);
    input.tap(0.2, SDLK_ESCAPE);
    EXPECT_EQ(menu.show(), "back");
    EXPECT_THAT(spoken(3), ElementsAre("Title", "A", "B"));
    EXPECT_THAT(played_labels(), ElementsAre("click"));
}

}  // namespace
}  // namespace ds
