#pragma once
// Child processes, always started directly (never through a shell).
#include <filesystem>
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
};

struct ChildOutcome {
    int exit_code = -1;       ///< -1 when it was killed or died by a signal
    bool timed_out = false;
    std::string out;          ///< its standard output
    std::string err;          ///< its standard error
};

/// Runs a child to its end (or to the time limit) and captures its output.
/// A program that cannot be started is an error.
Result<ChildOutcome> run_child(const ChildRun& run);

/// Starts a child and does not wait for it; its output goes nowhere.
Status start_detached(const std::vector<std::string>& argv,
                      const std::optional<std::filesystem::path>& working_dir = std::nullopt);

}  // namespace ds::platform
