#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <AL/al.h>

#include "game/game.h"
#include "game/sound_manager.h"
#include "settings/stored_value.h"
#include "support/fakes.h"
#include "support/ogg_fixture.h"

namespace ds {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Real OpenAL Soft (null output) and real Ogg files in a temporary folder.
class Pool : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_tone_ogg("sounds/long.ogg", 440.0, 5.0);
        test::write_tone_ogg("sounds/other.ogg", 660.0, 5.0);
    }
    void TearDown() override { (void)shutdown_openal(audio); }

    static ALuint buffer_of(ALuint source) {
        ALint b = 0;
        alGetSourcei(source, AL_BUFFER, &b);
        return static_cast<ALuint>(b);
    }

    test::TempCwd cwd;
    GameAudio audio;
    SoundManager& pool = audio.audio_manager;
};

TEST_F(Pool, FullPoolDropsSilentlyUntilOneStops) {
    SoundManager& shared = pool;
    std::vector<ALuint> names;
    for (int i = 0; i < 16; ++i) {
        auto n = shared.play_spatial("sounds/long.ogg");
        ASSERT_TRUE(n) << i;
        names.push_back(*n);
    }
    CaptureStdout();
    EXPECT_FALSE(shared.play_spatial("sounds/long.ogg"));
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(shared.source_count(), 16u);

    alSourceStop(names[5]);
    auto next = shared.play_spatial("sounds/long.ogg");
    ASSERT_TRUE(next);
    EXPECT_EQ(shared.source_count(), 16u);
    // The stopped one left; the others keep their start order, the new one goes last.
    EXPECT_EQ(shared.sources()[5].name(), names[6]);
    EXPECT_EQ(shared.sources().back().name(), *next);
}

TEST_F(Pool, SourceGainIsCueGainTimesMaster) {
    pool.set_master_gain(0.6);
    auto n = pool.play_spatial("sounds/long.ogg", {0.15, 0.2, 0.0}, 0.5, 0.94387);
    ASSERT_TRUE(n);
    ALfloat gain = 0, pitch = 0, pos[3] = {};
    alGetSourcef(*n, AL_GAIN, &gain);
    alGetSourcef(*n, AL_PITCH, &pitch);
    alGetSourcefv(*n, AL_POSITION, pos);
    EXPECT_NEAR(gain, 0.3, 1e-6);
    EXPECT_NEAR(pitch, 0.94387, 1e-6);
    EXPECT_NEAR(pos[0], 0.15, 1e-6);
    EXPECT_NEAR(pos[1], 0.2, 1e-6);
    ALint state = 0, looping = 1;
    alGetSourcei(*n, AL_SOURCE_STATE, &state);
    alGetSourcei(*n, AL_LOOPING, &looping);
    EXPECT_EQ(state, AL_PLAYING);
    EXPECT_EQ(looping, AL_FALSE);

    // A later change of master gain leaves a playing cue as it was.
    pool.set_master_gain(1.0);
    alGetSourcef(*n, AL_GAIN, &gain);
    EXPECT_NEAR(gain, 0.3, 1e-6);
}

TEST(MasterGain, ClampsNumbersAndTreatsTheRestAsFull) {
    struct Case {
        Json value;
        double expected;
    };
    const std::vector<Case> cases = {
        {"abc", 1.0},   {1.7, 1.0},  {-0.2, 0.0},  {0.35, 0.35},   {0, 0.0},
        {nullptr, 1.0}, {true, 1.0}, {"0.4", 0.4}, {" 0.4x", 1.0},
    };
    audio::Device device;
    for (const auto& c : cases) {
        SoundManager pool(device);
        pool.set_master_gain(0.5);
        pool.set_master_gain(clamp_volume(c.value, 1.0));  // as a stored volume is read
        EXPECT_DOUBLE_EQ(pool.master_gain(), c.expected) << c.value.dump();
    }
}

