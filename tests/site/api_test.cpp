// The site's rules, asked over real TLS by libcurl.
#include <gtest/gtest.h>

#include "site_fixture.h"

namespace ds::site::test {
namespace {

using nlohmann::json;

class SiteTest : public ::testing::Test {
protected:
    std::string api(const char* path) const { return site.url() + "/api/" + path; }
    std::string auth(const char* path) const { return site.url() + "/auth/" + path; }

    json post_json(const std::string& url, const json& body, long expect_status) {
        Answer a = client->post(url, body.dump());
        EXPECT_EQ(a.code, CURLE_OK) << curl_easy_strerror(a.code);
        EXPECT_EQ(a.status, expect_status) << a.body;
        EXPECT_EQ(a.content_type, "application/json");
        return a.json();
    }

    json score(const std::string& name, int points) {
        return post_json(api("leaderboard.php"),
                         {{"name", name}, {"score", points}, {"club_name", ""}}, 200);
    }

    json leaderboard() {
        Answer a = client->get(api("leaderboard.php"));
        EXPECT_EQ(a.status, 200);
        return a.json();
    }

    json login(const std::string& email, const std::string& password, long expect_status) {
        return post_json(auth("api_login.php"), {{"email", email}, {"senha", password}},
                         expect_status);
    }

