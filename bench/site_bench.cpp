// The game site under load over keep-alive TLS: GET and POST of the
// leaderboard at 1, 16 and 64 connections, with 1k and 1M scores kept, for
// the embedded site (SQLite) and for nginx in front of two site servers on
// PostgreSQL; a GET's tail while 16 connections post; and the floor of each
// stack: a fixed small JSON answer from the same server library, and nginx
// serving a static file. Targets: POST p50 at 1M within 1.5x of 1k on both
// backends; GET p99 under 16 posting connections at 1M within 10 ms.
// Rate limits are off here: this measures capacity, the tests hold limits.
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "nginx_fixture.h"
#include "pg_fixture.h"
#include "site/certs.h"
#include "site/pg_storage.h"
#include "site/server.h"
#include "site/sqlite_storage.h"
#include "site_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace ds::site;
using namespace ds::site::test;
using Steady = std::chrono::steady_clock;

constexpr std::int64_t kFew = 1'000, kMany = 1'000'000;
constexpr const char* kScoreBody = R"({"name":"Bench","score":%d,"club_name":""})";

std::string score_body(int i) {
    char buf[96];
    std::snprintf(buf, sizeof buf, kScoreBody,
                  static_cast<int>(1 + (static_cast<std::int64_t>(i) * 7919) % 1000));
    return buf;
}

// The site library on 127.0.0.1, port 0, over the given store.
class BenchSite {
public:
    BenchSite(std::unique_ptr<Storage> storage, const fs::path& certs, const fs::path& update)
        : storage_(std::move(storage)) {
        ServerOptions o;
        o.cert_file = certs / "server.pem";
        o.key_file = certs / "server-key.pem";
        o.update_dir = update;
        // Capacity, not limits: every connection may post as fast as it can.
        o.api.scores_per_address = std::numeric_limits<std::int32_t>::max();
        o.api.login_failures = std::numeric_limits<std::int32_t>::max();
        o.limits.max_per_address = 1024;
        o.trusted_proxies = {"127.0.0.1"};
        server_ = std::make_unique<SiteServer>(*storage_, o);
        if (!server_->error().empty()) throw std::runtime_error(server_->error());
        auto port = server_->bind("127.0.0.1", 0);
        if (!port) throw std::runtime_error("cannot bind");
        port_ = *port;
        thread_ = std::thread([this] { server_->run(); });
    }
    ~BenchSite() {
        server_->stop();
        thread_.join();
    }
    int port() const { return port_; }
    std::string url() const { return site_url("127.0.0.1", port_); }

private:
    std::unique_ptr<Storage> storage_;
    std::unique_ptr<SiteServer> server_;
    std::thread thread_;
    int port_ = 0;
};

struct Run {
    ds::bench::Spread spread;
    double per_second = 0;
    int errors = 0;
};

