#pragma once
// A Runtime made of fakes: fake clock, scripted input, recording voice,
// fake process list, and the build tree's settings key.
#include <string>
#include <vector>

#include "shell/runtime.h"
#include "support/fakes.h"

namespace ds::test {

class World {
public:
    /// `input` is the test's input source (often a ScriptedInput on `clock`).
    World(Input& input, FakeClock& clock, std::uint64_t seed = 1);

    Runtime& rt() { return rt_; }
    VoiceRecorder& voice() { return voice_; }
    FakeProcesses& processes() { return processes_; }
    /// URLs handed to the browser seam.
    const std::vector<std::string>& opened_urls() const { return *urls_; }

private:
    VoiceRecorder voice_;
    FakeProcesses processes_;
    Random random_;
    std::shared_ptr<std::vector<std::string>> urls_ = std::make_shared<std::vector<std::string>>();
    Runtime rt_;
};

}  // namespace ds::test
