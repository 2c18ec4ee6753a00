// The service client against a scripted HTTPS site on loopback: the real
// libcurl session, the real curl child (behind a recording stand-in) and
// real queue files; only the clock is fake.
#include "online/net_client.h"

#include <gmock/gmock.h>

#include "online/curl_stand_in.h"
#include "support/fakes.h"
#include "support/https/test_site.h"
#include "text/json_text.h"

namespace ds {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120.0.0.0 Safari/537.36";

Json score(const std::string& name, int camels) {
    Json s = Json::object();
    s["name"] = name;
    s["score"] = camels;
    s["club_name"] = "";
    return s;
}

Json read_json(const std::filesystem::path& path) {
    return Json::parse(test::read_text(path), nullptr, false);
}

class NetClientTest : public ::testing::Test {
protected:
    NetClientTest() { std::filesystem::create_directories(base()); }

    std::filesystem::path base() const { return cwd.path() / "base"; }
    std::string api() const { return site.origin() + "/dunestomp/api"; }
    std::string refused_api() const {
        return "https://127.0.0.1:" + std::to_string(test::refused_port()) + "/dunestomp/api";
    }
    NetEnv env(std::string ca = "") {
        return NetEnv{clock, base(), test::test_settings_key(),
                      ca.empty() ? certs.ca.string() : ca};
    }
    NetClient client(const std::string& url) { return NetClient(env(), url); }
    std::filesystem::path cache() const { return base() / "ranking_cache.json"; }
    std::filesystem::path local() const { return base() / "ranking_local.json"; }
    /// Queues scores through a site that cannot be reached.
    void queue(const std::vector<Json>& scores) {
        NetClient c = client(refused_api());
        for (const Json& s : scores) {
            auto answer = c.send_request("POST", s);
            ASSERT_TRUE(answer.ok()) << answer.error().message;
            ASSERT_TRUE((*answer)["queued"].get<bool>());
        }
        curl.forget();
    }
    /// The site's requests that came from the libcurl session.
    std::size_t primary_requests() const {
        std::size_t n = 0;
        for (const auto& r : site.requests()) n += r.header("User-Agent") == kUserAgent ? 1 : 0;
        return n;
    }

