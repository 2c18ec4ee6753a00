#pragma once
// Child processes, always started directly (never through a shell).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace ds::platform {

struct ChildRun {
    std::vector<std::string> argv{};          ///< argv[0] is the program (searched on PATH)
    std::optional<std::string> stdin_data{};  ///< written to its standard input, then closed
    std::optional<double> timeout_seconds{};  ///< killed when it runs longer
    std::optional<std::filesystem::path> working_dir{};
    /// Variables set in its environment, over those it inherits.
    std::vector<std::pair<std::string, std::string>> env{};
    /// Killed when its standard output or error grows beyond this.
    std::optional<std::size_t> max_output_bytes{};
    /// Asked about every 50 ms while it runs; false kills it. Must not throw.
    std::function<bool()> keep_going{};
};

struct ChildOutcome {
    int exit_code = -1;  ///< -1 when it was killed or died by a signal
    bool timed_out = false;
    bool too_large = false;  ///< killed for writing more than max_output_bytes
    bool cancelled = false;  ///< killed because keep_going said no
    std::string out;         ///< its standard output
    std::string err;         ///< its standard error
};

/// Marks an outcome whose output passed the run's cap and cuts it there;
/// both systems' run_child end with it.
inline void cap_output(const ChildRun& run, ChildOutcome& outcome) {
    if (!run.max_output_bytes) return;
    const std::size_t cap = *run.max_output_bytes;
    if (outcome.out.size() > cap || outcome.err.size() > cap) outcome.too_large = true;
    if (outcome.out.size() > cap) outcome.out.resize(cap);
    if (outcome.err.size() > cap) outcome.err.resize(cap);
}

/// Runs a child to its end (or to the time limit) and captures its output.
/// A program that cannot be started is an error.
Result<ChildOutcome> run_child(const ChildRun& run);

/// Starts a child and does not wait for it; its output goes nowhere.
Status start_detached(const std::vector<std::string>& argv,
                      const std::optional<std::filesystem::path>& working_dir = std::nullopt);

}  // namespace ds::platform
