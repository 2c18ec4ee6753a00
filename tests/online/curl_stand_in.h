#pragma once
// A stand-in "curl" first on PATH: it records each run's arguments, standard
// input and CURL_CA_BUNDLE, then hands the same run to the real curl. PATH is
// put back when it goes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ds::test {

struct CurlRunSeen {
    std::vector<std::string> args;  ///< without argv[0]
    std::string stdin_data;
    std::optional<std::string> ca_bundle;
};

/// The real curl on the current PATH.
inline std::filesystem::path find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CurlStandIn {
public:
    explicit CurlStandIn(const std::filesystem::path& dir)
        : bin_(dir / "bin"), calls_(dir / "calls"), real_(find_on_path("curl")) {
        std::filesystem::create_directories(bin_);
        std::filesystem::create_directories(calls_);
        EXPECT_FALSE(real_.empty()) << "no curl on PATH";
        const auto script = bin_ / "curl";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "d='" << calls_.string() << "'\n"
                              << "n=0; while [ -e \"$d/$n.args\" ]; do n=$((n+1)); done\n"
                              << "printf '%s\\0' \"$@\" > \"$d/$n.args\"\n"
                              << "if [ \"${CURL_CA_BUNDLE+set}\" = set ]; then "
                                 "printf '%s' \"$CURL_CA_BUNDLE\" > \"$d/$n.ca\"; fi\n"
                              << "cat > \"$d/$n.stdin\"\n"
                              << "exec '" << real_.string() << "' \"$@\" < \"$d/$n.stdin\"\n";
        ::chmod(script.c_str(), 0755);
        const char* old = std::getenv("PATH");
        if (old) old_path_ = old;
        setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    }
    ~CurlStandIn() { setenv("PATH", old_path_.c_str(), 1); }
    CurlStandIn(const CurlStandIn&) = delete;
    CurlStandIn& operator=(const CurlStandIn&) = delete;

    /// Every run so far, in order.
    std::vector<CurlRunSeen> runs() const {
        std::vector<CurlRunSeen> out;
        for (int n = 0; std::filesystem::exists(calls_ / (std::to_string(n) + ".args")); ++n) {
            const std::string base = std::to_string(n);
            CurlRunSeen run;
            const std::string raw = read_text(calls_ / (base + ".args"));
            std::size_t start = 0;
            for (std::size_t end; (end = raw.find('\0', start)) != std::string::npos;
                 start = end + 1)
                run.args.push_back(raw.substr(start, end - start));
            run.stdin_data = read_text(calls_ / (base + ".stdin"));
            if (std::filesystem::exists(calls_ / (base + ".ca")))
                run.ca_bundle = read_text(calls_ / (base + ".ca"));
            out.push_back(std::move(run));
        }
        return out;
    }
    void forget() {
        std::filesystem::remove_all(calls_);
        std::filesystem::create_directories(calls_);
    }
    /// PATH without any curl at all (the stand-in's folder is emptied too).
    void hide_every_curl(const std::filesystem::path& empty_dir) {
        std::filesystem::create_directories(empty_dir);
        setenv("PATH", empty_dir.c_str(), 1);
    }

private:
    std::filesystem::path bin_;
    std::filesystem::path calls_;
    std::filesystem::path real_;
    std::string old_path_;
};

}  // namespace ds::test
