// What a client may send and how slowly, tried with hand-made requests over
// real TLS, and the limits against abuse in the site's rules.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "common/score_limit.h"
#include "site/crypto.h"
#include "site_fixture.h"

namespace ds::site::test {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* kScorePath = "/dunestomp/api/leaderboard.php";

std::string request(const std::string& method, const std::string& path, const std::string& headers,
                    const std::string& body = "") {
    std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    if (!body.empty() && headers.find("Transfer-Encoding") == std::string::npos)
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

std::string chunked(const std::string& body, std::size_t chunk) {
    std::string out;
    char size[32];
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        std::string part = body.substr(at, chunk);
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

long resident_kib() {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 12, '\n');
    }
    return 0;
}

std::string body_of(const std::string& answer) {
    auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

TEST(SiteInput, EachOversizedOrUnboundedRequestGetsAClearStatus) {
    LocalSite site;  // a body limit of 16 KiB
    std::string package(64 * 1024, 'p');
    write_file(site.update_dir() / "update_package.zip", package);
    const std::string score = R"({"name": "ana", "score": 12})";
    std::string many_ranges = "Range: bytes=";
    for (int i = 0; i < 60; ++i) many_ranges += (i ? "," : "") + std::string("0-65535");
    std::string many_headers;
    for (int i = 0; i < 150; ++i) many_headers += "X-H" + std::to_string(i) + ": v\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        int status;
    };
    const Case cases[] = {
        {"gzip body", request("POST", kScorePath, "Content-Encoding: gzip\r\n", "\x1f\x8b..."),
         415},
        {"brotli body", request("POST", kScorePath, "Content-Encoding: br\r\n", "xxxx"), 415},
        {"chunked body past the limit",
         request("POST", kScorePath, "Transfer-Encoding: chunked\r\n",
                 chunked(std::string(40 * 1024, ' ') + score, 4096)),
         413},
        {"chunked body within it",
         request("POST", kScorePath, "Transfer-Encoding: chunked\r\n", chunked(score, 5)), 200},
        {"declared body past the limit", request("POST", kScorePath, "Content-Length: 1048576\r\n"),
         413},
        {"unknown transfer coding",
         request("POST", kScorePath, "Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"), 400},
        {"sixty ranges",
         request("GET", "/dunestomp/update/update_package.zip", many_ranges + "\r\n"), 416},
        {"one range",
         request("GET", "/dunestomp/update/update_package.zip", "Range: bytes=10-19\r\n"), 206},
        {"a 20 KiB header",
         request("GET", kScorePath, "X-Big: " + std::string(20 * 1024, 'a') + "\r\n"), 431},
        {"150 headers", request("GET", kScorePath, many_headers), 431},
    };
    long before = resident_kib();
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            RawClient raw(site.port());
            ASSERT_TRUE(raw.ok());
            raw.send(c.bytes);
            std::string answer = raw.read_answer(5000);
            ASSERT_EQ(status_of(answer), c.status) << answer.substr(0, 300);
            json out = json::parse(body_of(answer), nullptr, false);
            if (c.status == 206)
                EXPECT_EQ(body_of(answer), package.substr(10, 10));
            else
                EXPECT_TRUE(out.is_object()) << answer.substr(0, 300);
            if (c.status >= 400) {
                EXPECT_EQ(out["success"], false);
            }
        }
    }
    EXPECT_LT(resident_kib() - before, 64 * 1024) << "KiB more resident";
}

TEST(SiteInput, SlowOrSilentClientsAreCutOffAtTheHeaderDeadline) {
    LocalSite site(nullptr, [](ServerOptions& o) { o.limits.header_time = milliseconds(800); });
    // Silent: TCP only, and TLS with nothing after it.
    RawClient bare(site.port(), /*tls=*/false);
    RawClient silent(site.port());
    // Trickling: a header byte every 200 ms would never end without a deadline.
    RawClient trickle(site.port());
    ASSERT_TRUE(bare.ok() && silent.ok() && trickle.ok());
    auto start = steady_clock::now();
    trickle.send("GET /dunestomp/api/leaderboard.php HTTP/1.1\r\n");
    bool cut = false;
    for (int i = 0; i < 40 && !cut; ++i) {
        cut = !trickle.send("X");
        std::this_thread::sleep_for(milliseconds(200));
        if (steady_clock::now() - start > milliseconds(1500)) break;
    }
    std::string answer = trickle.read_all(2000);
    EXPECT_EQ(status_of(answer), 408) << answer;
    EXPECT_TRUE(bare.closed_within(2000));
    EXPECT_TRUE(silent.closed_within(2000));
    EXPECT_LT(steady_clock::now() - start, milliseconds(5000));
}

