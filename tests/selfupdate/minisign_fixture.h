#pragma once
// Keys and signatures made by the real minisign program, in a test's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace ds::test {

struct MinisignKeys {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    std::string key_line;  ///< the public file's second line: "RW…"
};

inline std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void run_minisign(std::vector<std::string> args) {
    args.insert(args.begin(), "minisign");
    auto run = platform::run_child({.argv = args, .stdin_data = "", .timeout_seconds = 30.0});
    ASSERT_TRUE(run) << run.error().message;
    ASSERT_EQ(run->exit_code, 0) << run->out << run->err;
}

/// A new key pair without a password, named `name` inside `dir`.
inline MinisignKeys make_minisign_keys(const std::filesystem::path& dir, const std::string& name) {
    MinisignKeys keys{dir / (name + ".pub"), dir / (name + ".key"), {}};
    run_minisign(
        {"-G", "-f", "-W", "-p", keys.public_file.string(), "-s", keys.secret_file.string()});
    std::istringstream pub(read_all(keys.public_file));
    std::string comment;
    std::getline(pub, comment);
    std::getline(pub, keys.key_line);
    return keys;
}

/// Signs `file` into `file`.minisig (the prehashed form, or the legacy one)
/// with the trusted comment `trusted`.
inline void minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                          bool legacy = false, const std::string& trusted = "dunestomp update") {
    std::vector<std::string> args = {"-S", "-s",   keys.secret_file.string(), "-m", file.string(),
                                     "-t", trusted};
    if (legacy) args.push_back("-l");
    run_minisign(args);
}

}  // namespace ds::test