    LocalSite site;
    std::unique_ptr<Client> client = site.client();
};

TEST_F(SiteTest, ScoresRankByScoreWithTiesEarlierFirst) {
    struct Case {
        const char* name;
        int score;
        int position;
    };
    const Case cases[] = {
        {"a", 50, 1}, {"b", 30, 2}, {"c", 50, 2},  // a tie goes after the earlier score
        {"d", 70, 1}, {"e", 10, 5}, {"f", 30, 5}, {"g", 40, 4},
        {"h", 20, 7}, {"i", 60, 2}, {"j", 5, 10}, {"k", 1, 11},  // beyond the top ten
        {"l", 5, 11}, {"m", 80, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json answer = score(c.name, c.score);
        EXPECT_EQ(answer["success"], true);
        EXPECT_EQ(answer["position"], c.position);
    }

    json list = leaderboard();
    EXPECT_EQ(list["success"], true);
    std::vector<std::pair<std::string, int>> got;
    for (const auto& e : list["leaderboard"]) got.emplace_back(e["name"], e["score"]);
    std::vector<std::pair<std::string, int>> want = {
        {"m", 80}, {"d", 70}, {"i", 60}, {"a", 50}, {"c", 50},
        {"g", 40}, {"b", 30}, {"f", 30}, {"h", 20}, {"e", 10},
    };
    EXPECT_EQ(got, want);
}

TEST_F(SiteTest, EmptyLeaderboardIsAnEmptyList) {
    json list = leaderboard();
    EXPECT_EQ(list, json({{"success", true}, {"leaderboard", json::array()}}));
}

TEST_F(SiteTest, TicketsAreNumberedFromOne) {
    json ticket = {{"name", "Player"},
                   {"email", "p@example.org"},
                   {"subject", "Sound"},
                   {"message", "Line one\nline two"},
                   {"message_type", "Bug Report"}};
    for (int expected : {1, 2}) {
        json answer = post_json(api("ticket.php"), ticket, 200);
        EXPECT_EQ(answer["success"], true);
        EXPECT_EQ(answer["ticket_id"], expected);
    }
}

TEST_F(SiteTest, LoginGivesTokenAndProfileAndSessionAnswersFromTheCookie) {
    auto account = site.add_account("ana@example.org", "Ana", "right password");
    // The address is matched without regard to case or surrounding blanks.
    json in = login("  Ana@Example.ORG ", "right password", 200);
    EXPECT_EQ(in["status"], "sucesso");
    EXPECT_EQ(in["logged_in"], true);
    ASSERT_TRUE(in["auth_token"].is_string());
    EXPECT_EQ(in["auth_token"].get<std::string>().size(), 64u);
    for (const json* p : {&in, &in["game_profile"]}) {
        EXPECT_EQ((*p)["club_user_id"], account.id);
        EXPECT_EQ((*p)["club_name"], "Ana");
        EXPECT_EQ((*p)["club_email"], "ana@example.org");
        EXPECT_EQ((*p)["club_is_admin"], false);
        EXPECT_EQ((*p)["game_profile_id"], account.game_profile_id);
        EXPECT_TRUE((*p)["linked_at"].is_string());
    }
    EXPECT_EQ(in["game_profile"]["auth_token"], in["auth_token"]);

    Answer session = client->get(auth("session.php"));
    EXPECT_EQ(session.status, 200);
    json s = session.json();
    EXPECT_EQ(s["status"], "sucesso");
    EXPECT_EQ(s["logged_in"], true);
    EXPECT_EQ(s["club_user_id"], account.id);
    EXPECT_EQ(s["game_profile"]["game_profile_id"], account.game_profile_id);

    // Each login gives a token of its own.
    EXPECT_NE(login("ana@example.org", "right password", 200)["auth_token"], in["auth_token"]);
}

TEST_F(SiteTest, LoginRefusesWrongPasswordAndUnknownAddressAlike) {
    site.add_account("ana@example.org", "Ana", "right password");
    for (auto [email, password] : {std::pair{"ana@example.org", "wrong password"},
                                   std::pair{"ana@example.org", "Right password"},
                                   std::pair{"nobody@example.org", "right password"}}) {
        SCOPED_TRACE(std::string(email) + " / " + password);
        json out = login(email, password, 401);
        EXPECT_EQ(out["status"], "erro");
        EXPECT_EQ(out["logged_in"], false);
        EXPECT_EQ(out["error"], "Invalid e-mail or password.");
        EXPECT_FALSE(out.contains("auth_token"));
    }
    // A refused login opens no session.
    EXPECT_EQ(client->get(auth("session.php")).status, 401);
}

TEST_F(SiteTest, SessionWithoutAValidCookieIsNotLoggedIn) {
    site.add_account("ana@example.org", "Ana", "right password");
    login("ana@example.org", "right password", 200);

    // A new client carries no cookie.
    Answer none = site.client()->get(auth("session.php"));
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.json()["logged_in"], false);
    EXPECT_NE(none.json()["status"], "sucesso");

    // The site's cookie after it expired.
    site.now += 24 * 3600 + 1;
    EXPECT_EQ(client->get(auth("session.php")).status, 401);
}

class ClubScoreTest : public SiteTest {
protected:
    void SetUp() override {
        ana = site.add_account("ana@example.org", "Ana", "ana password");
        bea = site.add_account("bea@example.org", "Bea", "bea password");
        ana_token = login("ana@example.org", "ana password", 200)["auth_token"];
        bea_token = login("bea@example.org", "bea password", 200)["auth_token"];
    }

    json claim(std::int64_t user, const std::string& profile, const std::string& token) {
        return {{"name", "Ana"},
                {"score", 12},
                {"club_name", "Ana"},
                {"club_user_id", user},
                {"game_profile_id", profile},
                {"auth_token", token}};
    }

