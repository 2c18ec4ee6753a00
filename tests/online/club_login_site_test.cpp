// The club login over real TLS: against the reference site program, as a
// player's machine runs it, and against a scripted site for the answers the
// reference site never gives. Both ways are real: libcurl and the curl child.
#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "online/club_login.h"
#include "support/fakes.h"
#include "support/https/local_site.h"
#include "support/https/test_site.h"

namespace ds {
namespace {

using ::testing::ElementsAre;

constexpr const char* kEmail = "dora@example.org";
constexpr const char* kPassword = "sand dunes 42";
constexpr const char* kLoginLine = "POST /dunestomp/auth/api_login.php";
constexpr const char* kSessionLine = "GET /dunestomp/auth/session.php";

class ReferenceSiteLogin : public ::testing::Test {
protected:
    ReferenceSiteLogin() { site.add_club_account(kEmail, "Dora Dunas", kPassword); }

    /// The site's log lines that name `request`, with the status it answered.
    /// The site writes a line once its answer is out, so the lines are read
    /// until they have stood still for a moment.
    std::vector<std::string> answered(const std::string& request) const {
        std::vector<std::string> out = read_log(request);
        for (int still = 0, waited = 0; still < 4 && waited < 60; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            auto again = read_log(request);
            still = again == out ? still + 1 : 0;
            out = std::move(again);
        }
        return out;
    }
    std::vector<std::string> read_log(const std::string& request) const {
        std::vector<std::string> out;
        std::ifstream in(cwd.path() / "state" / "site.log");
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find(request);
            if (at != std::string::npos) out.push_back(line.substr(at));
        }
        return out;
    }

    test::TempCwd cwd;
    test::LocalSite site{cwd.path() / "program", cwd.path() / "state"};
    Deployment d = site.deployment();
};

TEST_F(ReferenceSiteLogin, TheRightPasswordLinksTheAccountWithTheLoginsToken) {
    auto answer = _login_club_account(d, kEmail, kPassword);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    // The session step carries no cookie of the login, so this site refuses
    // it: the login answer comes back, with its token.
    EXPECT_THAT(answered(kLoginLine), ElementsAre(std::string(kLoginLine) + " 200"));
    EXPECT_THAT(answered(kSessionLine), ElementsAre(std::string(kSessionLine) + " 401"));
    EXPECT_TRUE(is_success(*answer));
    const std::string token = (*answer)["auth_token"].get<std::string>();
    EXPECT_FALSE(token.empty());

    SaveData save(test::test_settings_key());
    EXPECT_EQ(store_club_profile(save, (*answer)["game_profile"], *answer),
              ClubAccountFound::found);
    const SaveData stored(test::test_settings_key());
    EXPECT_EQ(stored.get("club_name"), "Dora Dunas");
    EXPECT_EQ(stored.get("club_email"), kEmail);
    EXPECT_TRUE(stored.get("club_user_id").is_number_integer());
    EXPECT_EQ(stored.get("club_auth_token"), token);
    EXPECT_FALSE(stored.get("game_profile_id").get<std::string>().empty());
    EXPECT_EQ(stored.get("player_name"), "Dora Dunas");
}

TEST_F(ReferenceSiteLogin, AWrongPasswordReachesTheSiteTwice) {
    auto answer = _login_club_account(d, kEmail, "not the password");
    ASSERT_FALSE(answer.ok());
    EXPECT_FALSE(answer.error().message.empty());
    EXPECT_THAT(answered(kLoginLine),
                ElementsAre(std::string(kLoginLine) + " 401", std::string(kLoginLine) + " 401"));
    EXPECT_TRUE(answered(kSessionLine).empty());
}

TEST_F(ReferenceSiteLogin, TheFallbackAloneThroughTheRealCurl) {
    auto answer = _login_club_account_via_curl(d, kEmail, kPassword);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ((*answer)["status"], "sucesso");
    EXPECT_FALSE((*answer)["auth_token"].get<std::string>().empty());
    auto refused = _login_club_account_via_curl(d, kEmail, "not the password");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message, "Account login failed.") << "the site's own reason is given";
    EXPECT_EQ(answered(kLoginLine).size(), 2u);
    EXPECT_TRUE(answered(kSessionLine).empty()) << "the fallback has no session step";
}

// Answers the reference site never gives, scripted.
class ScriptedSiteLogin : public ::testing::Test {
protected:
    Deployment site_of(const test::TestSite& s) const {
        Deployment d;
        d.site_url = s.origin() + "/dunestomp";
        d.site_ca_file = certs.ca.string();
        return d;
    }
    Result<Json> login() { return _login_club_account(site_of(site), kEmail, kPassword); }