// `connections` keep-alive clients, each making `each` requests after one
// that opens its connection (not timed).
Run drive(int connections, int each, const fs::path& ca,
          const std::function<Answer(Client&, int)>& request) {
    std::vector<std::vector<double>> took(static_cast<std::size_t>(connections));
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    auto start = Steady::now();
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([&, c] {
            Client client(ca);
            client.timeout_seconds = 10;
            client.source = "127.0.0." + std::to_string(2 + c);
            (void)request(client, c * 100000);
            for (int i = 0; i < each; ++i) {
                auto t0 = Steady::now();
                Answer a = request(client, c * 100000 + i + 1);
                took[static_cast<std::size_t>(c)].push_back(
                    std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
                if (a.code != CURLE_OK || a.status != 200) {
                    if (errors++ == 0)
                        std::printf("  first failure: %s, status %ld: %.200s\n",
                                    curl_easy_strerror(a.code), a.status, a.body.c_str());
                }
            }
        });
    for (auto& t : threads) t.join();
    double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    std::vector<double> all;
    for (auto& v : took) all.insert(all.end(), v.begin(), v.end());
    Run r;
    r.per_second = static_cast<double>(all.size()) / seconds;
    r.spread = ds::bench::spread(all);
    r.errors = errors;
    return r;
}

int each_for(int connections) { return connections == 1 ? 300 : connections == 16 ? 40 : 15; }

void print(const char* form, const char* what, std::int64_t rows, int connections, const Run& r) {
    std::printf("%-16s %-5s %8lld rows %3d conn  p50 %7.2f ms  p99 %7.2f ms  %7.0f req/s%s\n", form,
                what, static_cast<long long>(rows), connections, r.spread.median, r.spread.p99,
                r.per_second, r.errors ? "  ERRORS" : "");
    if (r.errors) std::printf("  %d requests failed\n", r.errors);
}

// GET and POST at 1, 16 and 64 connections, then a GET's tail under 16
// posting connections. Gives the POST p50 at 1 connection.
double measure(const char* form, const std::string& url, const fs::path& ca, std::int64_t rows) {
    const std::string api = url + "/api/leaderboard.php";
    auto get = [&](Client& c, int) { return c.get(api); };
    auto post = [&](Client& c, int i) { return c.post(api, score_body(i)); };
    double post_p50 = 0;
    for (int n : {1, 16, 64}) print(form, "GET", rows, n, drive(n, each_for(n), ca, get));
    for (int n : {1, 16, 64}) {
        Run r = drive(n, each_for(n), ca, post);
        if (n == 1) post_p50 = r.spread.median;
        print(form, "POST", rows, n, r);
    }
    // Posters run until the reader is done (bounded by the reader's count).
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < 16; ++p)
        posters.emplace_back([&, p] {
            Client c(ca);
            c.timeout_seconds = 10;
            c.source = "127.0.1." + std::to_string(2 + p);
            for (int i = 0; !stop && i < 100000; ++i) (void)c.post(api, score_body(p * 1000 + i));
        });
    Run reads = drive(1, 300, ca, get);
    stop = true;
    for (auto& t : posters) t.join();
    print(form, "GET*", rows, 1, reads);
    std::printf("%-16s GET* is one reader while 16 connections post\n", form);
    return post_p50;
}

void fill_sqlite(const fs::path& db, std::int64_t rows) {
    { SqliteStorage schema(db); }  // makes the schema
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    std::string sql =
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) +
        ") INSERT INTO scores (name, score, club_name, club_user_id, created_at) "
        "SELECT 'Player ' || i, 1 + (i * 7919) % 1000, '', NULL, 1700000000 FROM n;"
        "DELETE FROM score_counts; DELETE FROM score_bucket_counts;"
        "INSERT INTO score_counts SELECT score, COUNT(*) FROM scores GROUP BY score;"
        "INSERT INTO score_bucket_counts SELECT score >> 8, COUNT(*) FROM scores GROUP BY score >> "
        "8;"
        "COMMIT; ANALYZE;";
    char* err = nullptr;
    if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
        throw std::runtime_error(std::string("fill: ") + (err ? err : "?"));
    sqlite3_close(h);
}

void fill_pg(PgServer& pg, const std::string& name, std::int64_t rows) {
    pg.sql(name,
           "INSERT INTO scores (name, score, club_name, club_user_id, created_at) "
           "SELECT 'Player ' || i, 1 + (i::bigint * 7919) % 1000, '', NULL, 1700000000 "
           "FROM generate_series(1, " +
               std::to_string(rows) + ") AS i");
    pg.sql(name, "INSERT INTO score_counts SELECT score, COUNT(*) FROM scores GROUP BY score");
    pg.sql(name,
           "INSERT INTO score_bucket_counts SELECT score >> 8, COUNT(*) FROM scores "
           "GROUP BY score >> 8");
    pg.sql(name, "VACUUM ANALYZE");
}

