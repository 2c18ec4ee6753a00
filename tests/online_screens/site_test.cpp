// Against the reference site program over real TLS on loopback, started as a
// player's machine starts it: what the player hears for each outcome, and
// what the site then holds.
#include <gmock/gmock.h>

#include "menus/leaderboard.h"
#include "online/net_client.h"
#include "support/https/local_site.h"
#include "ui/menu_fixture.h"

namespace ds {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class SiteTest : public test::MenuFixture {
protected:
    SiteTest() {
        std::filesystem::create_directories(cwd.path() / "base");
        Runtime& rt = world.rt();
        rt.speech.base_dir = cwd.path() / "base";
        const Deployment d = site.deployment();
        rt.deployment.site_url = d.site_url;
        rt.deployment.site_ca_file = d.site_ca_file;
    }
    void store(const std::string& key, Json value) {
        SaveData(test::test_settings_key()).set(key, std::move(value));
    }
    /// What the player hears for a submission, Enter ready for its message.
    std::string submit(int camels) {
        world.voice().clear();
        input.tap(clock.now() + 20.0, SDLK_RETURN);
        submit_score(world.rt(), camels);
        const auto said = spoken(1);
        return said.empty() ? "" : said.back();
    }
    Json site_list() {
        auto got = NetClient(world.rt()).send_request("GET");
        EXPECT_TRUE(got.ok()) << got.error().message;
        return got.ok() ? (*got)["leaderboard"] : Json();
    }
    /// Logs the club account in as the game's login does; the site's answer.
    Json login(const std::string& email, const std::string& password) {
        http::Session session(world.rt().deployment.site_ca_file);
        auto r = session.post_json(world.rt().deployment.site_url + "/auth/api_login.php",
                                   Json{{"email", email}, {"senha", password}}.dump(), 5.0);
        EXPECT_TRUE(r.ok()) << r.error().message;
        return r.ok() ? Json::parse(r->body, nullptr, false) : Json();
    }

    test::LocalSite site{cwd.path() / "program", cwd.path() / "site-state"};
};

TEST_F(SiteTest, EachPlaceIsToldAndTheMenuReadsTheSitesList) {
    store("player_name", "Ana");
    EXPECT_EQ(
        submit(30),
        "Congratulations! You are the player who stepped on the most camel asses in 5 minutes!");
    EXPECT_EQ(submit(20), "You posted your score! You are in position: 2");
    for (int i = 0; i < 8; ++i) submit(40 + i);
    EXPECT_EQ(submit(25), "You posted your score! You are in position: 10");
    EXPECT_EQ(submit(1),
              "Unfortunately, you didn't make it to the top 10! Play again, and remember! Step on "
              "the camel asses "
              "with all your rage!");

    const Json list = site_list();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0], (Json{{"name", "Ana"}, {"score", 47}}));
    EXPECT_EQ(list[9], (Json{{"name", "Ana"}, {"score", 25}}));

    world.voice().clear();
    input.tap(clock.now() + 10.0, SDLK_DOWN);
    input.tap(clock.now() + 10.2, SDLK_ESCAPE);
    EXPECT_EQ(view_leaderboard(world.rt(), sdl.screen()), "back");
    EXPECT_THAT(spoken(3),
                ElementsAre("Top 10 players. Use arrows to navigate through the leaderboard.",
                            "Position 1: Ana smashed 47 camel asses",
                            "Position 2: Ana smashed 46 camel asses"));
}

TEST_F(SiteTest, AClubLinkedScoreNeedsItsOwnToken) {
    site.add_club_account("rafa@example.org", "Rafa", "camel password");
    const Json linked = login("rafa@example.org", "camel password");
    ASSERT_EQ(linked.value("status", ""), "sucesso") << linked;
    store("club_name", linked["club_name"]);
    store("club_user_id", linked["club_user_id"]);
    store("game_profile_id", linked["game_profile_id"]);

    store("club_auth_token", "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(submit(15), "Error submitting score: The club account could not be confirmed.");
    EXPECT_TRUE(site_list().empty()) << "the refused score is not on the board";
    EXPECT_TRUE(NetClient(world.rt()).load_cached_scores().empty())
        << "a refusal is no reason to queue";

    store("club_auth_token", linked["auth_token"]);
    EXPECT_EQ(
        submit(15),
        "Congratulations! You are the player who stepped on the most camel asses in 5 minutes!");
    EXPECT_EQ(site_list(), Json::array({Json{{"name", "Rafa"}, {"score", 15}}}));
}

TEST_F(SiteTest, AScoreQueuedWhileTheSiteIsDownReachesItWithTheNext) {
    site.stop();
    store("player_name", "Bia");
    EXPECT_EQ(submit(3), "Connection error: score saved locally and will be synchronized later.");

    test::LocalSite again(cwd.path() / "program", cwd.path() / "site-state");
    world.rt().deployment.site_url = again.deployment().site_url;
    EXPECT_EQ(
        submit(5),
        "Congratulations! You are the player who stepped on the most camel asses in 5 minutes!");
    EXPECT_EQ(site_list(), Json::array({Json{{"name", "Bia"}, {"score", 5}},
                                        Json{{"name", "Bia"}, {"score", 3}}}));
    EXPECT_FALSE(std::filesystem::exists(cwd.path() / "base" / "ranking_cache.json"));
}

TEST_F(SiteTest, ATicketIsNumberedByTheSite) {
    NetClient client(world.rt());
    const Json ticket{{"name", "Ana"},
                      {"email", "ana@example.org"},
                      {"subject", "Sound"},
                      {"message", "The wolves are loud."},
                      {"message_type", "Feedback"}};
    for (int expected : {1, 2}) {
        auto answer = client.send_request("TICKET", ticket);
        ASSERT_TRUE(answer.ok()) << answer.error().message;
        EXPECT_EQ((*answer)["success"], true);
        EXPECT_EQ((*answer)["ticket_id"], expected);
    }
}

}  // namespace
}  // namespace ds
