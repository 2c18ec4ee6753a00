// Starts the stand-in speech-dispatcher for a test (POSIX: a Unix socket).
#include "support/fakes.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ds::test {

namespace {

std::vector<std::string> timed_lines(const std::filesystem::path& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
}

}  // namespace

FakeSpeechDispatcher::FakeSpeechDispatcher(const std::filesystem::path& folder, Options options)
    : texts_(folder / "speechd-texts.log"), commands_(folder / "speechd-commands.log") {
    const std::string socket = (folder / "speechd.sock").string();
    std::vector<std::string> args = {DS_FAKE_SPEECHD,   "--socket",      socket,
                                     "--log",           texts_.string(), "--commands",
                                     commands_.string()};
    if (options.answer >= 0) args.insert(args.end(), {"--answer", std::to_string(options.answer)});
    if (options.refuse) args.push_back("--refuse");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start the stand-in speech-dispatcher");
    }
    pid_ = pid;
    char ready[16] = {};
    ssize_t n = ::read(out[0], ready, sizeof ready - 1);  // "ready" once it listens
    ::close(out[0]);
    if (n <= 0) throw std::runtime_error("the stand-in speech-dispatcher did not start");
    const std::string address = "unix_socket:" + socket;
    setenv("SPEECHD_ADDRESS", address.c_str(), 1);
}

FakeSpeechDispatcher::~FakeSpeechDispatcher() {
    unsetenv("SPEECHD_ADDRESS");
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::vector<std::string> FakeSpeechDispatcher::texts() const { return timed_lines(texts_); }

std::vector<std::string> FakeSpeechDispatcher::commands() const { return timed_lines(commands_); }

bool FakeSpeechDispatcher::wait_for_texts(std::size_t n, int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (texts().size() < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace ds::test
