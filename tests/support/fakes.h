#pragma once
// Test doubles at the true edges: the clock, the system voice, the process
// list; and a temporary working folder.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/system_voice.h"
#include "speech/speech.h"

namespace ds::test {

/// Time moves only when the code sleeps (or the test advances it).
class FakeClock final : public Clock {
public:
    double now() const override { return now_; }
    void sleep(double seconds) override {
        if (seconds > 0) now_ += seconds;
        slept_ += seconds > 0 ? seconds : 0;
    }
    void advance(double seconds) { now_ += seconds; }
    void set(double t) { now_ = t; }
    double total_slept() const { return slept_; }

private:
    double now_ = 0.0;
    double slept_ = 0.0;
};

/// One call that reached a recording voice.
struct VoiceCall {
    int voice_id;  ///< which voice object (in creation order)
    std::string text;
    unsigned flags;
};

/// Shared log of every recording voice made by one factory. The log lives
/// as long as any voice made from it, so a speech worker that outlives the
/// test's recorder still writes somewhere valid.
class VoiceRecorder {
public:
    /// A factory for SpeechEnv::make_voice.
    std::function<std::unique_ptr<platform::SystemVoice>()> factory();

    /// Calls so far, in the order they reached the voices.
    std::vector<VoiceCall> calls() const;
    /// The texts spoken with kSpeakAsync, in order.
    std::vector<std::string> spoken() const;
    /// Waits (real time, bounded) until at least `n` async texts arrived.
    bool wait_for_spoken(std::size_t n, int timeout_ms = 2000) const;
    void clear();
    /// The next `n` async speak calls fail (to test voice replacement).
    void fail_next(int n) { state_->fail_next = n; }
    int voices_made() const { return state_->voices_made; }

    struct State {
        mutable std::mutex mutex;
        mutable std::condition_variable cv;
        std::vector<VoiceCall> calls;
        std::atomic<int> fail_next{0};
        std::atomic<int> voices_made{0};
        void record(VoiceCall call);
    };

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// A process list the test controls: each name is a process of its own,
/// and every `set` starts new processes (new numbers).
class FakeProcesses {
public:
    /// Makes `env` read this list (the whole list and one process's names).
    void serve(SpeechEnv& env);
    void set(std::vector<std::string> names);
    /// How often the whole list was read.
    int scans() const { return state_->scans; }

private:
    struct State {
        std::mutex mutex;
        std::vector<platform::ProcessName> processes;
        int next_pid = 100;
        std::atomic<int> scans{0};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// The stand-in speech-dispatcher (tests/support/fake_speechd) on a socket
/// in `folder`; while it lives, SPEECHD_ADDRESS points libspeechd at it, so
/// no real service is reached or started.
class FakeSpeechDispatcher {
public:
    struct Options {
        int answer = -1;      ///< answers this many commands, then none (-1: all)
        bool refuse = false;  ///< closes every connection at once
    };
    FakeSpeechDispatcher(const std::filesystem::path& folder, Options options);
    ~FakeSpeechDispatcher();
    FakeSpeechDispatcher(const FakeSpeechDispatcher&) = delete;
    FakeSpeechDispatcher& operator=(const FakeSpeechDispatcher&) = delete;

    /// The texts it was given, in order.
    std::vector<std::string> texts() const;
    /// Every command line it read, in order.
    std::vector<std::string> commands() const;
    /// Waits (real time, bounded) until it was given at least `n` texts.
    bool wait_for_texts(std::size_t n, int timeout_ms = 2000) const;

private:
    std::filesystem::path texts_, commands_;
    int pid_ = -1;
};

/// Makes a fresh temporary folder the working directory for its lifetime.
class TempCwd {
public:
    TempCwd();
    ~TempCwd();
    TempCwd(const TempCwd&) = delete;
    TempCwd& operator=(const TempCwd&) = delete;
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path old_;
    std::filesystem::path dir_;
};

/// The settings key of this build tree (the tests read files it writes).
std::string test_settings_key();

/// Copies the data folder `name` ("sounds", "languages", "help") from the
/// source tree into the working directory.
void copy_data_folder(const std::string& name);

}  // namespace ds::test
