// The deployed form, all on loopback: PostgreSQL, two site processes and
// nginx with the configuration in site/deploy, under a bounded load of
// scores and leaderboard reads, one process killed along the way.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "nginx_fixture.h"
#include "pg_fixture.h"
#include "site/certs.h"
#include "site/pg_storage.h"
#include "site_fixture.h"

namespace ds::site::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One `dunestomp-site serve` on port 0.
class SiteProcess {
public:
    SiteProcess(const std::string& db, const fs::path& dir)
        : child_({DS_SITE_PROGRAM, "serve", "--db", db, "--cert",
                  (dir / "certs/server.pem").string(), "--key",
                  (dir / "certs/server-key.pem").string(), "--update-dir",
                  (dir / "update").string(), "--port", "0"}) {
        auto line = child_.read_line(15000);
        if (!line || line->rfind("listening on https://127.0.0.1:", 0) != 0)
            throw std::runtime_error("the site did not start: " + line.value_or("(no line)"));
        port_ = std::stoi(line->substr(std::string("listening on https://127.0.0.1:").size()));
    }
    int port() const { return port_; }
    std::string url() const { return site_url("127.0.0.1", port_); }
    void kill() {
        ::kill(child_.pid(), SIGKILL);
        child_.wait(5000);
    }

private:
    Child child_;
    int port_ = 0;
};

class DeployTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = pg.new_database();
        ASSERT_EQ(make_certs(dir.path() / "certs"), "");
        fs::create_directories(dir.path() / "update");
    }
    fs::path ca() const { return dir.path() / "certs" / "ca.pem"; }

    PgServer pg;
    TempDir dir;
    std::string db;
};

std::vector<std::pair<std::string, std::int64_t>> board(const json& answer) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    if (answer.is_object() && answer.contains("leaderboard"))
        for (const auto& e : answer["leaderboard"]) out.emplace_back(e["name"], e["score"]);
    return out;
}

TEST_F(DeployTest, EveryAcknowledgedScoreIsKeptOnceThroughAKilledProcess) {
    auto a = std::make_unique<SiteProcess>(db, dir.path());
    SiteProcess b(db, dir.path());
    NginxSite nginx({a->port(), b.port()}, dir.path() / "certs");
    const std::string api = nginx.url() + "/api/leaderboard.php";

    // Each worker is a client of its own address, inside nginx's per-address
    // burst, on one keep-alive connection.
    constexpr int kWorkers = 8, kPosts = 40;
    std::mutex m;
    std::map<std::string, long> acknowledged;  // name -> position
    std::atomic<int> failed{0}, reads{0}, posted{0};
    std::atomic<bool> killed{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            Client c(ca());
            c.source = "127.0.0." + std::to_string(10 + w);
            c.timeout_seconds = 10;
            for (int i = 0; i < kPosts; ++i) {
                std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
                json body = {
                    {"name", name}, {"score", 1 + (w * kPosts + i) % 97}, {"club_name", ""}};
                Answer ans = c.post(api, body.dump());
                json j = ans.json();
                if (ans.code == CURLE_OK && ans.status == 200 && j.value("success", false)) {
                    std::lock_guard lock(m);
                    acknowledged[name] = j.value("position", 0L);
                } else {
                    ++failed;
                }
                if (++posted == kWorkers * kPosts / 3) {
                    a->kill();
                    killed = true;
                }
                if (i % 5 == 0 && c.get(api).status == 200) ++reads;
            }
        });
    for (auto& t : workers) t.join();
    ASSERT_TRUE(killed);
    std::printf("%zu posts acknowledged, %d failed, %d reads\n", acknowledged.size(), failed.load(),
                reads.load());

    // Only the requests in flight at the kill may fail; each one failed is
    // answered by nginx, not lost in silence.
    EXPECT_LE(failed.load(), kWorkers) << "failed posts";
    EXPECT_GE(reads.load(), kWorkers * kPosts / 5 - kWorkers);

    PgStorage store(db);
    std::map<std::string, int> kept;
    for (const auto& e : store.top_scores(100000)) ++kept[e.name];
    for (const auto& [name, position] : acknowledged) {
        EXPECT_EQ(kept[name], 1) << name << " acknowledged at " << position;
        EXPECT_GE(position, 1);
    }
    for (const auto& [name, n] : kept) EXPECT_EQ(n, 1) << name << " stored twice";
    EXPECT_GE(kept.size(), acknowledged.size());

    // The leaderboard is one: a fresh process, the surviving one and nginx
    // give the same list.
    SiteProcess fresh(db, dir.path());
    Client c(ca());
    auto through_nginx = board(c.get(api).json());
    auto from_b = board(c.get(b.url() + "/api/leaderboard.php").json());
    auto from_fresh = board(c.get(fresh.url() + "/api/leaderboard.php").json());
    ASSERT_EQ(through_nginx.size(), 10u);
    EXPECT_EQ(through_nginx, from_b);
    EXPECT_EQ(through_nginx, from_fresh);
}

}  // namespace
}  // namespace ds::site::test