double seconds_since(Steady::time_point t) {
    return std::chrono::duration<double>(Steady::now() - t).count();
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        TempDir dir;
        const fs::path certs = dir.path() / "certs", update = dir.path() / "update";
        if (auto why = make_certs(certs); !why.empty()) throw std::runtime_error(why);
        fs::create_directories(update);
        const fs::path ca = certs / "ca.pem";

        // The floors: the server library with one fixed answer, and nginx
        // with one static file.
        {
            httplib::SSLServer floor((certs / "server.pem").c_str(),
                                     (certs / "server-key.pem").c_str());
            floor.set_tcp_nodelay(true);
            floor.set_keep_alive_max_count(100000);
            floor.Get("/dunestomp/api/leaderboard.php", [](const httplib::Request&,
                                                           httplib::Response& res) {
                res.set_content(R"({"success":true,"leaderboard":[]})", "application/json");
            });
            int port = floor.bind_to_any_port("127.0.0.1");
            std::thread t([&] { floor.listen_after_bind(); });
            auto get = [&](Client& c, int) {
                return c.get(site_url("127.0.0.1", port) + "/api/leaderboard.php");
            };
            for (int n : {1, 16, 64})
                print("floor library", "GET", 0, n, drive(n, each_for(n), ca, get));
            floor.stop();
            t.join();
        }
        {
            TempDir stat;
            give_to_unprivileged(stat.path());
            fs::create_directories(stat.path() / "dunestomp" / "api");
            write_file(stat.path() / "dunestomp" / "api" / "leaderboard.php",
                       R"({"success":true,"leaderboard":[]})");
            std::error_code ec;
            fs::permissions(stat.path(),
                            fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                            ec);
            NginxOptions o;
            o.server_extra =
                "    location = /static/dunestomp/api/leaderboard.php {\n"
                "        default_type application/json;\n"
                "        alias " +
                (stat.path() / "dunestomp/api/leaderboard.php").string() + ";\n    }";
            o.limits = false;
            NginxSite nginx({1}, certs, o);
            std::string url = "https://127.0.0.1:" + std::to_string(nginx.port()) +
                              "/static/dunestomp/api/leaderboard.php";
            auto get = [&](Client& c, int) { return c.get(url); };
            for (int n : {1, 16, 64})
                print("floor nginx", "GET", 0, n, drive(n, each_for(n), ca, get));
        }

        double embedded[2] = {}, deployed[2] = {};
        for (int k = 0; k < 2; ++k) {
            std::int64_t rows = k ? kMany : kFew;
            fs::path db = dir.path() / ("site" + std::to_string(rows) + ".db");
            auto t0 = Steady::now();
            fill_sqlite(db, rows);
            std::printf("sqlite filled with %lld scores in %.1f s\n", static_cast<long long>(rows),
                        seconds_since(t0));
            BenchSite site(std::make_unique<SqliteStorage>(db), certs, update);
            embedded[k] = measure("embedded sqlite", site.url(), ca, rows);
        }

        PgServer pg(/*durable=*/true);
        for (int k = 0; k < 2; ++k) {
            std::int64_t rows = k ? kMany : kFew;
            std::string name = "bench" + std::to_string(rows);
            pg.sql("postgres", "CREATE DATABASE " + name);
            auto t0 = Steady::now();
            { PgStorage schema(pg.address(name)); }  // makes the schema
            fill_pg(pg, name, rows);
            std::printf("postgresql filled with %lld scores in %.1f s\n",
                        static_cast<long long>(rows), seconds_since(t0));
            BenchSite a(std::make_unique<PgStorage>(pg.address(name)), certs, update);
            BenchSite b(std::make_unique<PgStorage>(pg.address(name)), certs, update);
            NginxOptions o;
            o.limits = false;
            NginxSite nginx({a.port(), b.port()}, certs, o);
            deployed[k] = measure("nginx+postgresql", nginx.url(), ca, rows);
        }
        std::printf(
            "POST p50 at 1M over 1k (target at most 1.5): embedded %.2f, nginx+postgresql %.2f\n",
            embedded[1] / embedded[0], deployed[1] / deployed[0]);
        std::printf("peak memory of the benchmark process (both servers inside it): %ld KiB\n",
                    ds::bench::peak_kib());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "site_bench: %s\n", e.what());
        return 1;
    }
}