TEST(SiteInput, FiftyIdleOrTricklingConnectionsLeaveANormalClientServed) {
    LocalSite site;
    std::vector<std::unique_ptr<RawClient>> hogs;
    for (int i = 0; i < 50; ++i) {
        hogs.push_back(std::make_unique<RawClient>(site.port(), /*tls=*/i % 2 == 0));
        ASSERT_TRUE(hogs.back()->ok()) << i;
        if (i % 2 == 0) hogs.back()->send("GET /dunestomp/api/leaderboard.php HTTP/1.1\r\nX-");
    }
    auto client = site.client();
    client->timeout_seconds = 4;  // below the header deadline: a stall shows
    milliseconds slowest{0};
    for (int i = 0; i < 10; ++i) {
        for (const auto& hog : hogs)
            if (i % 3 == 0) hog->send("a");
        auto start = steady_clock::now();
        Answer a = i % 2 ? client->post(site.url() + "/api/leaderboard.php",
                                        R"({"name": "n", "score": 3})")
                         : client->get(site.url() + "/api/leaderboard.php");
        slowest = std::max(slowest,
                           std::chrono::duration_cast<milliseconds>(steady_clock::now() - start));
        ASSERT_EQ(a.code, CURLE_OK) << curl_easy_strerror(a.code);
        EXPECT_EQ(a.status, 200);
    }
    std::printf("figure: slowest of 10 requests beside 50 idle or trickling connections: %lld ms\n",
                static_cast<long long>(slowest.count()));
    EXPECT_LT(slowest, milliseconds(1000));
}

TEST(SiteInput, ConnectionsPerAddressAreCappedAndKeepAliveLasts) {
    LocalSite site(nullptr, [](ServerOptions& o) { o.limits.max_per_address = 3; });
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<RawClient>(site.port(), false));
    RawClient refused(site.port(), false);
    EXPECT_TRUE(refused.closed_within(2000));
    // Another address is its own count.
    auto other = site.client();
    other->source = "127.0.0.2";
    EXPECT_EQ(other->get(site.url() + "/api/leaderboard.php").status, 200);
    held.clear();
    // A trusted proxy speaks for many clients: only the total holds it.
    LocalSite proxied(nullptr, [](ServerOptions& o) {
        o.limits.max_per_address = 3;
        o.trusted_proxies = {"127.0.0.1"};
    });
    for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<RawClient>(proxied.port(), false));
    EXPECT_EQ(proxied.client()->get(proxied.url() + "/api/leaderboard.php").status, 200);
    held.clear();

    auto client = site.client();
    long connects = 0;
    for (int i = 0; i < 120; ++i) {
        Answer a = client->get(site.url() + "/api/leaderboard.php");
        ASSERT_EQ(a.status, 200) << i;
        connects += a.new_connections;
    }
    EXPECT_EQ(connects, 1) << "120 requests took " << connects << " connections";
}

class AbuseTest : public ::testing::Test {
protected:
    Answer login(const std::string& email, const std::string& password, Client* via = nullptr) {
        return (via ? *via : *client)
            .post(site.url() + "/auth/api_login.php",
                  json{{"email", email}, {"senha", password}}.dump());
    }
    /// A client from another address.
    std::unique_ptr<Client> elsewhere() {
        auto c = site.client();
        c->source = "127.0.0.2";
        return c;
    }
    Answer score(std::int64_t points, Client& c) {
        return c.post(site.url() + "/api/leaderboard.php",
                      json{{"name", "n"}, {"score", points}}.dump());
    }

    LocalSite site;
    std::unique_ptr<Client> client = site.client();
};

TEST_F(AbuseTest, FailedLoginsPerAccountThenEvenTheRightPasswordWaits) {
    site.add_account("ana@example.org", "Ana", "right-password");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(login("ana@example.org", "wrong").status, 401) << i;
    Answer blocked = login("ANA@example.org ", "right-password");
    EXPECT_EQ(blocked.status, 429);
    EXPECT_EQ(blocked.header("retry-after"), "60");
    EXPECT_EQ(blocked.json()["status"], "erro");
    // Another address meets the account's limit too.
    EXPECT_EQ(login("ana@example.org", "right-password", elsewhere().get()).status, 429);
    site.now += 59;
    EXPECT_EQ(login("ana@example.org", "right-password").header("retry-after"), "1");
    site.now += 1;
    EXPECT_EQ(login("ana@example.org", "right-password").status, 200);
}