TEST_F(Pool, CleanupEmptiesThePoolAndKeepsTheDeviceOpen) {
    std::vector<ALuint> sources, buffers;
    for (const char* path : {"sounds/long.ogg", "sounds/other.ogg", "sounds/long.ogg"}) {
        auto n = pool.play_spatial(path);
        ASSERT_TRUE(n);
        sources.push_back(*n);
        buffers.push_back(buffer_of(*n));
    }
    EXPECT_EQ(pool.buffer_count(), 2u);
    EXPECT_EQ(buffers[0], buffers[2]);  // one buffer per file, shared by its cues

    CaptureStdout();
    EXPECT_TRUE(pool.cleanup());
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(pool.source_count(), 0u);
    EXPECT_EQ(pool.buffer_count(), 0u);
    EXPECT_TRUE(audio.device.is_open());
    for (ALuint s : sources) EXPECT_EQ(alIsSource(s), AL_FALSE);
    for (ALuint b : buffers) EXPECT_EQ(alIsBuffer(b), AL_FALSE);

    // Ready again: the file is decoded afresh.
    ASSERT_TRUE(pool.play_spatial("sounds/long.ogg"));
    EXPECT_EQ(pool.buffer_count(), 1u);

    EXPECT_TRUE(shutdown_openal(audio));
    EXPECT_FALSE(audio.device.is_open());
    EXPECT_EQ(pool.source_count(), 0u);
}

TEST_F(Pool, ManyRoundsLeaveNothingAlive) {
    for (int round = 0; round < 100; ++round) {
        std::vector<ALuint> sources, buffers;
        for (int i = 0; i < 4; ++i) {
            auto n = pool.play_spatial(i % 2 ? "sounds/long.ogg" : "sounds/other.ogg");
            ASSERT_TRUE(n) << "round " << round;
            sources.push_back(*n);
            buffers.push_back(buffer_of(*n));
        }
        alSourceStop(sources[0]);  // one finished cue, reaped by the next
        ASSERT_TRUE(pool.play_spatial("sounds/long.ogg"));
        sources.push_back(pool.sources().back().name());
        ASSERT_TRUE(pool.cleanup());
        for (ALuint s : sources) ASSERT_EQ(alIsSource(s), AL_FALSE) << "round " << round;
        for (ALuint b : buffers) ASSERT_EQ(alIsBuffer(b), AL_FALSE) << "round " << round;
    }
}

TEST_F(Pool, MissingOrBrokenFilesPrintAndCacheNothing) {
    { std::ofstream("sounds/broken.ogg") << "not audio"; }
    CaptureStdout();
    EXPECT_FALSE(pool.play_spatial("sounds/missing.ogg"));
    EXPECT_FALSE(pool.play_spatial("sounds/missing.ogg"));
    EXPECT_FALSE(pool.play_spatial("sounds/broken.ogg"));
    const std::string out = GetCapturedStdout();
    const std::string line = "Erro ao tocar som espacial 'sounds/missing.ogg': ";
    EXPECT_EQ(out.find(line), 0u) << out;
    EXPECT_NE(out.find(line, 1), std::string::npos) << out;
    EXPECT_NE(out.find("Erro ao tocar som espacial 'sounds/broken.ogg': "), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
    EXPECT_EQ(pool.buffer_count(), 0u);
    EXPECT_EQ(pool.source_count(), 0u);
}

TEST_F(Pool, AnOpenAlFailurePrintsAndLeavesNoSource) {
    CaptureStdout();
    EXPECT_FALSE(pool.play_spatial("sounds/long.ogg", {0, 0, 0}, -1.0));  // negative gain
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out.rfind("Erro ao tocar som espacial 'sounds/long.ogg': ", 0), 0u) << out;
    EXPECT_EQ(pool.source_count(), 0u);
    EXPECT_EQ(pool.buffer_count(), 1u);  // the decoded file stays for the next cue
}

TEST_F(Pool, ASourceGoneElsewhereLeavesAtTheNextCue) {
    auto first = pool.play_spatial("sounds/long.ogg");
    auto second = pool.play_spatial("sounds/long.ogg");
    ASSERT_TRUE(first && second);
    ALuint gone = *first;
    alSourceStop(gone);
    alDeleteSources(1, &gone);
    ASSERT_EQ(alIsSource(gone), AL_FALSE);
    alGetError();

    CaptureStdout();
    ASSERT_TRUE(pool.play_spatial("sounds/long.ogg"));
    EXPECT_EQ(GetCapturedStdout(), "");
    ASSERT_EQ(pool.source_count(), 2u);
    EXPECT_EQ(pool.sources()[0].name(), *second);
}

