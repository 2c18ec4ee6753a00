// How long the settings store takes to open an existing file (a read: it
// writes only a file that is missing or does not decode) and to set one
// value, in a temporary folder. Target: under 2 ms each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_util.h"
#include "settings/savedata.h"
#include "support/fakes.h"

namespace {

constexpr int kRuns = 1000;

template <typename F>
void report(const char* what, F&& f) {
    std::vector<double> ms;
    ms.reserve(kRuns);
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f(i);
        const auto end = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    const auto sp = ds::bench::spread(ms);
    std::printf("%-14s median %.3f ms  p99 %.3f ms  (%d runs)\n", what, sp.median, sp.p99, kRuns);
}

}  // namespace

int main() {
    ds::test::TempCwd cwd;
    const std::string key = ds::test::test_settings_key();
    std::printf("settings store in %s\n", cwd.path().c_str());
    {
        ds::SaveData seed(key);
        seed.set("player_name", "Jo\u00e3o");
        seed.set("language", "pt");
    }
    report("construction", [&](int) { ds::SaveData store(key); });
    ds::SaveData store(key);
    report("set", [&](int i) { store.set("music_volume", (i % 21) / 20.0); });
    return 0;
}
