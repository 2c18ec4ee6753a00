#pragma once
// Shared ground for the menu tests: a temporary program folder with small
// tone files, the real window layer on dummy drivers, scripted keys on the
// fake clock, and a record of every sound the mixer accepted.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "settings/savedata.h"
#include "support/fakes.h"
#include "support/ogg_fixture.h"
#include "support/sdl/scripted_input.h"
#include "support/sdl/sdl_env.h"
#include "support/world.h"
#include "ui/music.h"

namespace ds::test {

/// The fake clock, noting each wait's length and whether the music was
/// fading out when it began.
class WaitProbe final : public Clock {
public:
    explicit WaitProbe(FakeClock& inner) : inner_(inner) {}
    double now() const override { return inner_.now(); }
    void sleep(double seconds) override {
        waits.push_back({seconds, music != nullptr && music->fading_out()});
        inner_.sleep(seconds);
    }
    std::vector<std::pair<double, bool>> waits;
    const Music* music = nullptr;

private:
    FakeClock& inner_;
};

struct PlayedSound {
    std::string label;
    double at;   // fake seconds
    int volume;  // the chunk's mixer volume, 0 to 128
};

class MenuFixture : public ::testing::Test {
protected:
    MenuFixture() {
        for (const char* f : {"menuclick.ogg", "menuenter.ogg", "menuopen.ogg"})
            write_tone_ogg(cwd.path() / "sounds" / f, 880, 0.05);
        write_tone_ogg(cwd.path() / "sounds" / "mm.ogg", 440, 3.0);
        // On the fake clock a whole walk takes no real time, so every sound
        // is still playing when the next starts; give them room.
        Mix_AllocateChannels(64);
        probe.music = &music();
        set_play_observer([this](const std::string& label, int volume) {
            played.push_back({label, clock.now(), volume});
        });
    }
    ~MenuFixture() override {
        set_play_observer({});
        music().release();
    }

    Music& music() { return sdl.screen().music(); }

    /// The labels played, in order.
    std::vector<std::string> played_labels() const {
        std::vector<std::string> out;
        for (const auto& p : played) out.push_back(p.label);
        return out;
    }
    /// Everything said, once `n` texts have arrived (speech is asynchronous)
    /// and a short while has shown that no further one follows.
    std::vector<std::string> spoken(std::size_t n) {
        world.voice().wait_for_spoken(n);
        world.voice().wait_for_spoken(n + 1, 150);
        return world.voice().spoken();
    }
    /// The same, split by voice: each menu or dialog speaks through its own
    /// speech output, and only each one's own order is kept.
    std::vector<std::vector<std::string>> spoken_per_voice(std::size_t n) {
        spoken(n);
        std::map<int, std::vector<std::string>> by_voice;
        for (const auto& call : world.voice().calls())
            if ((call.flags & platform::kSpeakAsync) != 0)
                by_voice[call.voice_id].push_back(call.text);
        std::vector<std::vector<std::string>> out;
        for (auto& [id, texts] : by_voice) out.push_back(std::move(texts));
        return out;
    }
    Json stored(const std::string& key) const { return SaveData(test_settings_key()).get(key); }

    TempCwd cwd;
    FakeClock clock;
    ScriptedInput input{clock};
    World world{input, clock};
    WaitProbe probe{clock};
    /// The world with the probe as its clock.
    Runtime probed{world.rt().deployment, probe, world.rt().random, input, world.rt().speech,
                   world.rt().open_url};
    SdlSession sdl;
    std::vector<PlayedSound> played;
};

}  // namespace ds::test
