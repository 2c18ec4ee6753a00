// The settings menu with scripted keys; the name and login dialogs answer
// for the player (the dialogs themselves are driven in tests/dialogs).
#include "menus/settings.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "menus/menu.h"
#include "menus/screen_fixture.h"
#include "settings/stored_value.h"

namespace ds {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char* kTitle =
    "Settings. Use arrows to select an option and press enter to confirm.";
constexpr const char* kMainTitle = "Use arrows and press enter to select.";
constexpr const char* kLanguageTitle =
    "Select your preferred language. Use arrows to choose and press enter to confirm.";

class SettingsTest : public test::ScreenFixture {
protected:
    SettingsTest() {
        main = std::move(
            m_pro::create(world.rt(), "Dunestomp Main Menu", true, "./sounds/", &sdl.screen())
                .value());
        main->load_sounds(standard_menu_sounds());
        main->set_title_message(kMainTitle);
        main->add_item("Play");
        main->add_item("Settings");
        main->selected = 1;
    }
    /// The visit's end as a text: "" when the player went back.
    std::string visit() {
        const MenuStep step = settings_submenu(world.rt(), sdl.screen(), *main, audio);
        return step ? step->text() : std::string();
    }
    SaveData store() const { return SaveData(test::test_settings_key()); }
    void link_account() {
        SaveData save = store();
        save.set("club_user_id", 7);
        save.set("club_name", "Ana");
        save.set("club_email", "ana@example.org");
        save.set("club_is_admin", true);
        save.set("club_auth_token", "token-7");
        save.set("game_profile_id", "g-7");
        save.set("club_linked_at", "2024-05-01 10:00:00");
        save.set("player_name", "Ana");
        save.set("club_link_code", "kept");
    }

    std::unique_ptr<m_pro> main;
};

// Items without an account: name, club, language, walk mode, logo, exit confirmation, Back.
TEST_F(SettingsTest, EachToggleWritesItsValueSaysItsWordAndRebuildsAtTheFirstItem) {
    struct Case {
        const char* key;
        const char* stored;  // JSON; "absent" removes the key
        int position;
        const char* item;
        const char* written;  // JSON
        const char* word;
        const char* item_after;
    };
    const Case cases[] = {
        {"walk_mode", R"("classic")", 3, "Disable Classic Walk Mode", R"("wasd")", "Disabled",
         "Enable Classic Walk Mode"},
        {"walk_mode", R"("wasd")", 3, "Enable Classic Walk Mode", R"("classic")", "Enabled",
         "Disable Classic Walk Mode"},
        {"walk_mode", "absent", 3, "Enable Classic Walk Mode", R"("classic")", "Enabled",
         "Disable Classic Walk Mode"},
        {"play_logo", "true", 4, "Disable Play Logo on Start", "false", "Disabled",
         "Enable Play Logo on Start"},
        {"play_logo", "false", 4, "Enable Play Logo on Start", "true", "Enabled",
         "Disable Play Logo on Start"},
        {"confirm_exit", "true", 5, "Disable Confirm Exit", "false", "Disabled",
         "Enable Confirm Exit"},
        {"confirm_exit", "null", 5, "Enable Confirm Exit", "true", "Enabled",
         "Disable Confirm Exit"},
        {"headphones_3d", "absent", 6, "Enable 3D Sound for Headphones", "true", "Enabled",
         "Disable 3D Sound for Headphones"},
        {"headphones_3d", "true", 6, "Disable 3D Sound for Headphones", "false", "Disabled",
         "Enable 3D Sound for Headphones"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.stored);
        {
            SaveData save = store();
            save.set(c.key, std::string(c.stored) == "absent" ? Json() : Json::parse(c.stored));
        }
        forget_said();
        double t = repeat(clock.now(), SDLK_DOWN, c.position);
        t = keys(t, {SDLK_RETURN});
        t = repeat(t, SDLK_DOWN, c.position);
        keys(t, {SDLK_ESCAPE});
        EXPECT_EQ(visit(), "");

        EXPECT_EQ(store().get(c.key), Json::parse(c.written));
        // Opened, walked to the item, Enter, rebuilt at the first item,
        // walked to the item again, Escape back to the main menu.
        const auto s = said();
        const auto p = static_cast<std::size_t>(c.position);
        ASSERT_EQ(s.size(), 2 + p + 3 + p + 2);
        EXPECT_EQ(s[1 + p], c.item);
        EXPECT_THAT(std::vector<std::string>(s.begin() + 2 + p, s.begin() + 5 + p),
                    ElementsAre(c.word, kTitle, "Change Your Name"));
        EXPECT_EQ(s[4 + 2 * p], c.item_after);
        EXPECT_THAT(std::vector<std::string>(s.end() - 2, s.end()),
                    ElementsAre(kMainTitle, "Play"));
        EXPECT_EQ(main->selected, 0);
    }
}

// The switch resets the game's device where it stands: a sound playing
// across it plays on, and the device renders as switched from then on.
TEST_F(SettingsTest, HeadphonesSwitchResetsTheOpenDeviceWithoutStoppingItsSounds) {
    test::write_tone_ogg("sounds/camel.ogg", 440, 30.0);
    ASSERT_TRUE(audio.audio_manager.play_spatial("sounds/camel.ogg"));
    ASSERT_FALSE(audio.device.hrtf_active());
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        double t = repeat(clock.now(), SDLK_DOWN, 6);
        keys(t, {SDLK_RETURN, SDLK_ESCAPE});
        EXPECT_EQ(visit(), "");
        EXPECT_EQ(setting_is_true(store().get("headphones_3d")), on);
        EXPECT_EQ(audio.device.hrtf_active(), on);
        EXPECT_TRUE(audio.device.is_open());
        ASSERT_EQ(audio.audio_manager.source_count(), 1u);
        EXPECT_TRUE(audio.audio_manager.sources().front().is_playing());
    }
}

