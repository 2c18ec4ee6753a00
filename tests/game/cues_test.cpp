// Entity cues played through the real pool on OpenAL Soft's null output.
#include "game/cues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/device.h"
#include "game/rules/entities.h"
#include "game/sound_manager.h"
#include "support/fakes.h"
#include "support/ogg_fixture.h"

namespace ds {
namespace {

using rules::EntityKind;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

struct CueCase {
    const char* name;
    EntityKind kind;
    int dx, dy;   // entity relative to the player
    double wait;  // seconds after creation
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
    void TearDown() override { (void)pool.cleanup(); }

    // What the game does each frame for an entity picked among the nearest.
    void cue(rules::Entity& e, EntityKind kind, int sound, int px, int py) {
        e.distance = e.get_distance(px, py);
        if (auto c = rules::due_cue(e, kind, sound, px, py, clock.now())) play_cue(pool, *c);
    }

    test::TempCwd cwd;
    test::FakeClock clock;
    Random random{3};
    audio::Device device;
    SoundManager pool{device};
};

constexpr double kBehind = 0.94387;

TEST_P(Cue, PlaysFromTheEntitysPlaceWhenDue) {
    const CueCase& c = GetParam();
    constexpr int px = 50, py = 50;
    clock.set(10.0);
    rules::Camel camel = rules::new_camel(random, clock.now());
    rules::Wolf wolf = rules::new_wolf(random, clock.now());
    rules::Item item = rules::new_item(random, clock.now());
    const double created = 10.0;
    EXPECT_DOUBLE_EQ(camel.last_played, created);

    if (c.pool_full) {
        for (int i = 0; i < 16; ++i) ASSERT_TRUE(pool.play_spatial("sounds/camel.ogg"));
    }
    const std::size_t before = pool.source_count();

    clock.advance(c.wait);
    rules::Entity* e = c.kind == EntityKind::camel  ? static_cast<rules::Entity*>(&camel)
                       : c.kind == EntityKind::wolf ? static_cast<rules::Entity*>(&wolf)
                                                    : static_cast<rules::Entity*>(&item);
    e->x = px + c.dx;
    e->y = py + c.dy;
    cue(*e, c.kind, wolf.sound, px, py);

    const bool due = c.cued || c.pool_full;
    EXPECT_DOUBLE_EQ(e->last_played, due ? created + c.wait : created);
    if (!c.cued) {
        EXPECT_EQ(pool.source_count(), before);
        return;
    }
    ASSERT_EQ(pool.source_count(), before + 1);
    const audio::Source& src = pool.sources().back();
    const auto pos = *src.position();
    EXPECT_NEAR(*src.gain(), c.gain, 1e-6);
    EXPECT_NEAR(*src.pitch(), c.pitch, 1e-6);
    EXPECT_NEAR(pos[0], c.x, 1e-6);
    EXPECT_NEAR(pos[1], c.y, 1e-6);
    EXPECT_NEAR(pos[2], 0.0, 1e-6);
    EXPECT_FALSE(*src.looping());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Cue,
    ::testing::Values(
        CueCase{"right3_ahead4", EntityKind::camel, 3, 4, 2.0, false, true, 0.75, 0.15, 0.2, 1.0},
        CueCase{"exactly20_gain0", EntityKind::camel, 0, 20, 2.0, false, true, 0.0, 0.0, 1.0, 1.0},
        CueCase{"just_past20", EntityKind::camel, 20, 1, 2.0, false, false, 0, 0, 0, 0},
        CueCase{"one_row_behind", EntityKind::wolf, 0, -1, 2.0, false, true, 0.95, 0.0, -0.05,
                kBehind},
        CueCase{"same_row_left", EntityKind::wolf, -2, 0, 2.0, false, true, 0.9, -0.1, 0.0, 1.0},
        CueCase{"on_the_player", EntityKind::item, 0, 0, 1.0, false, true, 1.0, 0.0, 0.0, 1.0},
        CueCase{"new_camel_silent", EntityKind::camel, 1, 0, 1.99, false, false, 0, 0, 0, 0},
        CueCase{"new_wolf_silent", EntityKind::wolf, 1, 0, 1.99, false, false, 0, 0, 0, 0},
        CueCase{"new_item_silent", EntityKind::item, 1, 0, 0.99, false, false, 0, 0, 0, 0},
        CueCase{"full_pool_moves_timer", EntityKind::camel, 1, 1, 2.0, true, false, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cue, RepeatsAtItsIntervalAndAMissingFilePrintsEachTime) {
    std::filesystem::remove("sounds/camel.ogg");
    rules::Camel camel = rules::new_camel(random, clock.now());
    camel.x = 1;
    camel.y = 1;
    CaptureStdout();
    for (int i = 0; i < 9; ++i) {  // 0, 0.5, ... 4.0 s: due at 2 and 4
        cue(camel, EntityKind::camel, 0, 0, 0);
        clock.advance(0.5);
    }
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_EQ(out.rfind("Erro ao tocar som espacial 'sounds/camel.ogg': ", 0), 0u) << out;
    EXPECT_DOUBLE_EQ(camel.last_played, 4.0);
}

TEST_F(Cue, AWolfKeepsTheFileItChose) {
    rules::Wolf wolf = rules::new_wolf(random, clock.now());
    const int chosen = wolf.sound;
    wolf.x = 2;
    wolf.y = 2;
    for (int i = 0; i < 5; ++i) {
        clock.advance(2.0);
        cue(wolf, EntityKind::wolf, wolf.sound, 0, 0);
    }
    EXPECT_EQ(wolf.sound, chosen);
    EXPECT_EQ(pool.source_count(), 5u);
    EXPECT_EQ(pool.buffer_count(), 1u);  // all five cues came from one file
}

TEST(CueFile, EachKindAndEachWolfHasItsFile) {
    EXPECT_EQ(cue_file(EntityKind::camel), "sounds/camel.ogg");
    EXPECT_EQ(cue_file(EntityKind::item), "sounds/item.ogg");
    for (int sound = 0; sound < rules::kWolfSounds; ++sound)
        EXPECT_EQ(cue_file(EntityKind::wolf, sound),
                  "sounds/wolfnoise" + std::to_string(sound + 1) + ".ogg");
}

}  // namespace
}  // namespace ds
