// Score submission and the leaderboard screen: what the player hears, and
// what reaches a scripted HTTPS site over the real transports.
#include "menus/leaderboard.h"

#include <gmock/gmock.h>

#include <chrono>

#include "online/curl_stand_in.h"
#include "online/net_client.h"
#include "online/site_text.h"
#include "support/https/test_site.h"
#include "text/json_text.h"
#include "ui/menu_fixture.h"

namespace ds {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr const char* kBoardTitle =
    "Top 10 players. Use arrows to navigate through the leaderboard.";
constexpr const char* kEmpty = "The leaderboard is empty. Be the first to smash some camel asses!";
constexpr const char* kQueued =
    "Connection error: score saved locally and will be synchronized later.";

Json board(const std::vector<std::pair<std::string, int>>& rows) {
    Json list = Json::array();
    for (const auto& [name, camels] : rows) list.push_back({{"name", name}, {"score", camels}});
    return Json{{"success", true}, {"leaderboard", list}};
}

class ScoryTest : public test::MenuFixture {
protected:
    ScoryTest() {
        std::filesystem::create_directories(cwd.path() / "base");
        Runtime& rt = world.rt();
        rt.speech.base_dir = cwd.path() / "base";
        rt.deployment.site_ca_file = certs.ca.string();
        reach(true);
    }
    /// Points the program at the site, or at a port where nothing listens.
    void reach(bool reachable) {
        world.rt().deployment.site_url =
            (reachable ? site.origin()
                       : "https://127.0.0.1:" + std::to_string(test::refused_port())) +
            "/dunestomp";
    }
    void store(const std::string& key, Json value) {
        SaveData(test::test_settings_key()).set(key, std::move(value));
    }
    /// Keys from `t` on, a tenth of a second apart.
    double keys(double t, std::initializer_list<SDL_Keycode> list) {
        for (SDL_Keycode k : list) input.tap(t += 0.1, k);
        return t;
    }
    /// Submits with Enter ready for the dialog; returns the texts said.
    std::vector<std::string> submit(int camels) {
        world.voice().clear();
        keys(clock.now() + 20.0, {SDLK_RETURN});
        submit_score(world.rt(), camels);
        return spoken(1);
    }
    std::vector<std::string> bodies() const {
        std::vector<std::string> out;
        for (const auto& r : site.requests()) out.push_back(r.body);
        return out;
    }
    NetClient client() { return NetClient(world.rt()); }