// OpenAL Soft told to refuse HRTF stands for a device that cannot do it: the
// switch is stored, stereo panning stays, and the menu says so once.
TEST_F(SettingsTest, ADeviceWithoutHeadphonesSoundSaysSoOnceAndKeepsPanning) {
#ifdef _WIN32
    GTEST_SKIP() << "OpenAL Soft 1.24 grants HRTF when asked, whatever its configuration says";
#endif
    const auto conf = cwd.path() / "alsoft.conf";
    std::ofstream(conf) << "[general]\nhrtf = false\n";
    // Read at the first OpenAL call of the process: CTest runs each case alone.
    setenv("ALSOFT_CONF", conf.string().c_str(), 1);
    double t = repeat(0, SDLK_DOWN, 6);
    t = keys(t, {SDLK_RETURN});
    keys(t, {SDLK_ESCAPE});
    EXPECT_EQ(visit(), "");
    EXPECT_TRUE(setting_is_true(store().get("headphones_3d")));
    EXPECT_FALSE(audio.device.hrtf_active());
    const auto s = said();
    const std::string note =
        "This sound device cannot play 3D sound for headphones, so it keeps stereo panning.";
    EXPECT_EQ(std::count(s.begin(), s.end(), note), 1);
    const auto at = std::find(s.begin(), s.end(), "Enabled");
    ASSERT_NE(at, s.end());
    EXPECT_EQ(*(at + 1), note);
}