    test::TempCwd cwd;
    test::TestCerts certs = test::TestCerts::make(cwd.path() / "certs");
    test::TestSite site{certs};
    test::FakeClock clock;
    test::CurlStandIn curl{cwd.path() / "curl"};
};

// Every way an answer can go wrong, against both kinds of request. A GET
// tries the session three times with pauses of 0.8, 1.6 and 2.4 s before the
// curl child; a POST tries each transport once and queues when both fail.
TEST_F(NetClientTest, FaultsOfTheSiteAgainstGetAndPost) {
    enum class Ends { answer, failure, queued };
    struct Case {
        const char* name;
        test::Canned canned;
        bool refused;
        int get_attempts;
        bool fallback;  // the primary fails, so the curl child runs once
        Ends get_ends;
        Ends post_ends;
        Json answer;  // when one comes
    };
    const Json error_object = Json::parse(R"({"success": false, "error": "database down"})");
    const Case cases[] = {
        {"500 with a JSON body",
         {500, error_object.dump()},
         false,
         3,
         true,
         Ends::answer,
         Ends::answer,
         error_object},
        {"empty body", {200, "  \n"}, false, 1, false, Ends::answer, Ends::answer, Json::object()},
        {"not JSON",
         {200, "<html>busy</html>", "text/html"},
         false,
         3,
         true,
         Ends::failure,
         Ends::queued,
         {}},
        {"a JSON array",
         {200, "[1, 2]"},
         false,
         1,
         false,
         Ends::answer,
         Ends::answer,
         Json::parse("[1, 2]")},
        {"an answer that never comes",
         {.hang = true},
         false,
         3,
         true,
         Ends::failure,
         Ends::queued,
         {}},
        {"a refused connection", {}, true, 3, true, Ends::failure, Ends::queued, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        site.otherwise(c.canned);
        const std::string url = c.refused ? refused_api() : api();

        site.forget_requests();
        curl.forget();
        NetClient get_client = client(url);
        auto got = get_client.send_request("GET", Json::object(), 1000);
        const double pauses = c.get_attempts == 3 ? 4.8 : 0.0;
        EXPECT_NEAR(clock.total_slept(), pauses, 1e-9);
        clock = test::FakeClock();
        if (!c.refused) {
            EXPECT_EQ(primary_requests(), static_cast<std::size_t>(c.get_attempts));
        }
        EXPECT_EQ(curl.runs().size(), c.fallback ? 1u : 0u);
        if (c.get_ends == Ends::answer) {
            ASSERT_TRUE(got.ok()) << got.error().message;
            EXPECT_EQ(*got, c.answer);
        } else {
            EXPECT_FALSE(got.ok());
        }
        EXPECT_FALSE(std::filesystem::exists(cache())) << "a GET is never queued";

        site.forget_requests();
        curl.forget();
        const Json sent = score("Ana", 7);
        NetClient post_client = client(url);
        auto posted = post_client.send_request("POST", sent, 1000);
        EXPECT_EQ(clock.total_slept(), 0.0) << "a POST is not retried";
        EXPECT_EQ(curl.runs().size(), c.fallback ? 1u : 0u);
        if (!c.refused) {
            EXPECT_EQ(site.requests().size(), c.fallback ? 2u : 1u)
                << "one attempt by each transport";
        }
        ASSERT_TRUE(posted.ok()) << posted.error().message;
        if (c.post_ends == Ends::queued) {
            EXPECT_EQ((*posted)["success"], false);
            EXPECT_EQ((*posted)["queued"], true);
            EXPECT_THAT((*posted)["error"].get<std::string>(), HasSubstr("; "));
            EXPECT_EQ(read_json(cache()), Json::array({sent}));
            EXPECT_EQ(read_json(local()), Json::array({sent}));
        } else {
            EXPECT_EQ(*posted, c.answer);
            EXPECT_FALSE(std::filesystem::exists(cache()));
            EXPECT_FALSE(std::filesystem::exists(local()));
        }
        std::filesystem::remove(cache());
        std::filesystem::remove(local());
    }
}

TEST_F(NetClientTest, GetReturnsTheThirdAttemptAfterItsTwoPauses) {
    site.script({{500, "{}"}, {200, "not json"}, {200, R"({"success": true, "leaderboard": []})"}});
    NetClient c = client(api());
    auto got = c.send_request("get");
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ((*got)["success"], true);
    EXPECT_NEAR(clock.total_slept(), 2.4, 1e-9);
    EXPECT_TRUE(curl.runs().empty());
}

TEST_F(NetClientTest, FallbackCommandLinesAsCurlReceivesThem) {
    // A POST: the session's attempt fails, the child gets the exact options
    // and the body on its standard input, non-ASCII as it is.
    site.script({{500, "{}"}, {200, R"({"success": true, "position": 3})"}});
    Json sent = score("Zoë Ñandú", 12);
    NetClient c = client(api() + "//");
    auto posted = c.send_request("post", sent, 1500);
    ASSERT_TRUE(posted.ok()) << posted.error().message;
    EXPECT_EQ((*posted)["position"], 3);

    const std::string url = site.origin() + "/dunestomp/api/leaderboard.php";
    auto runs = curl.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_THAT(runs[0].args, ElementsAreArray(std::vector<std::string>{
                                  "-s",
                                  "--http1.1",
                                  "--compressed",
                                  "--connect-timeout",
                                  "1",
                                  "--max-time",
                                  "1",
                                  "-X",
                                  "POST",
                                  url,
                                  "-H",
                                  std::string("User-Agent: ") + kUserAgent,
                                  "-H",
                                  "Accept: application/json, text/plain, */*",
                                  "-H",
                                  "Connection: close",
                                  "-H",
                                  "Content-Type: application/json",
                                  "--data-binary",
                                  "@-"}));
    EXPECT_EQ(runs[0].stdin_data, R"({"name": "Zoë Ñandú", "score": 12, "club_name": ""})");
    EXPECT_EQ(runs[0].ca_bundle, certs.ca.string())
        << "the authority reaches curl through its environment";

    // What the real curl made of those options.
    auto seen = site.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/dunestomp/api/leaderboard.php");
        EXPECT_EQ(r.header("User-Agent"), kUserAgent);
        EXPECT_EQ(r.header("Accept"), "application/json, text/plain, */*");
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(Json::parse(r.body), sent);
    }

    // A GET through the child carries none of the common headers.
    site.forget_requests();
    curl.forget();
    site.script({{500, "{}"}, {500, "{}"}, {500, "{}"}, {200, R"({"success": true})"}});
    auto got = c.send_request("GET", Json::object(), 300);
    ASSERT_TRUE(got.ok()) << got.error().message;
    runs = curl.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_THAT(runs[0].args, ElementsAre("-s", "--http1.1", "--compressed", "--connect-timeout",
                                          "1", "--max-time", "1", url));
    EXPECT_EQ(runs[0].stdin_data, "");
    seen = site.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_THAT(seen[3].header("User-Agent"), StartsWith("curl/"));
    EXPECT_EQ(seen[3].header("Accept"), "*/*");
    EXPECT_EQ(seen[3].header("Connection"), "");
}

TEST_F(NetClientTest, TheSessionSendsTheCommonHeadersAndKeepsItsCookies) {
    site.script({{200,
                  R"({"success": true})",
                  "application/json",
                  false,
                  {{"Set-Cookie", "sid=abc; Path=/"}}}});
    NetClient c = client(api());
    ASSERT_TRUE(c.send_request("GET").ok());
    ASSERT_TRUE(c.send_request("TICKET", Json::object({{"name", "Ana"}})).ok());
    ASSERT_TRUE(NetClient(env(), api()).send_request("GET").ok());

    auto seen = site.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].path, "/dunestomp/api/ticket.php");
    for (const auto& r : seen) {
        EXPECT_EQ(r.header("User-Agent"), kUserAgent);
        EXPECT_EQ(r.header("Accept"), "application/json, text/plain, */*");
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_THAT(r.header("Accept-Encoding"), HasSubstr("gzip"));
    }
    EXPECT_EQ(seen[0].header("Cookie"), "");
    EXPECT_EQ(seen[1].header("Cookie"), "sid=abc") << "kept within one client";
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[2].header("Cookie"), "") << "never shared with another client";
}