TEST_F(AbuseTest, FailedLoginsPerAddressCountAcrossAccounts) {
    site.add_account("bo@example.org", "Bo", "right-password");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(login("guess" + std::to_string(i) + "@example.org", "x").status, 401);
    EXPECT_EQ(login("bo@example.org", "right-password").status, 429);
    EXPECT_EQ(login("bo@example.org", "right-password", elsewhere().get()).status, 200);
}

TEST_F(AbuseTest, ScorePostsPerAddressAndTheScoreBound) {
    EXPECT_EQ(score(score_limit::kMaxScore, *client).status, 200);
    Answer over = score(score_limit::kMaxScore + 1, *client);
    EXPECT_EQ(over.status, 400);
    EXPECT_EQ(score(2147483647, *client).status, 400);
    // The refused ones count too: 3 so far.
    for (int i = 3; i < 30; ++i) ASSERT_EQ(score(5, *client).status, 200) << i;
    Answer flood = score(5, *client);
    EXPECT_EQ(flood.status, 429);
    EXPECT_EQ(flood.json()["success"], false);
    EXPECT_FALSE(flood.header("retry-after").empty());
    EXPECT_EQ(score(5, *elsewhere()).status, 200);
    site.now += 60;
    EXPECT_EQ(score(5, *client).status, 200);
}

TEST_F(AbuseTest, QuotedAddressesLogInAndInjectionDoesNot) {
    site.add_account("o'brien@example.com", "O'Brien", "a-real-password");
    EXPECT_EQ(login("o'brien@example.com", "a-real-password").status, 200);
    for (const char* probe : {"x' OR '1'='1", "x' OR '1'='1' --", "' OR 1=1; --"})
        EXPECT_EQ(login(probe, "a-real-password").status, 401) << probe;
}

TEST_F(AbuseTest, ADisabledOrRevokedAccountHoldsNoLoginTokenOrSession) {
    ClubAccount a = site.add_account("cy@example.org", "Cy", "right-password");
    Answer in = login("cy@example.org", "right-password");
    ASSERT_EQ(in.status, 200);
    json claim = {{"name", "Cy"},
                  {"score", 4},
                  {"club_user_id", a.id},
                  {"game_profile_id", a.game_profile_id},
                  {"auth_token", in.json()["auth_token"]}};
    auto post_claim = [&] {
        return client->post(site.url() + "/api/leaderboard.php", claim.dump()).status;
    };
    EXPECT_EQ(post_claim(), 200);
    site.storage().revoke_club_credentials(a.id);
    EXPECT_EQ(post_claim(), 403);
    EXPECT_EQ(client->get(site.url() + "/auth/session.php").status, 401);

    claim["auth_token"] = login("cy@example.org", "right-password").json()["auth_token"];
    site.storage().set_club_account_disabled(a.id, true);
    EXPECT_EQ(post_claim(), 403);
    Answer refused = login("cy@example.org", "right-password");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json()["logged_in"], false);
}

TEST(SitePasswords, EachHashHasItsOwnSalt) {
    auto parts = [](const std::string& h) {
        std::vector<std::string> out;
        std::size_t at = 0;
        for (auto d = h.find('$'); d != std::string::npos; at = d + 1, d = h.find('$', at))
            out.push_back(h.substr(at, d - at));
        out.push_back(h.substr(at));
        return out;
    };
    auto one = parts(hash_password("same password")), two = parts(hash_password("same password"));
    ASSERT_EQ(one.size(), 6u);
    ASSERT_EQ(two.size(), 6u);
    EXPECT_NE(one[4], two[4]);
    EXPECT_NE(one[5], two[5]);
    for (const auto& salt : {one[4], two[4]}) {
        EXPECT_GE(salt.size(), 32u);
        EXPECT_NE(salt.find_first_not_of('0'), std::string::npos);
    }
}

TEST(SiteHealth, AnswersWhileTheStoreDoes) {
    LocalSite site;
    Answer a = site.client()->get(site.url() + "/health");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.json()["status"], "ok");
}

}  // namespace
}  // namespace ds::site::test
