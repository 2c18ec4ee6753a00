// The service client against the reference site on loopback, started as a
// player's machine starts it. Targets: a sync of 50 pending scores under 2 s;
// one submission (a new client, the empty queue's check, the POST) under
// 100 ms.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_util.h"
#include "core/clock.h"
#include "online/net_client.h"
#include "support/fakes.h"
#include "support/https/local_site.h"
#include "support/https/test_site.h"

namespace {

using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

ds::Json score(int i) {
    return ds::Json{
        {"name", "Bench " + std::to_string(i)}, {"score", 1 + i % 90}, {"club_name", ""}};
}

}  // namespace

int main() {
    ds::test::TempCwd cwd;
    std::filesystem::create_directories(cwd.path() / "base");
    // Far more scores a minute than the site takes from one player's address.
    setenv("DUNESTOMP_SITE_SERVE_OPTIONS", "--scores-per-address 100000", 1);
    ds::test::LocalSite site(cwd.path() / "program", cwd.path() / "state");
    const ds::Deployment d = site.deployment();
    if (d.site_url.empty()) return 1;
    ds::SteadyClock clock;
    auto env = [&] {
        return ds::NetEnv{clock, cwd.path() / "base", ds::test::test_settings_key(),
                          d.site_ca_file};
    };
    const std::string api = d.site_url + "/api";
    const std::string unreachable =
        "https://127.0.0.1:" + std::to_string(ds::test::refused_port()) + "/dunestomp/api";
    std::printf("site %s\n", d.site_url.c_str());

    constexpr int kSyncRounds = 5;
    constexpr int kPending = 50;
    std::vector<double> sync_ms;
    for (int round = 0; round < kSyncRounds; ++round) {
        ds::NetClient offline(env(), unreachable);
        for (int i = 0; i < kPending; ++i)
            (void)offline.send_request("POST", score(round * kPending + i), 1000);
        ds::NetClient online(env(), api);
        if (online.load_cached_scores().size() != kPending) return 1;
        const auto start = Steady::now();
        online.sync_pending_scores();
        sync_ms.push_back(ms_since(start));
        online.disconnect();
        if (!online.load_cached_scores().empty()) {
            std::printf("the sync left scores pending\n");
            return 1;
        }
    }
    const auto sync = ds::bench::spread(sync_ms);
    std::printf(
        "sync of %d pending scores  median %.1f ms  worst %.1f ms  (%d rounds; target < 2000 ms)\n",
        kPending, sync.median, sync_ms.back(), kSyncRounds);

    constexpr int kSubmissions = 200;
    std::vector<double> submit_ms;
    const double cpu0 = ds::bench::cpu_seconds();
    for (int i = 0; i < kSubmissions; ++i) {
        const auto start = Steady::now();
        ds::NetClient client(env(), api);
        client.connect();
        client.sync_pending_scores();
        auto answer = client.send_request("POST", score(i));
        client.disconnect();
        submit_ms.push_back(ms_since(start));
        if (!answer.ok() || !(*answer).value("success", false)) {
            std::printf("a submission failed\n");
            return 1;
        }
    }
    const double cpu = ds::bench::cpu_seconds() - cpu0;
    const auto one = ds::bench::spread(submit_ms);
    std::printf("one submission  median %.2f ms  p99 %.2f ms  (%d runs; target < 100 ms)\n",
                one.median, one.p99, kSubmissions);
    std::printf("processor time per submission %.2f ms; peak memory %.1f MB\n",
                1000.0 * cpu / kSubmissions, ds::bench::peak_kib() / 1024.0);
    return 0;
}