TEST_F(NetClientTest, BothTransportsRefuseASiteTheyCannotVerify) {
    const auto stranger = test::TestCerts::make(cwd.path() / "other-authority");
    NetClient c(env(stranger.ca.string()), api());
    auto got = c.send_request("GET", Json::object(), 1000);
    EXPECT_FALSE(got.ok());
    EXPECT_TRUE(site.requests().empty()) << "no request got past the TLS handshake";
    EXPECT_EQ(curl.runs().size(), 1u);
}

TEST_F(NetClientTest, UnsupportedMethodFailsBeforeAnyRequest) {
    NetClient c = client(api());
    auto r = c.send_request("delete", score("Ana", 3));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Unsupported request method: DELETE");
    EXPECT_TRUE(site.requests().empty());
    EXPECT_TRUE(curl.runs().empty());
}

TEST_F(NetClientTest, ATicketThatNeitherTransportDeliversFailsAndIsNotQueued) {
    NetClient c = client(refused_api());
    auto r = c.send_request("TICKET", Json::object({{"name", "Ana"}}), 1000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Empty curl response");
    auto kept = c.send_request("POST", score("Ana", 3), 1000, /*allow_queue=*/false);
    EXPECT_FALSE(kept.ok());
    EXPECT_FALSE(std::filesystem::exists(cache()));
    EXPECT_FALSE(std::filesystem::exists(local()));
}

TEST_F(NetClientTest, WithoutCurlTheSystemsErrorIsToldAndTheScoreQueued) {
    curl.hide_every_curl(cwd.path() / "empty-path");
    NetClient c = client(refused_api());
    auto r = c.send_request("POST", score("Ana", 9), 1000);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ((*r)["queued"], true);
    EXPECT_THAT((*r)["error"].get<std::string>(),
                HasSubstr("; cannot start curl: No such file or directory"));
    EXPECT_EQ(read_json(cache()), Json::array({score("Ana", 9)}));
    auto got = c.send_request("GET", Json::object(), 1000);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "cannot start curl: No such file or directory");
}