    ClubAccount ana, bea;
    std::string ana_token, bea_token;
};

TEST_F(ClubScoreTest, TheRightTokenFilesTheScore) {
    json answer =
        post_json(api("leaderboard.php"), claim(ana.id, ana.game_profile_id, ana_token), 200);
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer["position"], 1);
    EXPECT_EQ(leaderboard()["leaderboard"].size(), 1u);
}

TEST_F(ClubScoreTest, AClaimThatDoesNotMatchItsAccountIsRefused) {
    struct Case {
        const char* what;
        json body;
        long status;
    };
    json no_token = claim(ana.id, ana.game_profile_id, "");
    no_token.erase("auth_token");
    json only_token = {{"name", "Ana"}, {"score", 12}, {"auth_token", ana_token}};
    const Case cases[] = {
        {"a wrong token", claim(ana.id, ana.game_profile_id, std::string(64, '0')), 403},
        {"another account's token", claim(ana.id, ana.game_profile_id, bea_token), 403},
        {"another account's profile", claim(ana.id, bea.game_profile_id, ana_token), 403},
        {"an account that does not exist", claim(999, ana.game_profile_id, ana_token), 403},
        {"no token", no_token, 400},
        {"a token alone", only_token, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json answer = post_json(api("leaderboard.php"), c.body, c.status);
        EXPECT_EQ(answer["success"], false);
        EXPECT_TRUE(answer["error"].is_string() && !answer["error"].get<std::string>().empty());
    }
    EXPECT_TRUE(leaderboard()["leaderboard"].empty());
}

TEST_F(SiteTest, BadRequestsGetJsonErrors) {
    struct Case {
        const char* what;
        const char* path;  // under the site's prefix
        std::string body;
        long status;
    };
    const Case cases[] = {
        {"broken JSON", "/api/leaderboard.php", "{\"name\": \"a\", ", 400},
        {"not JSON at all", "/api/ticket.php", "hello", 400},
        {"empty body", "/api/leaderboard.php", "", 400},
        {"an array", "/api/leaderboard.php", "[1, 2]", 400},
        {"score as text", "/api/leaderboard.php", R"({"name": "a", "score": "5"})", 400},
        {"score with a fraction", "/api/leaderboard.php", R"({"name": "a", "score": 5.5})", 400},
        {"score as a boolean", "/api/leaderboard.php", R"({"name": "a", "score": true})", 400},
        {"score of zero", "/api/leaderboard.php", R"({"name": "a", "score": 0})", 400},
        {"score too large", "/api/leaderboard.php",
         R"({"name": "a", "score": 18446744073709551615})", 400},
        {"name as a number", "/api/leaderboard.php", R"({"name": 7, "score": 5})", 400},
        // PostgreSQL text cannot hold it: refused alike on every store.
        {"name with a NUL", "/api/leaderboard.php", R"({"name": "a\u0000b", "score": 5})", 400},
        {"blank name", "/api/leaderboard.php", R"({"name": "  ", "score": 5})", 400},
        {"name too long", "/api/leaderboard.php",
         R"({"name": ")" + std::string(101, 'n') + R"(", "score": 5})", 400},
        {"club user id as text", "/api/leaderboard.php",
         R"({"name": "a", "score": 5, "club_user_id": "1", "game_profile_id": "x", "auth_token": "t"})",
         400},
        {"ticket without subject", "/api/ticket.php",
         R"({"name": "a", "email": "e", "message": "m", "message_type": "Other"})", 400},
        {"ticket email as a list", "/api/ticket.php",
         R"({"name": "a", "email": ["e"], "subject": "s", "message": "m", "message_type": "Other"})",
         400},
        {"login broken JSON", "/auth/api_login.php", "{", 400},
        {"login password as a number", "/auth/api_login.php", R"({"email": "a@b", "senha": 1234})",
         400},
        {"body over the limit", "/api/ticket.php", std::string(17 * 1024, ' '), 413},
        {"no such request", "/api/nothing.php", "{}", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Answer a = client->post(site.url() + c.path, c.body);
        ASSERT_EQ(a.code, CURLE_OK) << curl_easy_strerror(a.code);
        EXPECT_EQ(a.status, c.status) << a.body;
        json out = a.json();
        ASSERT_TRUE(out.is_object()) << a.body;
        EXPECT_TRUE(out["error"].is_string());
        if (std::string(c.path).find("/auth/") == 0) {
            EXPECT_EQ(out["status"], "erro");
            EXPECT_EQ(out["logged_in"], false);
        } else {
            EXPECT_EQ(out["success"], false);
        }
    }
    // Nothing of it was filed, and the site still answers.
    EXPECT_TRUE(leaderboard()["leaderboard"].empty());
    EXPECT_EQ(post_json(api("ticket.php"),
                        {{"name", "a"},
                         {"email", "e"},
                         {"subject", "s"},
                         {"message", "m"},
                         {"message_type", "Other"}},
                        200)["ticket_id"],
              1);
}

TEST_F(SiteTest, NamesKeepTheirLettersAndSqlStaysText) {
    const std::string names[] = {"Zé Camelo ñ 🐪", "x'); DROP TABLE scores; --"};
    for (const auto& n : names) score(n, 9);
    json list = leaderboard()["leaderboard"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], names[0]);
    EXPECT_EQ(list[1]["name"], names[1]);
}

// A store whose every operation fails, as a full disk or a lost database
// server would.
class FailingStorage final : public Storage {
public:
    std::int64_t add_score(const NewScore&) override { throw StorageError("disk full"); }
    std::vector<ScoreEntry> top_scores(int) override { throw StorageError("disk full"); }
    std::int64_t add_ticket(const NewTicket&) override { throw StorageError("disk full"); }
    std::optional<ClubAccount> add_club_account(const NewClubAccount&) override {
        throw StorageError("disk full");
    }
    std::optional<ClubAccount> club_account_by_email(std::string_view) override {
        throw StorageError("disk full");
    }
    std::optional<ClubAccount> club_account_by_id(std::int64_t) override {
        throw StorageError("disk full");
    }
    void add_club_token(std::int64_t, std::string_view) override {
        throw StorageError("disk full");
    }
    bool has_club_token(std::int64_t, std::string_view) override {
        throw StorageError("disk full");
    }
    void add_session(std::string_view, std::int64_t, std::int64_t, std::int64_t) override {
        throw StorageError("disk full");
    }
    std::optional<std::int64_t> session_account(std::string_view, std::int64_t) override {
        throw StorageError("disk full");
    }
    std::vector<StoredScore> list_scores(const ScoreListing&) override {
        throw StorageError("disk full");
    }
    bool delete_score(std::int64_t) override { throw StorageError("disk full"); }
    std::vector<StoredTicket> list_tickets(const TicketListing&) override {
        throw StorageError("disk full");
    }
    bool mark_ticket_handled(std::int64_t, std::int64_t) override {
        throw StorageError("disk full");
    }
    std::int64_t revoke_club_credentials(std::int64_t) override { throw StorageError("disk full"); }
    bool set_club_account_disabled(std::int64_t, bool) override { throw StorageError("disk full"); }
    RateWindow count_event(std::string_view, std::int64_t, std::int64_t) override {
        throw StorageError("disk full");
    }
    RateWindow event_window(std::string_view, std::int64_t) override {
        throw StorageError("disk full");
    }
    void ping() override { throw StorageError("disk full"); }
};

TEST(SiteFailures, AFailingStoreGivesJsonErrorsAndTheSiteGoesOn) {
    LocalSite site(std::make_unique<FailingStorage>());
    auto client = site.client();
    struct Case {
        const char* path;
        const char* body;  // nullptr: GET
    };
    const Case cases[] = {
        {"/api/leaderboard.php", nullptr},
        {"/api/leaderboard.php", R"({"name": "a", "score": 3})"},
        {"/api/ticket.php",
         R"({"name": "a", "email": "e", "subject": "s", "message": "m", "message_type": "Other"})"},
        {"/auth/api_login.php", R"({"email": "a@b", "senha": "password"})"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            const std::string url = site.url() + c.path;
            Answer a = c.body ? client->post(url, c.body) : client->get(url);
            ASSERT_EQ(a.code, CURLE_OK) << curl_easy_strerror(a.code);
            json out = a.json();
            ASSERT_TRUE(out.is_object()) << a.body;
            EXPECT_EQ(a.status, 500);
            EXPECT_TRUE(out["error"].is_string());
        }
    }
}

}  // namespace
}  // namespace ds::site::test