    test::TempCwd cwd;
    test::TestCerts certs = test::TestCerts::make(cwd.path() / "certs");
    test::TestSite site{certs};
};

TEST_F(ScriptedSiteLogin, ASessionAnswerGetsTheLoginsTokenWhereItHasNone) {
    struct Case {
        const char* login;
        const char* session;
        const char* given;
    };
    const Case cases[] = {
        {R"({"status": "sucesso", "auth_token": "tok"})",
         R"({"logged_in": true, "club_user_id": 5, "game_profile": {"club_name": "Ana"}})",
         R"({"logged_in": true, "club_user_id": 5, "game_profile": {"club_name": "Ana", "auth_token": "tok"},
             "auth_token": "tok"})"},
        {R"({"status": "sucesso", "auth_token": "tok"})",
         R"({"status": "Sucesso", "auth_token": "own", "game_profile": {"auth_token": "mine"}})",
         R"({"status": "Sucesso", "auth_token": "own", "game_profile": {"auth_token": "mine"}})"},
        {R"({"status": "sucesso", "auth_token": "tok"})",
         R"({"logged_in": true, "game_profile": "none"})",
         R"({"logged_in": true, "game_profile": "none", "auth_token": "tok"})"},
        // A session that does not succeed: the login answer, its number token as digits.
        {R"({"logged_in": true, "auth_token": 12345})", R"({"status": "erro"})",
         R"({"logged_in": true, "auth_token": "12345"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        site.forget_requests();
        site.script(
            {{.status = 200, .body = c.login, .headers = {{"Set-Cookie", "sid=abc; Path=/"}}},
             {.status = 200, .body = c.session}});
        auto answer = login();
        ASSERT_TRUE(answer.ok()) << answer.error().message;
        EXPECT_EQ(*answer, Json::parse(c.given));
        const auto seen = site.requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].path, "/dunestomp/auth/api_login.php");
        EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
        EXPECT_EQ(seen[0].header("Accept"), "application/json, text/plain, */*");
        EXPECT_EQ(seen[0].header("Connection"), "close");
        EXPECT_THAT(seen[0].header("User-Agent"), ::testing::StartsWith("Mozilla/5.0"));
        const Json body = Json::parse(seen[0].body);
        EXPECT_EQ(body, Json::parse(R"({"email": "dora@example.org", "senha": "sand dunes 42"})"));
        EXPECT_EQ(body.begin().key(), "email");
        EXPECT_EQ(seen[1].path, "/dunestomp/auth/session.php");
        EXPECT_EQ(seen[1].header("Cookie"), "") << "the session step carries nothing of the login";
    }
}

TEST_F(ScriptedSiteLogin, WhatTheFallbackIsGivenAndWhatFailsThroughIt) {
    const std::string page = "<html>" + std::string(294, 'x');  // an error page of 300 characters
    struct Case {
        const char* what;
        test::Canned canned;
        const char* failure;  // "" for the page's start
    };
    const Case cases[] = {
        {"an error page", {.status = 502, .body = page, .content_type = "text/html"}, ""},
        {"a refusal with a mensagem",
         {.status = 401, .body = R"({"mensagem": "Senha incorreta"})"},
         "Senha incorreta"},
        {"an error before the mensagem",
         {.status = 401, .body = R"({"error": "Locked", "mensagem": "x"})"},
         "Locked"},
        {"a refusal without a reason",
         {.status = 200, .body = R"({"status": "falha"})"},
         "Account login failed."},
        {"JSON that is no object", {.status = 200, .body = "[1]"}, "Account login failed."},
        {"nothing at all", {.status = 200, .body = "  \n"}, "Empty response from login API."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        site.forget_requests();
        site.otherwise(c.canned);
        auto answer = login();
        ASSERT_FALSE(answer.ok());
        const std::string want = *c.failure
                                     ? std::string(c.failure)
                                     : "Unexpected response from login API: " + page.substr(0, 200);
        EXPECT_EQ(answer.error().message, want);
        // Both ways reached the site: the first, then the curl child with its own headers.
        const auto seen = site.requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].method, "POST");
        EXPECT_EQ(seen[1].path, "/dunestomp/auth/api_login.php");
        EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
        EXPECT_EQ(seen[1].header("Accept"), "application/json, text/plain, */*");
        EXPECT_THAT(seen[1].header("User-Agent"), ::testing::StartsWith("curl/"));
        EXPECT_EQ(seen[1].body, R"({"email": "dora@example.org", "senha": "sand dunes 42"})");
    }
}

}  // namespace
}  // namespace ds
