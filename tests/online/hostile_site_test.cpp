// The service client against a site that misbehaves on purpose: every answer
// goes through the real libcurl session and the real curl child, and each
// case must end in time, within its memory, and with the queue holding
// exactly what it should.
#include <gmock/gmock.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>

#include "online/curl_stand_in.h"
#include "online/net_client.h"
#include "support/fakes.h"
#include "support/https/test_site.h"

namespace ds {
namespace {

using ::testing::HasSubstr;

constexpr long kMemoryBoundKb = 64 * 1024;
// A type the test server does not compress by itself, so what it sends is
// exactly what the case says (a trickle stays a trickle, a bomb one layer).
constexpr const char* kRaw = "application/octet-stream";

Json score(const std::string& name, int camels) {
    return Json{{"name", name}, {"score", camels}, {"club_name", ""}};
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

/// `bytes` zeros, gzip-compressed, made piece by piece.
std::string gzip_bomb(std::size_t bytes) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buf[1 << 16];
    for (std::size_t fed = 0; fed <= bytes; fed += zeros.size()) {
        const bool last = fed + zeros.size() > bytes;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = last ? 0 : static_cast<uInt>(zeros.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

/// The kB of the process's peak resident set above where it stood before
/// `run`; the kernel's peak is reset first.
long peak_growth_kb(const std::function<void()>& run) {
    auto status_kb = [](const char* field) {
        std::ifstream in("/proc/self/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
        return 0L;
    };
    std::ofstream("/proc/self/clear_refs") << "5";
    const long idle = status_kb("VmRSS:");
    run();
    return status_kb("VmHWM:") - idle;
}

class HostileSiteTest : public ::testing::Test {
protected:
    HostileSiteTest() { std::filesystem::create_directories(base()); }
    std::filesystem::path base() const { return cwd.path() / "base"; }
    std::string api() const { return site.origin() + "/dunestomp/api"; }
    NetClient client(const std::string& url) {
        return NetClient(NetEnv{clock, base(), test::test_settings_key(), certs.ca.string()}, url);
    }
    Json queue_file(const char* name) const {
        return Json::parse(test::read_text(base() / name), nullptr, false);
    }

    test::TempCwd cwd;
    test::TestCerts certs = test::TestCerts::make(cwd.path() / "certs");
    test::TestSite site{certs};
    test::FakeClock clock;
    test::CurlStandIn curl{cwd.path() / "curl"};
};

// Each case POSTs a score and GETs the board with waits of 1 s: the session
// may take 2 s in all, the child 1 s plus its start, so an answer (or the
// queue) comes within 5 s of wall time whatever the site does.
TEST_F(HostileSiteTest, EveryFaultEndsInTimeWithinMemoryAndTheScoreIsKept) {
    const std::string cut_body = R"({"success": true, "position": 3)";
    struct Case {
        const char* name;
        test::Canned canned;
        bool queued;                // the POST's score ends in the queue
        std::string site_url = {};  // another API base than the site's own
    };
    const std::string http_api =
        "http://127.0.0.1:" + std::to_string(site.port()) + "/dunestomp/api";
    const Case cases[] = {
        {"nesting 100,000 deep", {200, nested(100000)}, true},
        {"one byte every 0.4 s",
         {.body = std::string(200, ' ') + "{}", .content_type = kRaw, .trickle_seconds = 0.4},
         true},
        {"100 MB announced", {.body = "x", .content_type = kRaw, .stream_bytes = 100u << 20}, true},
        {"100 MB chunked",
         {.body = "x", .content_type = kRaw, .stream_bytes = 100u << 20, .chunked = true},
         true},
        {"a gzip bomb",
         {.body = gzip_bomb(256u << 20),
          .content_type = kRaw,
          .headers = {{"Content-Encoding", "gzip"}}},
         true},
        {"a redirect with an empty body",
         {.status = 302, .headers = {{"Location", "/dunestomp/api/leaderboard.php"}}},
         true},
        {"a redirect to http://",
         {.status = 302,
          .headers = {{"Location", "http://127.0.0.1:1/dunestomp/api/leaderboard.php"}}},
         true},
        {"an answer cut short",
         {.body = cut_body, .headers = {{"Content-Length", std::to_string(cut_body.size() + 50)}}},
         true},
        {"a 503", {503, R"({"success": false, "error": "maintenance"})"}, false},
        {"an http:// site_url", {200, R"({"success": true, "position": 1})"}, true, http_api},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        site.otherwise(c.canned);
        site.forget_requests();
        std::filesystem::remove_all(base());
        std::filesystem::create_directories(base());
        const std::string url = c.site_url.empty() ? api() : c.site_url;
        const Json sent = score("Ana", 7);

        Result<Json> posted = fail("");
        Result<Json> got = fail("");
        double post_seconds = 0, get_seconds = 0;
        const long growth = peak_growth_kb([&] {
            auto timed = [](auto&& run, double& seconds) {
                const auto start = std::chrono::steady_clock::now();
                run();
                seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            };
            NetClient c1 = client(url);
            timed([&] { posted = c1.send_request("POST", sent, 1000); }, post_seconds);
            NetClient c2 = client(url);
            timed([&] { got = c2.send_request("GET", Json::object(), 1000); }, get_seconds);
        });
        EXPECT_LT(post_seconds, 5.0);
        EXPECT_LT(get_seconds, 5.0);
        EXPECT_LT(growth, kMemoryBoundKb) << "kB above the idle figure";
        std::cout << "figure: " << c.name << ": " << post_seconds << " s, " << get_seconds << " s, "
                  << growth << " kB "
                  << "\n";

        ASSERT_TRUE(posted.ok()) << posted.error().message;
        if (c.queued) {
            EXPECT_EQ((*posted)["queued"], true) << posted->dump();
            EXPECT_EQ(queue_file("ranking_cache.json"), Json::array({sent}));
            EXPECT_EQ(queue_file("ranking_local.json"), Json::array({sent}));
            EXPECT_FALSE(got.ok()) << "no leaderboard from " << c.name;
        } else {
            EXPECT_FALSE(posted->contains("queued")) << "the site answered: " << posted->dump();
            EXPECT_FALSE(std::filesystem::exists(base() / "ranking_cache.json"));
        }
        if (!c.site_url.empty()) {
            EXPECT_TRUE(site.requests().empty()) << "nothing goes to an http:// site";
            EXPECT_THAT((*posted)["error"].get<std::string>(), HasSubstr("not https"));
        }
    }
}

TEST_F(HostileSiteTest, AQueueFileNestedTooDeepReadsAsEmptyAndIsKeptAside) {
    std::ofstream(base() / "ranking_cache.json") << "[" << nested(100000) << "]";
    std::ofstream(base() / "ranking_local.json") << "[" << nested(100000) << "]";
    NetClient c = client(api());
    EXPECT_TRUE(c.load_cached_scores().empty());
    EXPECT_TRUE(std::filesystem::exists(base() / "ranking_cache.json.damaged"));
    EXPECT_TRUE(std::filesystem::exists(base() / "ranking_local.json.damaged"));

    site.otherwise({.hang = true});
    const Json sent = score("Ana", 7);
    auto posted = client("https://127.0.0.1:" + std::to_string(test::refused_port()) + "/api")
                      .send_request("POST", sent, 1000);
    ASSERT_TRUE(posted.ok());
    EXPECT_EQ(queue_file("ranking_cache.json"), Json::array({sent})) << "a fresh queue";
}

// The sync: a permanent refusal leaves the queue with a log line, a passing
// trouble (408, 429, 5xx) keeps the score, and once nothing reaches the site
// the rest are not tried at all.
TEST_F(HostileSiteTest, ASyncDropsOnlyWhatTheSiteRefusesForGood) {
    const std::string long_name(101, 'A');
    struct Case {
        const char* name;
        test::Canned canned;
        bool kept;
        bool unusable = false;  // no transport got an answer: the rest wait too
    };
    const Case cases[] = {
        {"400 refusal", {400, R"({"success": false, "error": "name too long"})"}, false},
        {"422 refusal", {422, R"({"success": false, "error": "bad score"})"}, false},
        {"408", {408, R"({"success": false, "error": "slow"})"}, true},
        {"429", {429, R"({"success": false, "error": "later"})"}, true},
        {"503", {503, R"({"success": false, "error": "maintenance"})"}, true},
        {"400 without JSON", {400, "<html>no</html>", "text/html"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(base());
        std::filesystem::create_directories(base());
        const Json refused = score(long_name, 3);
        const Json fine = score("Bo", 4);
        {
            NetClient down =
                client("https://127.0.0.1:" + std::to_string(test::refused_port()) + "/api");
            ASSERT_TRUE(down.send_request("POST", refused).ok());
            ASSERT_TRUE(down.send_request("POST", fine).ok());
        }
        site.answer_with([&](const test::SeenRequest& r) {
            return r.body.find(long_name) != std::string::npos
                       ? c.canned
                       : test::Canned{200, R"({"success": true})"};
        });
        testing::internal::CaptureStdout();
        client(api()).sync_pending_scores(1000);
        const std::string said = testing::internal::GetCapturedStdout();
        if (c.kept) {
            EXPECT_EQ(queue_file("ranking_cache.json"),
                      c.unusable ? Json::array({refused, fine}) : Json::array({refused}));
            EXPECT_EQ(said, "");
        } else {
            EXPECT_FALSE(std::filesystem::exists(base() / "ranking_cache.json"));
            EXPECT_THAT(said, HasSubstr("Dropped a queued score that the site refuses"));
            EXPECT_THAT(said, HasSubstr(long_name));
        }
    }

    // Out of reach: the first score costs its wait, the others none.
    std::filesystem::remove_all(base());
    std::filesystem::create_directories(base());
    NetClient down = client("https://127.0.0.1:" + std::to_string(test::refused_port()) + "/api");
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(down.send_request("POST", score("C", i)).ok());
    curl.forget();
    down.sync_pending_scores(1000);
    EXPECT_EQ(curl.runs().size(), 1u) << "one score tried through each transport, the rest left";
    EXPECT_EQ(queue_file("ranking_cache.json").size(), 3u);
}

// The seam: a wait that the caller ends stops at once, and the score stays
// queued without the fallback being tried.
TEST_F(HostileSiteTest, AnEndedWaitKeepsTheScoreQueuedAndStopsAtOnce) {
    site.otherwise({.hang = true});
    NetClient c = client(api());
    int asked = 0;
    c.set_keep_waiting([&](double elapsed) {
        ++asked;
        return elapsed < 0.3;
    });
    const auto start = std::chrono::steady_clock::now();
    const Json sent = score("Ana", 7);
    auto posted = c.send_request("POST", sent, 5000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 1.0);
    EXPECT_GT(asked, 2) << "asked while it waits";
    ASSERT_TRUE(posted.ok());
    EXPECT_EQ((*posted)["queued"], true);
    EXPECT_TRUE(c.cancelled());
    EXPECT_TRUE(curl.runs().empty());
    EXPECT_EQ(queue_file("ranking_local.json"), Json::array({sent}));
    EXPECT_FALSE(c.send_request("GET").ok()) << "an ended action makes no more requests";
}

}  // namespace
}  // namespace ds
