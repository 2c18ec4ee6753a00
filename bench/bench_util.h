#pragma once
// What every benchmark measures the same way: processor time, peak memory,
// and the middle and the tail of a set of timings.
#include <sys/resource.h>

#include <algorithm>
#include <vector>

namespace ds::bench {

/// Processor time of this process so far (user + system), in seconds.
inline double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

/// Peak resident memory of this process, in KiB.
inline long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct Spread {
    double median = 0;
    double p99 = 0;
};

/// Median and 99th percentile of `values` (which it sorts).
inline Spread spread(std::vector<double>& values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 99 / 100]};
}

}  // namespace ds::bench
