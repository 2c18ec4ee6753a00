// The club login's reading of answers, and the storing of a club account.
#include "online/club_login.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fakes.h"

namespace ds {
namespace {

TEST(ClubLoginAnswer, SuccessRule) {
    struct Case {
        const char* answer;
        bool success;
    };
    const Case cases[] = {
        {R"({"status": "sucesso"})", true},
        {R"({"status": "SUCESSO"})", true},
        {R"({"status": "Sucesso"})", true},
        {R"({"status": " sucesso"})", false},
        {R"({"status": "success"})", false},
        {R"({"status": "success", "logged_in": true})", true},
        {R"({"logged_in": true})", true},
        {R"({"logged_in": false})", false},
        {R"({"logged_in": 0, "status": null})", false},
        {R"({})", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_success(Json::parse(c.answer)), c.success) << c.answer;
}

TEST(ClubLoginAnswer, PayloadThatIsNoObjectFailsWithItsStart) {
    const std::string page = "<html>" + std::string(294, 'x');  // 300 characters
    auto failed = parse_payload(page);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "Unexpected response from login API: " + page.substr(0, 200));

    // Characters, not bytes: 250 two-byte letters give 200 letters back.
    std::string accented;
    for (int i = 0; i < 250; ++i) accented += "\xc3\xa9";
    EXPECT_EQ(parse_payload(accented).error().message,
              "Unexpected response from login API: " + accented.substr(0, 400));
    EXPECT_EQ(parse_payload("short").error().message, "Unexpected response from login API: short");

    EXPECT_EQ(parse_payload("[1, 2]").error().message, "Unexpected response from login API.");
    EXPECT_EQ(parse_payload("\"text\"").error().message, "Unexpected response from login API.");
    auto ok = parse_payload(R"( {"status": "sucesso"} )");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ((*ok)["status"], "sucesso");
}

// Storing the club profile: the profile P is read first, the answer A after it.
TEST(ClubProfileStoring, TableOfProfilesAndAnswers) {
    struct Case {
        const char* what;
        const char* p;
        const char* a;
        const char* player_before;  // JSON
        ClubAccountFound found;
        const char* stored;  // the keys afterwards, JSON; "" when nothing is written
    };
    const Case cases[] = {
        {"everything in P", R"({"club_name": "Ana", "club_user_id": 7, "club_email": "ana@x.org",
            "club_is_admin": true, "auth_token": "t1", "game_profile_id": "g1", "linked_at": "2024-05-01"})",
         "{}", "null", ClubAccountFound::found,
         R"({"club_user_id": 7, "club_name": "Ana", "club_email": "ana@x.org", "club_is_admin": true,
            "club_auth_token": "t1", "game_profile_id": "g1", "club_linked_at": "2024-05-01", "player_name": "Ana"})"},
        {"name from A when P's is empty", R"({"club_name": "", "club_user_id": 8})",
         R"({"club_name": "Bea"})", "null", ClubAccountFound::found,
         R"({"club_user_id": 8, "club_name": "Bea", "club_email": "", "club_is_admin": false,
            "club_auth_token": "", "game_profile_id": "", "club_linked_at": "", "player_name": "Bea"})"},
        {"name from A's nome", R"({"club_name": "", "club_user_id": 9})",
         R"({"club_name": "", "nome": "Carla"})", "\"\"", ClubAccountFound::found,
         R"({"club_user_id": 9, "club_name": "Carla", "player_name": "Carla"})"},
        {"id as the text 42, number texts as digits", R"({"club_name": "Dora", "club_user_id": "42",
            "game_profile_id": 99})",
         "{}", "null", ClubAccountFound::found, R"({"club_user_id": 42, "game_profile_id": "99"})"},
        {"id as a number with a fraction is cut", R"({"club_name": "Eva", "club_user_id": 42.9})",
         "{}", "null", ClubAccountFound::found, R"({"club_user_id": 42})"},
        {"id from A, admin from A, token from A", R"({"club_name": "Fia", "club_is_admin": false})",
         R"({"club_user_id": 5, "club_is_admin": true, "auth_token": "top"})", "null",
         ClubAccountFound::found,
         R"({"club_user_id": 5, "club_is_admin": true, "club_auth_token": "top"})"},
        {"a stored player name is kept", R"({"club_name": "Gil", "club_user_id": 3})", "{}",
         "\"Zed\"", ClubAccountFound::found, R"({"club_name": "Gil", "player_name": "Zed"})"},
        {"no name", R"({"club_user_id": 3})", R"({"nome": ""})", "null", ClubAccountFound::none,
         ""},
        {"no id (zero is none)", R"({"club_name": "Hal", "club_user_id": 0})", "{}", "null",
         ClubAccountFound::none, ""},
        {"an id that is no whole number", R"({"club_name": "Ivo", "club_user_id": "4x2"})", "{}",
         "null", ClubAccountFound::unreadable_id, ""},
        {"an id that is a text with a fraction", R"({"club_name": "Ivo", "club_user_id": "4.5"})",
         "{}", "null", ClubAccountFound::unreadable_id, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempCwd cwd;
        const std::string key = test::test_settings_key();
        SaveData(key).set("player_name", Json::parse(c.player_before));
        const Json before = SaveData(key).data();

        SaveData save(key);
        EXPECT_EQ(store_club_profile(save, Json::parse(c.p), Json::parse(c.a)), c.found);

        const Json after = SaveData(key).data();  // what reached the file
        if (std::string(c.stored).empty()) {
            EXPECT_EQ(after, before);
            continue;
        }
        const Json stored = Json::parse(c.stored);
        for (const auto& [name, value] : stored.items()) EXPECT_EQ(after[name], value) << name;
        EXPECT_EQ(after["club_link_code"], before["club_link_code"]);
    }
}

}  // namespace
}  // namespace ds
