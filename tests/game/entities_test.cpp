#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/entities.h"
#include "game/sound_manager.h"
#include "support/fakes.h"
#include "support/ogg_fixture.h"

namespace ds {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

enum class Kind { camel, wolf, item };

struct CueCase {
    const char* name;
    Kind kind;
    int dx, dy;        // entity relative to the player
    double wait;       // seconds after creation
    bool pool_full;
    bool cued;
    double gain, x, y, pitch;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CueCase& c, std::ostream* os) { *os << c.name; }

class Cue : public ::testing::TestWithParam<CueCase> {
protected:
    void SetUp() override {
        test::write_tone_ogg("sounds/camel.ogg", 440.0, 3.0);
        test::write_tone_ogg("sounds/item.ogg", 880.0, 3.0);
        for (int i = 1; i <= 5; ++i)
            test::write_tone_ogg("sounds/wolfnoise" + std::to_string(i) + ".ogg", 220.0, 3.0);
    }
    void TearDown() override { pool.cleanup(true); }

    test::TempCwd cwd;
    test::FakeClock clock;
    Random random{3};
    SoundManager pool;
};

constexpr double kBehind = 0.94387;

TEST_P(Cue, PlaysFromTheEntitysPlaceWhenDue) {
    const CueCase& c = GetParam();
    constexpr int px = 50, py = 50;
    clock.set(10.0);
    Camel camel(random, clock, pool);
    Wolf wolf(random, clock, pool);
    Item item(random, clock, pool);
    const double created = 10.0;
    EXPECT_DOUBLE_EQ(camel.last_played, created);

    if (c.pool_full) {
        for (int i = 0; i < 16; ++i) ASSERT_TRUE(pool.play_spatial("sounds/camel.ogg"));
    }
    const std::size_t before = pool.source_count();

    clock.advance(c.wait);
    double last = 0;
    auto cue = [&](auto& e) {
        e.x = px + c.dx;
        e.y = py + c.dy;
        e.play_sound(px, py);
        last = e.last_played;
    };
    switch (c.kind) {
        case Kind::camel: cue(camel); break;
        case Kind::wolf: cue(wolf); break;
        case Kind::item: cue(item); break;
    }

    const bool due = c.cued || c.pool_full;
    EXPECT_DOUBLE_EQ(last, due ? created + c.wait : created);
    if (!c.cued) {
        EXPECT_EQ(pool.source_count(), before);
        return;
    }
    ASSERT_EQ(pool.source_count(), before + 1);
    const audio::Source& src = pool.sources().back();
    ALfloat pos[3] = {};
    alGetSourcefv(src.name(), AL_POSITION, pos);
    EXPECT_NEAR(*src.gain(), c.gain, 1e-6);
    EXPECT_NEAR(*src.pitch(), c.pitch, 1e-6);
    EXPECT_NEAR(pos[0], c.x, 1e-6);
    EXPECT_NEAR(pos[1], c.y, 1e-6);
    EXPECT_NEAR(pos[2], 0.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Cue,
    ::testing::Values(
        CueCase{"right3_ahead4", Kind::camel, 3, 4, 2.0, false, true, 0.75, 0.15, 0.2, 1.0},
        CueCase{"exactly20_gain0", Kind::camel, 0, 20, 2.0, false, true, 0.0, 0.0, 1.0, 1.0},
        CueCase{"just_past20", Kind::camel, 20, 1, 2.0, false, false, 0, 0, 0, 0},
        CueCase{"one_row_behind", Kind::wolf, 0, -1, 2.0, false, true, 0.95, 0.0, -0.05, kBehind},
        CueCase{"same_row_left", Kind::wolf, -2, 0, 2.0, false, true, 0.9, -0.1, 0.0, 1.0},
        CueCase{"on_the_player", Kind::item, 0, 0, 1.0, false, true, 1.0, 0.0, 0.0, 1.0},
        CueCase{"new_camel_silent", Kind::camel, 1, 0, 1.99, false, false, 0, 0, 0, 0},
        CueCase{"new_wolf_silent", Kind::wolf, 1, 0, 1.99, false, false, 0, 0, 0, 0},
        CueCase{"new_item_silent", Kind::item, 1, 0, 0.99, false, false, 0, 0, 0, 0},
        CueCase{"full_pool_moves_timer", Kind::camel, 1, 1, 2.0, true, false, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cue, RepeatsAtItsIntervalAndAMissingFilePrintsEachTime) {
    std::filesystem::remove("sounds/camel.ogg");
    Camel camel(random, clock, pool);
    camel.x = 1;
    camel.y = 1;
    CaptureStdout();
    for (int i = 0; i < 9; ++i) {  // 0, 0.5, ... 4.0 s: due at 2 and 4
        camel.play_sound(0, 0);
        clock.advance(0.5);
    }
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_EQ(out.rfind("Erro ao tocar som espacial 'sounds/camel.ogg': ", 0), 0u) << out;
    EXPECT_DOUBLE_EQ(camel.last_played, 4.0);
}

TEST_F(Cue, AWolfKeepsTheFileItChose) {
    Wolf wolf(random, clock, pool);
    const std::string chosen = wolf.sound_path;
    wolf.x = 2;
    wolf.y = 2;
    for (int i = 0; i < 5; ++i) {
        clock.advance(2.0);
        wolf.play_sound(0, 0);
    }
    EXPECT_EQ(wolf.sound_path, chosen);
    EXPECT_EQ(pool.source_count(), 5u);
    EXPECT_EQ(pool.buffer_count(), 1u);  // all five cues came from one file
}

TEST(Placement, DrawsXThenYThenTheWolfsFile) {
    test::FakeClock clock;
    clock.set(4.5);
    SoundManager pool;
    std::map<std::string, int> files;
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        Random random(seed), replay(seed);
        Wolf wolf(random, clock, pool);
        EXPECT_EQ(wolf.x, replay.uniform_int(0, 100));
        EXPECT_EQ(wolf.y, replay.uniform_int(0, 100));
        EXPECT_EQ(wolf.sound_path,
                  "sounds/wolfnoise" + std::to_string(replay.index(5) + 1) + ".ogg");
        EXPECT_DOUBLE_EQ(wolf.last_played, 4.5);
        ++files[wolf.sound_path];
    }
    EXPECT_EQ(files.size(), 5u);
    EXPECT_EQ(pool.source_count(), 0u);  // making entities plays nothing
}

TEST(Placement, ItemTypeLeavesOutTheOppositeSpeedEffect) {
    struct Case {
        std::optional<std::string> active;
        const char* never;
        std::vector<std::string> others;
    };
    const std::vector<Case> cases = {
        {"speed_up", "speed_down", {"speed_up", "clear_wolves", "add_time", "remove_time"}},
        {"speed_down", "speed_up", {"speed_down", "clear_wolves", "add_time", "remove_time"}},
        {std::nullopt, "", {"speed_up", "speed_down", "clear_wolves", "add_time", "remove_time"}},
    };
    test::FakeClock clock;
    SoundManager pool;
    constexpr int kDraws = 8000;
    for (const auto& c : cases) {
        Random random(11);
        std::map<std::string, int> seen;
        for (int i = 0; i < kDraws; ++i) ++seen[Item(random, clock, pool, c.active).type];
        EXPECT_EQ(seen.count(c.never), 0u) << c.active.value_or("none");
        EXPECT_EQ(seen.size(), c.others.size());
        const double share = 1.0 / static_cast<double>(c.others.size());
        for (const auto& t : c.others)
            EXPECT_NEAR(seen[t] / static_cast<double>(kDraws), share, 0.025)
                << t << " with " << c.active.value_or("none");
    }
}

}  // namespace
}  // namespace ds