TEST_F(SettingsTest, NameRuleAndTrimming) {
    struct Case {
        std::optional<std::string> typed;
        const char* said;
        const char* stored;  // JSON
    };
    const Case cases[] = {
        // The translator's patterns insert what they caught in lower case.
        {"  Bob  ", "Your name has been changed to bob", R"("Bob")"},
        {"R2D2 Unit 7", "Your name has been changed to r2d2 unit 7", R"("R2D2 Unit 7")"},
        {"Bob  Smith", "Invalid name. Use only letters, numbers, and single spaces.", "null"},
        {"Jos\xc3\xa9", "Invalid name. Use only letters, numbers, and single spaces.", "null"},
        {"Jean-Luc", "Invalid name. Use only letters, numbers, and single spaces.", "null"},
        {"", "Name change cancelled", "null"},
        {"   ", "Name change cancelled", "null"},
        {std::nullopt, "Name change cancelled", "null"},
        {"Player", "Your name has been changed to player", R"("Player")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.value_or("(cancelled)"));
        store().set("player_name", nullptr);
        forget_said();
        dialogs.opened.clear();
        dialogs.names = {c.typed};
        keys(clock.now(), {SDLK_RETURN, SDLK_ESCAPE});
        EXPECT_EQ(visit(), "");
        EXPECT_THAT(dialogs.opened, ElementsAre("name Player"));
        EXPECT_EQ(store().get("player_name"), Json::parse(c.stored));
        EXPECT_THAT(said(),
                    ElementsAreArray<std::string>({kTitle, "Change Your Name", c.said, kTitle,
                                                   "Change Your Name", kMainTitle, "Play"}));
    }
    // A stored name is what the dialog starts from.
    store().set("player_name", "Ana");
    dialogs.opened.clear();
    keys(clock.now(), {SDLK_RETURN, SDLK_ESCAPE});
    EXPECT_EQ(visit(), "");
    EXPECT_THAT(dialogs.opened, ElementsAre("name Ana"));
    EXPECT_EQ(store().get("player_name"), "Ana");
}

TEST_F(SettingsTest, LogOutClearsTheSevenKeysAndKeepsTheNameAndLinkCode) {
    link_account();
    keys(0, {SDLK_DOWN, SDLK_DOWN, SDLK_RETURN});
    EXPECT_EQ(visit(), "reload");
    EXPECT_THAT(said(), ElementsAre(kTitle, "Change Your Name", "Club Ondrake linked successfully.",
                                    "Log out Clube Ondrake", "Clube Ondrake offline"));
    const SaveData after = store();
    for (const char* key : {"club_user_id", "club_name", "club_email", "club_auth_token",
                            "game_profile_id", "club_linked_at"}) {
        EXPECT_TRUE(after.data().contains(key)) << key;
        EXPECT_TRUE(after.get(key).is_null()) << key;
    }
    EXPECT_EQ(after.get("club_is_admin"), false);
    EXPECT_EQ(after.get("player_name"), "Ana");
    EXPECT_EQ(after.get("club_link_code"), "kept");
}

TEST_F(SettingsTest, ClubItemsFollowTheStoredAccount) {
    struct Case {
        const char* id;  // JSON
        const char* name;
        const char* status;
        bool logout_item;
    };
    const Case cases[] = {
        {"7", R"("Ana")", "Club Ondrake linked successfully.", true},
        {"7", R"("")", "Clube Ondrake offline", true},
        {"0", R"("Ana")", "Clube Ondrake offline", false},
        {"null", "null", "Clube Ondrake offline", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.name);
        store().set("club_user_id", Json::parse(c.id));
        store().set("club_name", Json::parse(c.name));
        forget_said();
        keys(clock.now(), {SDLK_DOWN, SDLK_DOWN, SDLK_ESCAPE});
        EXPECT_EQ(visit(), "");
        const auto s = said();
        ASSERT_GE(s.size(), 4u);
        EXPECT_EQ(s[2], c.status);
        EXPECT_EQ(s[3], c.logout_item ? "Log out Clube Ondrake" : "Change Language");
    }
}

TEST_F(SettingsTest, ClubLoginReloadsWhenLinkedAndStaysOnItsItemWhenCancelled) {
    // Cancelled: nothing said, still on item 2 (Down goes on to the language item).
    keys(0, {SDLK_DOWN, SDLK_RETURN, SDLK_DOWN, SDLK_ESCAPE});
    EXPECT_EQ(visit(), "");
    EXPECT_THAT(said(), ElementsAre(kTitle, "Change Your Name", "Clube Ondrake offline",
                                    "Change Language", kMainTitle, "Play"));

    forget_said();
    dialogs.log_in = [](SaveData& save) {
        save.set("club_user_id", 9);
        save.set("club_name", "Bea");
        return true;
    };
    keys(clock.now(), {SDLK_DOWN, SDLK_RETURN});
    EXPECT_EQ(visit(), "reload");
    EXPECT_THAT(said(), ElementsAre(kTitle, "Change Your Name", "Clube Ondrake offline",
                                    "Club Ondrake linked successfully."));
    EXPECT_THAT(dialogs.opened, ElementsAre("club login", "club login"));
}

TEST_F(SettingsTest, LanguageMenuEscapeRebuildsAndTheWindowClosedEndsTheProgram) {
    keys(0, {SDLK_DOWN, SDLK_DOWN, SDLK_RETURN, SDLK_ESCAPE, SDLK_ESCAPE});
    EXPECT_EQ(visit(), "");
    EXPECT_THAT(said(), ElementsAre(kTitle, "Change Your Name", "Clube Ondrake offline",
                                    "Change Language", kLanguageTitle, "English", kTitle,
                                    "Change Your Name", kMainTitle, "Play"));

    forget_said();
    double t = keys(clock.now(), {SDLK_DOWN, SDLK_DOWN, SDLK_RETURN});
    input.close_window(t + 0.1);
    input.tap(t + 0.5, SDLK_ESCAPE);
    EXPECT_EQ(visit(), "exit");
    EXPECT_FALSE(test::window_layer_up());
    EXPECT_EQ(said().back(), "English");
    EXPECT_EQ(store().get("language"), Json());
}

TEST(NameRule, WholeNameOfSingleSpacedAsciiWords) {
    for (const char* good : {"A", "Bob", "bob 2", "R2D2", "x Y z 9"})
        EXPECT_TRUE(is_valid_player_name(good)) << good;
    for (const char* bad :
         {"", " Bob", "Bob ", "Bob  Smith", "Jean-Luc", "O'Neil", "Bob_1", "Zo\xc3\xab", "a\tb"})
        EXPECT_FALSE(is_valid_player_name(bad)) << bad;
}

// From the main menu: Settings, Change Language, Portuguese.
class LanguageChangeTest : public test::ScreenFixture {
protected:
    std::string run() {
        const MenuResult result = menu(world.rt(), sdl.screen(), audio);
        return result.kind() != MenuResult::Kind::failed ? result.text() : result.error().message;
    }
};

TEST_F(LanguageChangeTest, ReloadsTheMainMenusTranslatorAndTheNextMainMenuSpeaksIt) {
    double t = repeat(0, SDLK_DOWN, 4);  // Settings
    t = keys(t, {SDLK_RETURN});
    t = keys(t, {SDLK_DOWN, SDLK_DOWN, SDLK_RETURN});  // Change Language
    keys(t, {SDLK_DOWN, SDLK_RETURN});                 // Português
    EXPECT_EQ(run(), "reload");
    EXPECT_EQ(SaveData(test::test_settings_key()).get("language"), "pt");
    const Translator pt(world.rt());
    ASSERT_EQ(pt.language_code(), "pt");
    const auto s = said();
    ASSERT_FALSE(s.empty());
    // Said by the main menu's translator, already in Portuguese.
    EXPECT_EQ(s.back(), pt.get_translation("Language changed to Portuguese"));
    EXPECT_NE(s.back(), "Language changed to Portuguese");

    forget_said();
    keys(clock.now(), {SDLK_ESCAPE});
    EXPECT_EQ(run(), "exit");
    EXPECT_THAT(said(), ElementsAre(pt.get_translation(kMainTitle), pt.get_translation("Play")));
    EXPECT_NE(said().front(), kMainTitle);
}

}  // namespace
}  // namespace ds