TEST_F(NetClientTest, QueueFilesKeepTheLastFiftyInTheirJsonForm) {
    std::vector<Json> scores;
    for (int i = 1; i <= 51; ++i) scores.push_back(score("Jogador " + std::to_string(i) + " ç", i));
    queue(scores);
    for (const auto& path : {cache(), local()}) {
        const Json list = read_json(path);
        ASSERT_EQ(list.size(), 50u);
        EXPECT_EQ(list.front()["score"], 2) << "the oldest went";
        EXPECT_EQ(list.back()["score"], 51);
        EXPECT_THAT(test::read_text(path),
                    StartsWith("[\n  {\n    \"name\": \"Jogador 2 ç\",\n    \"score\": 2,\n    "
                               "\"club_name\": \"\"\n  },"));
    }
    EXPECT_EQ(client(api()).load_cached_scores().size(), 50u);
    EXPECT_FALSE(std::filesystem::exists(cache().string() + ".tmp"))
        << "written whole, then renamed";
}

TEST_F(NetClientTest, TheSameScoreTwiceIsOnePendingScore) {
    Json reordered = Json::object();
    reordered["club_name"] = "";
    reordered["score"] = 4;
    reordered["name"] = "Ana";
    Json as_float = score("Ana", 4);
    as_float["score"] = 4.0;
    queue({score("Ana", 4), reordered, as_float});
    EXPECT_EQ(read_json(cache()).size(), 3u);
    auto pending = client(api()).load_cached_scores();
    ASSERT_EQ(pending.size(), 2u) << "members in another order are the same score; 4.0 is not 4";
    EXPECT_EQ(pending[0], score("Ana", 4));
    EXPECT_EQ(pending[1], as_float);

    NetClient c = client(api());
    c.sync_pending_scores();
    EXPECT_EQ(site.requests().size(), 2u) << "each pending score once";
    EXPECT_FALSE(std::filesystem::exists(cache()));
    EXPECT_FALSE(std::filesystem::exists(local()));
}

TEST_F(NetClientTest, ASyncDeliversSomeAndKeepsTheRest) {
    queue({score("Ana", 1), score("Bia", 2), score("Caio", 3), score("Duda", 4)});
    // Bia is refused by the site, Duda's answer is not an object: both stay.
    site.answer_with([](const test::SeenRequest& r) -> test::Canned {
        const Json body = Json::parse(r.body, nullptr, false);
        const std::string name = body.value("name", "");
        if (name == "Bia") return {200, R"({"success": false, "error": "refused"})"};
        if (name == "Duda") return {200, "[]"};
        return {200, R"({"success": true, "position": 1})"};
    });
    NetClient c = client(api());
    c.sync_pending_scores(1000);
    std::vector<std::string> sent;
    for (const auto& r : site.requests()) sent.push_back(Json::parse(r.body).value("name", ""));
    EXPECT_THAT(sent, ElementsAre("Ana", "Bia", "Caio", "Duda"));
    for (const auto& path : {cache(), local()})
        EXPECT_EQ(read_json(path), Json::array({score("Bia", 2), score("Duda", 4)}));

    // Nothing pending: nothing is sent and no file appears.
    std::filesystem::remove(cache());
    std::filesystem::remove(local());
    site.forget_requests();
    c.sync_pending_scores();
    EXPECT_TRUE(site.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(cache()));
}