TEST_F(Pool, CleanupReportsWhatItCouldNotReleaseAndEmptiesAnyway) {
    auto doomed = pool.play_spatial("sounds/long.ogg");
    ASSERT_TRUE(doomed && pool.play_spatial("sounds/other.ogg"));
    // A source outside the pool still holds the other file's buffer (made
    // first, so that it can't take over the name deleted next).
    ALuint holder = 0;
    alGenSources(1, &holder);
    alSourcei(holder, AL_BUFFER, static_cast<ALint>(buffer_of(pool.sources()[1].name())));
    ALuint gone = *doomed;
    alSourceStop(gone);
    alDeleteSources(1, &gone);  // deleted behind the pool's back
    ASSERT_EQ(alGetError(), AL_NO_ERROR);

    CaptureStdout();
    const Status cleaned = pool.cleanup();
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("Erro ao limpar fonte " + std::to_string(gone) + ": "), std::string::npos)
        << out;
    EXPECT_NE(out.find("Erro ao liberar buffer 'sounds/other.ogg': "), std::string::npos) << out;
    EXPECT_EQ(out.find("'sounds/long.ogg'"), std::string::npos) << out;
    // The same failures come back as a value, for the shutdown's log line.
    ASSERT_FALSE(cleaned);
    EXPECT_NE(cleaned.error().message.find("Erro ao limpar fonte " + std::to_string(gone) + ": "),
              std::string::npos);
    EXPECT_NE(cleaned.error().message.find("Erro ao liberar buffer 'sounds/other.ogg': "),
              std::string::npos);
    EXPECT_EQ(pool.source_count(), 0u);
    EXPECT_EQ(pool.buffer_count(), 0u);
    alDeleteSources(1, &holder);
}

TEST_F(Pool, AfterADeviceShutdownThePoolStartsAfresh) {
    ASSERT_TRUE(pool.play_spatial("sounds/long.ogg"));
    ASSERT_TRUE(shutdown_openal(audio));
    EXPECT_FALSE(audio.device.is_open());
    CaptureStdout();
    auto again = pool.play_spatial("sounds/long.ogg");  // reopens and decodes again
    EXPECT_EQ(GetCapturedStdout(), "");
    ASSERT_TRUE(again);
    EXPECT_EQ(pool.source_count(), 1u);
    EXPECT_EQ(pool.buffer_count(), 1u);
    ALint state = 0;
    alGetSourcei(*again, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PLAYING);

    ASSERT_TRUE(shutdown_openal(audio));
    CaptureStdout();
    EXPECT_TRUE(pool.cleanup());
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(pool.source_count(), 0u);
    EXPECT_EQ(pool.buffer_count(), 0u);
}

TEST_F(Pool, LoadSoundGivesALastingSourceCountedAgainstTheLimit) {
    SoundManager small(audio.device, 2);
    auto a = small.load_sound("sounds/long.ogg", true);
    ASSERT_TRUE(a);
    ALint state = 0, looping = 0;
    alGetSourcei(*a, AL_SOURCE_STATE, &state);
    alGetSourcei(*a, AL_LOOPING, &looping);
    EXPECT_EQ(state, AL_INITIAL);
    EXPECT_EQ(looping, AL_TRUE);
    ASSERT_TRUE(small.play_spatial("sounds/long.ogg"));
    EXPECT_FALSE(small.play_spatial("sounds/long.ogg"));
    EXPECT_FALSE(small.load_sound("sounds/long.ogg"));
    EXPECT_FALSE(small.load_sound("sounds/missing.ogg"));
    ASSERT_TRUE(small.cleanup());
    EXPECT_EQ(alIsSource(*a), AL_FALSE);
}

}  // namespace
}  // namespace ds
