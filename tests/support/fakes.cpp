#include "support/fakes.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ds::test {

class RecordingVoice final : public platform::SystemVoice {
public:
    RecordingVoice(std::shared_ptr<VoiceRecorder::State> state, int id)
        : state_(std::move(state)), id_(id) {}
    Status speak(const std::string& text, unsigned flags) override {
        if ((flags & platform::kSpeakAsync) != 0 && state_->fail_next.load() > 0) {
            state_->fail_next--;
            return fail("voice failed on purpose");
        }
        state_->record({id_, text, flags});
        return Status::success();
    }

private:
    std::shared_ptr<VoiceRecorder::State> state_;
    int id_;
};

std::function<std::unique_ptr<platform::SystemVoice>()> VoiceRecorder::factory() {
    auto state = state_;
    return [state]() -> std::unique_ptr<platform::SystemVoice> {
        return std::make_unique<RecordingVoice>(state, state->voices_made++);
    };
}

void VoiceRecorder::State::record(VoiceCall call) {
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    cv.notify_all();
}

std::vector<VoiceCall> VoiceRecorder::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::vector<std::string> VoiceRecorder::spoken() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& c : state_->calls)
        if ((c.flags & platform::kSpeakAsync) != 0) out.push_back(c.text);
    return out;
}

bool VoiceRecorder::wait_for_spoken(std::size_t n, int timeout_ms) const {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        std::size_t count = 0;
        for (const auto& c : state_->calls)
            if ((c.flags & platform::kSpeakAsync) != 0) ++count;
        return count >= n;
    });
}

void VoiceRecorder::clear() {
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
}

void FakeProcesses::serve(SpeechEnv& env) {
    auto state = state_;
    env.list_processes = [state] {
        ++state->scans;
        std::lock_guard lock(state->mutex);
        return state->processes;
    };
    env.process_names = [state](int pid) {
        std::lock_guard lock(state->mutex);
        std::vector<std::string> names;
        for (const auto& p : state->processes)
            if (p.pid == pid) names.push_back(p.name);
        return names;
    };
}

void FakeProcesses::set(std::vector<std::string> names) {
    std::lock_guard lock(state_->mutex);
    state_->processes.clear();
    for (auto& name : names) state_->processes.push_back({state_->next_pid++, std::move(name)});
}

TempCwd::TempCwd() : old_(std::filesystem::current_path()) {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate =
            std::filesystem::temp_directory_path() / ("dunestomp-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            dir_ = candidate;
            break;
        }
    }
    if (dir_.empty()) throw std::runtime_error("cannot make a temporary folder");
    std::filesystem::current_path(dir_);
}

TempCwd::~TempCwd() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(dir_, ec);
}

std::string test_settings_key() { return DS_TEST_SETTINGS_KEY; }

void copy_data_folder(const std::string& name) {
    std::filesystem::copy(std::filesystem::path(DS_SOURCE_DIR) / "data" / name, name,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
}

}  // namespace ds::test