TEST_F(NetClientTest, TwoQueueFilesApartGiveTheCacheFilesScoresFirst) {
    // As an older program or a write that failed for one file leaves them.
    std::ofstream(cache()) << to_json_text(Json::array({score("Ana", 1), score("Bia", 2)}));
    std::ofstream(local()) << to_json_text(
        Json::array({score("Caio", 3), score("Ana", 1), score("Duda", 4)}));
    std::vector<std::string> pending;
    for (const Json& s : client(api()).load_cached_scores()) pending.push_back(s.value("name", ""));
    EXPECT_THAT(pending, ElementsAre("Ana", "Bia", "Caio", "Duda"));

    client(api()).sync_pending_scores(1000);
    std::vector<std::string> sent;
    for (const auto& r : site.requests()) sent.push_back(Json::parse(r.body).value("name", ""));
    EXPECT_THAT(sent, ElementsAre("Ana", "Bia", "Caio", "Duda"));
    EXPECT_FALSE(std::filesystem::exists(cache()));
    EXPECT_FALSE(std::filesystem::exists(local()));
}

TEST_F(NetClientTest, ABrokenQueueFileReadsAsEmptyAndIsReplaced) {
    std::ofstream(cache()) << "[{\"name\": \"Ana\", \"sco";
    std::ofstream(local()) << R"({"name": "not a list"})";
    EXPECT_TRUE(client(api()).load_cached_scores().empty());
    queue({score("Bia", 5)});
    EXPECT_EQ(read_json(cache()), Json::array({score("Bia", 5)}));
    EXPECT_EQ(read_json(local()), Json::array({score("Bia", 5)}));
}

// Each file is written beside itself and renamed into place: a write that
// cannot finish leaves the queue that was there whole, and the other file
// still takes the score.
TEST_F(NetClientTest, AQueueFileThatCannotBeWrittenKeepsWhatItHeld) {
    queue({score("Ana", 1)});
    const std::string before = test::read_text(cache());
    std::filesystem::create_directory(cache().string() + ".tmp");
    queue({score("Bia", 2)});
    EXPECT_EQ(test::read_text(cache()), before);
    EXPECT_EQ(read_json(local()), Json::array({score("Ana", 1), score("Bia", 2)}));
    EXPECT_EQ(client(api()).load_cached_scores().size(), 2u);
}

TEST_F(NetClientTest, AnAuthTokenIsNeverInPlainTextInTheQueue) {
    Json linked = score("Ana", 8);
    linked["club_name"] = "Ana";
    linked["club_user_id"] = 42;
    linked["game_profile_id"] = "gp-7";
    linked["auth_token"] = "club-secret-token-123";
    queue({linked});
    for (const auto& path : {cache(), local()}) {
        const std::string text = test::read_text(path);
        EXPECT_EQ(text.find("club-secret-token-123"), std::string::npos) << text;
        EXPECT_NE(read_json(path)[0]["auth_token"].get<std::string>(), "");
    }
    auto pending = client(api()).load_cached_scores();
    ASSERT_EQ(pending.size(), 1u) << "the two files' copies are one score";
    EXPECT_EQ(pending[0], linked);

    NetClient c = client(api());
    c.sync_pending_scores();
    ASSERT_EQ(site.requests().size(), 1u);
    EXPECT_EQ(Json::parse(site.requests()[0].body)["auth_token"], "club-secret-token-123");

    // A token written plainly (by hand, or by an older program) reads as itself.
    Json plain = linked;
    plain["auth_token"] = "typed-by-hand";
    std::ofstream(cache()) << Json::array({plain}).dump(2);
    EXPECT_EQ(client(api()).load_cached_scores()[0]["auth_token"], "typed-by-hand");
}

}  // namespace
}  // namespace ds
