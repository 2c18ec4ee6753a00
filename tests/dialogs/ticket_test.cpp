// What the contact form says of each answer the site may give to a ticket,
// through the real service client against a scripted HTTPS site. (The form
// itself is driven under Xvfb by dialog_check.py.)
#include <gmock/gmock.h>

#include "dialogs/ticket_form.h"
#include "online/net_client.h"
#include "support/fakes.h"
#include "support/https/test_site.h"

namespace ds {
namespace {

Json a_ticket() {
    return Json::parse(
        R"({"name": "Ana", "email": "ana@example.org", "subject": "Hi", "message": "one\ntwo",
                           "message_type": "Feedback"})");
}

class TicketReportTest : public ::testing::Test {
protected:
    TicketReportTest() {
        test::copy_data_folder("languages");
        std::filesystem::create_directories(base());
    }
    std::filesystem::path base() const { return cwd.path() / "base"; }
    NetClient client(const std::string& api) {
        return NetClient(NetEnv{clock, base(), test::test_settings_key(), certs.ca.string()}, api);
    }
    TicketReport submit(const std::string& api) {
        NetClient c = client(api);
        const Translator tr(deployment, speech());
        TicketReport report = submit_ticket(c, a_ticket(), tr);
        c.disconnect();
        return report;
    }

    SpeechEnv speech() {
        SpeechEnv env;
        env.make_voice = voice.factory();
        env.list_processes = [] { return std::vector<platform::ProcessName>{}; };
        return env;
    }

    test::VoiceRecorder voice;
    test::TempCwd cwd;
    test::TestCerts certs = test::TestCerts::make(cwd.path() / "certs");
    test::TestSite site{certs};
    test::FakeClock clock;
    Deployment deployment = [] {
        Deployment d;
        d.settings_key = test::test_settings_key();
        return d;
    }();
};

TEST_F(TicketReportTest, EachAnswerOfTheSite) {
    struct Case {
        const char* answer;
        const char* text;
        const char* caption;
        bool sent;
    };
    const Case cases[] = {
        {R"({"success": true, "ticket_id": 42})", "Ticket submitted successfully! Ticket ID: 42",
         "Success", true},
        {R"({"success": true, "ticket_id": "T-7"})",
         "Ticket submitted successfully! Ticket ID: T-7", "Success", true},
        {R"({"success": true})", "Ticket submitted successfully!", "Success", true},
        {R"({"success": false, "error": "Subject too long"})",
         "Error submitting ticket: Subject too long", "Error", false},
        {R"({"success": false})", "Error submitting ticket: Unknown error", "Error", false},
        {R"({})", "Error submitting ticket: Unknown error", "Error", false},
        {R"([1, 2])", "Connection error: Invalid server response", "Error", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        site.forget_requests();
        site.otherwise({.status = 200, .body = c.answer});
        const TicketReport report = submit(site.origin() + "/dunestomp/api");
        EXPECT_EQ(report.text, c.text);
        EXPECT_EQ(report.caption, c.caption);
        EXPECT_EQ(report.sent, c.sent);
        const auto seen = site.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].path, "/dunestomp/api/ticket.php");
        // The ticket's members in their order.
        EXPECT_EQ(Json::parse(seen[0].body), a_ticket());
        EXPECT_EQ(Json::parse(seen[0].body).begin().key(), "name");
    }
}

TEST_F(TicketReportTest, ASiteOutOfReachIsAConnectionErrorAndNothingIsQueued) {
    const TicketReport report =
        submit("https://127.0.0.1:" + std::to_string(test::refused_port()) + "/dunestomp/api");
    EXPECT_THAT(report.text, ::testing::StartsWith("Connection error: "));
    EXPECT_GT(report.text.size(), std::string("Connection error: ").size());
    EXPECT_FALSE(report.sent);
    EXPECT_FALSE(std::filesystem::exists(base() / "ranking_cache.json"));
    EXPECT_FALSE(std::filesystem::exists(base() / "ranking_local.json"));
}

TEST_F(TicketReportTest, InsertedTextsAreInThePlayersLanguage) {
    SaveData(test::test_settings_key()).set("language", "pt");
    site.otherwise({.status = 200, .body = R"({"success": false})"});
    const Translator pt(deployment, speech());
    EXPECT_EQ(submit(site.origin() + "/dunestomp/api").text,
              "Error submitting ticket: " + pt.get_translation("Unknown error"));
    EXPECT_NE(pt.get_translation("Unknown error"), "Unknown error");
    // The transport's own words, too: its fallback is silent (-s) when nothing answers.
    EXPECT_EQ(
        submit("https://127.0.0.1:" + std::to_string(test::refused_port()) + "/dunestomp/api").text,
        "Connection error: " + pt.get_translation("Empty curl response"));
    EXPECT_NE(pt.get_translation("Empty curl response"), "Empty curl response");
}

}  // namespace
}  // namespace ds