    test::TestCerts certs = test::TestCerts::make(cwd.path() / "certs");
    test::TestSite site{certs};
    test::CurlStandIn curl{cwd.path() / "curl"};
};

TEST_F(ScoryTest, TheMessageFollowsTheSitesAnswer) {
    struct Case {
        const char* answer;
        std::string said;
    };
    const std::string regret =
        "Unfortunately, you didn't make it to the top 10! Play again, and remember! Step on the "
        "camel asses "
        "with all your rage!";
    const Case cases[] = {
        {R"({"success": true, "position": 1})",
         "Congratulations! You are the player who stepped on the most camel asses in 5 minutes!"},
        {R"({"success": true, "position": 2})", "You posted your score! You are in position: 2"},
        {R"({"success": true, "position": 10})", "You posted your score! You are in position: 10"},
        {R"({"success": true, "position": 11})", regret},
        {R"({"success": true, "position": 0})", regret},
        {R"({"success": true})", regret},
        {R"({"success": false, "error": "Name too long"})",
         "Error submitting score: Name too long"},
        {R"({"success": false})", "Error submitting score: Unknown error"},
        {R"([{"success": true}])", "Connection error: Invalid server response"},
        // Only a score that the client queued is "saved locally".
        {R"({"success": false, "queued": false, "error": "full"})", "Error submitting score: full"},
        {R"({"success": false, "queued": "yes"})", "Error submitting score: Unknown error"},
        // Texts from the site as a screen reader can take them.
        {"{\"success\": false, \"error\": \"bad\\u0000 na\\nme\\u0007\"}",
         "Error submitting score: bad na me"},
        // Not JSON at all for the reader: kept for later, not lost.
        {"{\"success\": false, \"error\": \"caf\xC3\"}", kQueued},
        {R"({"success": false, "error": {"deep": [1]}})", "Error submitting score: an object"},
        {R"({"success": true, "position": 3.0})",
         "You posted your score! You are in position: 3.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        site.otherwise({200, c.answer});
        EXPECT_THAT(submit(5), ElementsAre(c.said));
    }
}

TEST_F(ScoryTest, ASiteOutOfReachKeepsTheScoreAndTheNextSubmissionSendsBoth) {
    reach(false);
    EXPECT_THAT(submit(7), ElementsAre(kQueued));
    ASSERT_EQ(client().load_cached_scores().size(), 1u);

    reach(true);
    site.otherwise({200, R"({"success": true, "position": 4})"});
    EXPECT_THAT(submit(9), ElementsAre("You posted your score! You are in position: 4"));
    EXPECT_THAT(bodies(), ElementsAre(R"({"name": "Player", "score": 7, "club_name": ""})",
                                      R"({"name": "Player", "score": 9, "club_name": ""})"));
    EXPECT_TRUE(client().load_cached_scores().empty());
}

TEST_F(ScoryTest, PendingScoresGoFirstAndTheNewOneGoesEvenWhenTheyFail) {
    reach(false);
    submit(1);
    submit(2);
    reach(true);
    site.answer_with([](const test::SeenRequest& r) -> test::Canned {
        if (Json::parse(r.body)["score"] == 3) return {200, R"({"success": true, "position": 20})"};
        return {200, R"({"success": false, "error": "busy"})"};
    });
    submit(3);
    std::vector<int> sent;
    for (const auto& body : bodies()) sent.push_back(Json::parse(body)["score"].get<int>());
    EXPECT_THAT(sent, ElementsAre(1, 2, 3));
    EXPECT_EQ(client().load_cached_scores().size(), 2u) << "the two refused ones wait on";
}

TEST_F(ScoryTest, NoCamelNoRequest) {
    reach(false);
    submit(4);
    curl.forget();
    reach(true);
    EXPECT_THAT(submit(0), ElementsAre("Score must be greater than zero."));
    EXPECT_THAT(submit(-2), ElementsAre("Score must be greater than zero."));
    EXPECT_TRUE(site.requests().empty()) << "not even the queue is sent";
    EXPECT_TRUE(curl.runs().empty());
}

TEST_F(ScoryTest, TheSubmissionIsBuiltFromTheSettings) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, Json>> settings;
        const char* body;
    };
    const Case cases[] = {
        {"no names", {}, R"({"name": "Player", "score": 6, "club_name": ""})"},
        {"a club name only",
         {{"club_name", "Rafa"}},
         R"({"name": "Rafa", "score": 6, "club_name": "Rafa"})"},
        {"a player name",
         {{"player_name", "Zoë"}, {"club_name", ""}},
         R"({"name": "Zo\u00eb", "score": 6, "club_name": ""})"},
        {"a linked club account",
         {{"player_name", "Ana"},
          {"club_user_id", 42},
          {"game_profile_id", "gp-7"},
          {"club_auth_token", "tok"}},
         R"({"name": "Ana", "score": 6, "club_name": "Ana", "club_user_id": 42, "game_profile_id": "gp-7", "auth_token": "tok"})"},
        {"a link without its token",
         {{"player_name", "Ana"},
          {"club_name", "Clube"},
          {"club_user_id", 42},
          {"game_profile_id", "gp-7"},
          {"club_auth_token", ""}},
         R"({"name": "Ana", "score": 6, "club_name": "Clube"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("config.dat");
        for (const auto& [key, value] : c.settings) store(key, value);
        site.forget_requests();
        submit(6);
        EXPECT_THAT(bodies(), ElementsAre(c.body));
    }
}

TEST_F(ScoryTest, TheLeaderboardIsAMenuOfEveryEntry) {
    std::vector<std::pair<std::string, int>> rows;
    for (int i = 1; i <= 25; ++i) rows.emplace_back("P" + std::to_string(i), 100 - i);
    Json answer = board(rows);
    answer["leaderboard"][1].erase("name");
    answer["leaderboard"][2].erase("score");
    site.otherwise({200, answer.dump()});
    // Down twice, then Up three times (round to Back and on to the last), Enter
    // on an entry (only its sound), Escape.
    keys(0, {SDLK_DOWN, SDLK_DOWN, SDLK_UP, SDLK_UP, SDLK_UP, SDLK_UP, SDLK_RETURN, SDLK_ESCAPE});
    EXPECT_EQ(view_leaderboard(world.rt(), sdl.screen()), "back");
    EXPECT_THAT(spoken(8), ElementsAre(kBoardTitle, "Position 1: P1 smashed 99 camel asses",
                                       "Position 2: Unknown smashed 98 camel asses",
                                       "Position 3: P3 smashed 0 camel asses",
                                       "Position 2: Unknown smashed 98 camel asses",
                                       "Position 1: P1 smashed 99 camel asses", "Back",
                                       "Position 25: P25 smashed 75 camel asses"));
    EXPECT_THAT(played_labels(), ElementsAre("open", "click", "click", "click", "click", "click",
                                             "click", "enter", "close"));
    ASSERT_EQ(site.requests().size(), 1u);
    EXPECT_EQ(site.requests()[0].method, "GET");
    EXPECT_EQ(site.requests()[0].path, "/dunestomp/api/leaderboard.php");
}

TEST_F(ScoryTest, AnswersWithoutEntriesSayTheLeaderboardIsEmpty) {
    for (const char* answer :
         {R"({"success": true, "leaderboard": []})", R"({"success": false, "error": "x"})",
          R"({"leaderboard": [{"name": "A", "score": 1}]})"}) {
        SCOPED_TRACE(answer);
        site.otherwise({200, answer});
        world.voice().clear();
        keys(clock.now(), {SDLK_RETURN});
        EXPECT_EQ(view_leaderboard(world.rt(), sdl.screen()), std::nullopt);
        EXPECT_THAT(spoken(1), ElementsAre(kEmpty));
    }
}

TEST_F(ScoryTest, OutOfReachTheOldestTenPendingScoresStandIn) {
    reach(false);
    {
        NetClient queueing = client();
        for (int i = 1; i <= 12; ++i)
            (void)queueing.send_request("POST",
                                        Json{{"name", "Me"}, {"score", 50 - i}, {"club_name", ""}});
    }
    world.voice().clear();
    // After the request's pauses on the fake clock.
    keys(clock.now() + 10.0, {SDLK_UP, SDLK_UP, SDLK_ESCAPE});
    EXPECT_EQ(view_leaderboard(world.rt(), sdl.screen()), "back");
    // The 4.8 s of pauses between the attempts are a wait the player is told of.
    EXPECT_THAT(spoken(5),
                ElementsAre("Connecting", kBoardTitle, "Position 1: Me smashed 49 camel asses",
                            "Back", "Position 10: Me smashed 40 camel asses"));
}

TEST_F(ScoryTest, OutOfReachWithNothingPendingSaysTheConnectionError) {
    reach(false);
    keys(clock.now() + 10.0, {SDLK_ESCAPE});
    EXPECT_EQ(view_leaderboard(world.rt(), sdl.screen()), std::nullopt);
    EXPECT_THAT(spoken(2), ElementsAre("Connecting", "Connection error: Empty curl response"));

    reach(true);
    site.otherwise({200, "[1]"});
    world.voice().clear();
    keys(clock.now(), {SDLK_ESCAPE});
    EXPECT_EQ(view_leaderboard(world.rt(), sdl.screen()), std::nullopt);
    EXPECT_THAT(spoken(1), ElementsAre("Connection error: Invalid server response"));
}

TEST_F(ScoryTest, ClosingTheWindowInTheListEndsWithExit) {
    site.otherwise({200, board({{"Ana", 3}}).dump()});
    input.close_window(0.2);
    EXPECT_EQ(view_leaderboard(world.rt(), sdl.screen()), "exit");
    EXPECT_FALSE(test::window_layer_up());
}

TEST_F(ScoryTest, NamesFromTheSiteAreCutAndCleanedBeforeTheyAreSaid) {
    Json answer = board({{"x", 1}, {"y", 2}});
    answer["leaderboard"][0]["name"] = std::string(400000, 'n');
    answer["leaderboard"][1]["name"] = std::string("Bo\0b\xFF", 5);
    site.otherwise({200, to_json_text(answer)});
    keys(0, {SDLK_DOWN, SDLK_ESCAPE});
    EXPECT_EQ(view_leaderboard(world.rt(), sdl.screen()), "back");
    EXPECT_THAT(spoken(3), ElementsAre(kBoardTitle,
                                       "Position 1: " + std::string(kMaxSiteNameChars, 'n') +
                                           " smashed 1 camel asses",
                                       "Position 2: Bob\xEF\xBF\xBD smashed 2 camel asses"));
}

// Past a second of waiting the player hears so, and Escape ends the wait: the
// leaderboard goes back to the menu with nothing more said, a score stays
// queued and is told as such.
TEST_F(ScoryTest, EscapeEndsAWaitThatThePlayerWasToldOf) {
    site.otherwise({.hang = true});
    world.voice().clear();
    // Due at once on the fake clock, read once the wait has lasted a second.
    input.tap(clock.now(), SDLK_ESCAPE);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(view_leaderboard(world.rt(), sdl.screen()), std::nullopt);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    EXPECT_THAT(spoken(1), ElementsAre("Connecting"));
    EXPECT_TRUE(curl.runs().empty()) << "no second way after the player said stop";

    world.voice().clear();
    input.tap(clock.now(), SDLK_ESCAPE);
    keys(clock.now() + 20.0, {SDLK_RETURN});
    submit_score(world.rt(), 8);
    EXPECT_THAT(spoken(2), ElementsAre("Connecting", kQueued));
    ASSERT_EQ(client().load_cached_scores().size(), 1u);
    EXPECT_EQ(client().load_cached_scores()[0]["score"], 8);
}

}  // namespace
}  // namespace ds
