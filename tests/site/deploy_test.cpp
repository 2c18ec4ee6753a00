// The deployed form, all on loopback: PostgreSQL, two site processes and
// nginx with the configuration in site/deploy, under a bounded load of
// scores and leaderboard reads, one process killed along the way.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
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
                  (dir / "update").string(), "--port", "0", "--trusted-proxy", "127.0.0.1",
                  // every client of the load comes from loopback
                  "--scores-per-address", "1000000"}) {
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

    // Each worker is a client of its own address, inside nginx's and the
    // site's limits per address, on one keep-alive connection.
    constexpr int kWorkers = 16, kPosts = 20;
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

// One request with headers of the test's choosing, from `source`.
Answer send(const std::string& url, const fs::path& ca, const std::vector<std::string>& headers,
            const std::string* body, const std::string& source,
            std::string* retry_after = nullptr) {
    CURL* curl = curl_easy_init();
    Answer a;
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    std::string head;
    auto collect = +[](char* d, std::size_t s, std::size_t n, void* to) {
        static_cast<std::string*>(to)->append(d, s * n);
        return s * n;
    };
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_INTERFACE, source.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &head);
    if (body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    a.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
    char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        a.content_type = type;
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    if (retry_after) {
        auto at = head.find("Retry-After: ");
        *retry_after =
            at == std::string::npos ? "" : head.substr(at + 13, head.find('\r', at) - at - 13);
    }
    return a;
}

TEST_F(DeployTest, TheProxyRefusesOversizedCompressedAndFloodingRequestsInTheSitesForm) {
    SiteProcess site(db, dir.path());
    NginxSite nginx({site.port()}, dir.path() / "certs");
    const std::string scores = nginx.url() + "/api/leaderboard.php";
    const std::string login = nginx.url() + "/auth/api_login.php";
    const std::string small = R"({"name":"a","score":1,"club_name":""})";
    const std::string big(70 * 1024, 'x');
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        const std::string* body;
        long status;
    };
    const Case cases[] = {
        {"gzip body", {"Content-Type: application/json", "Content-Encoding: gzip"}, &small, 415},
        {"br body", {"Content-Type: application/json", "Content-Encoding: br"}, &small, 415},
        {"body over 64 KiB", {"Content-Type: application/json"}, &big, 413},
        {"header over 8 KiB", {"X-Filler: " + std::string(9000, 'y')}, nullptr, 400},
        {"plain score", {"Content-Type: application/json"}, &small, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Answer a = send(scores, ca(), c.headers, c.body, "127.0.0.1");
        ASSERT_EQ(a.code, CURLE_OK) << curl_easy_strerror(a.code);
        EXPECT_EQ(a.status, c.status) << a.body;
        EXPECT_EQ(a.content_type, "application/json");
        json j = a.json();
        ASSERT_TRUE(j.is_object()) << a.body;
        EXPECT_EQ(j.value("success", true), c.status == 200) << a.body;
    }

    // Floods from one address end in 429 with a time to come back; a client
    // of another address is served meanwhile.
    struct Flood {
        const std::string* url;
        const std::string body;
        const char* source;
    };
    const Flood floods[] = {
        {&login, R"({"email":"ana@example.com","senha":"wrong-password"})", "127.0.0.30"},
        {&scores, "", "127.0.0.31"},
    };
    for (const auto& f : floods) {
        SCOPED_TRACE(f.source);
        // Sixteen clients at once, so the flood outruns the refill however
        // slow the machine is; the first refusal is kept.
        std::mutex m;
        std::optional<Answer> refusal;
        std::string retry_after;
        std::vector<std::thread> flooders;
        for (int t = 0; t < 16; ++t)
            flooders.emplace_back([&] {
                for (int i = 0; i < 20; ++i) {
                    {
                        std::lock_guard lock(m);
                        if (refusal) return;
                    }
                    std::string retry;
                    Answer a = send(*f.url, ca(), {"Content-Type: application/json"},
                                    f.body.empty() ? nullptr : &f.body, f.source, &retry);
                    std::lock_guard lock(m);
                    if (a.status == 429 && !refusal) {
                        refusal = a;
                        retry_after = retry;
                    }
                }
            });
        for (auto& t : flooders) t.join();
        ASSERT_TRUE(refusal) << "no 429 in 320 requests";
        EXPECT_FALSE(retry_after.empty());
        json j = refusal->json();
        ASSERT_TRUE(j.is_object()) << refusal->body;
        EXPECT_EQ(j.value("logged_in", true), false) << refusal->body;
        EXPECT_EQ(j.value("success", true), false) << refusal->body;
        EXPECT_EQ(send(scores, ca(), {}, nullptr, "127.0.0.1").status, 200);
    }
}

int connect_from(const char* source, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(DeployTest, AThousandIdleOrTricklingConnectionsLeaveOtherClientsServed) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    ASSERT_GE(files.rlim_cur, 1200u) << "too few file descriptors for the test";

    SiteProcess site(db, dir.path());
    NginxSite nginx({site.port()}, dir.path() / "certs");
    const std::string scores = nginx.url() + "/api/leaderboard.php";

    // Half send nothing; half send a TLS record header a byte at a time.
    std::vector<int> idle, trickling;
    for (int i = 0; i < 500; ++i) {
        idle.push_back(connect_from("127.0.0.2", nginx.port()));
        trickling.push_back(connect_from("127.0.0.3", nginx.port()));
    }
    ASSERT_EQ(std::count(idle.begin(), idle.end(), -1), 0);
    ASSERT_EQ(std::count(trickling.begin(), trickling.end(), -1), 0);
    const char hello[] = {0x16, 0x03, 0x01, 0x02, 0x00};
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        for (std::size_t byte = 0; byte < sizeof hello && !stop; ++byte) {
            for (int fd : trickling) (void)::send(fd, &hello[byte], 1, MSG_NOSIGNAL);
            for (int i = 0; i < 10 && !stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    Client player(ca());
    player.timeout_seconds = 5;
    std::vector<double> took;
    for (int i = 0; i < 5; ++i) {
        auto start = std::chrono::steady_clock::now();
        Client fresh(ca());  // a new TLS connection each time, as the game makes
        Answer a = fresh.post(scores, R"({"name":"p","score":3,"club_name":""})");
        Answer b = player.get(scores);
        took.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        EXPECT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(b.status, 200) << b.body;
    }
    stop = true;
    trickle.join();
    std::sort(took.begin(), took.end());
    std::printf(
        "with 1000 idle or trickling connections: a new connection's post and a read "
        "%.1f ms (median), %.1f ms (worst)\n",
        took[took.size() / 2], took.back());
    // Starved would be seconds; the 50 ms figure is the benchmark's to show.
    EXPECT_LT(took.back(), 1000);
    for (int fd : idle) ::close(fd);
    for (int fd : trickling) ::close(fd);
}

}  // namespace
}  // namespace ds::site::test
