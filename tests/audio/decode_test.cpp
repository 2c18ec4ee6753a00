#include <fstream>

#include <gtest/gtest.h>

#include "audio/al_handles.h"
#include "audio/device.h"
#include "support/fakes.h"
#include "support/ogg_fixture.h"

namespace ds::audio {
namespace {

struct DecodeCase {
    int channels;
    int rate;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.channels << " channel(s) at " << c.rate << " Hz";
}

class DecodeFormats : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeFormats, KeepsTheFilesChannelsRateAndLength) {
    test::TempCwd cwd;
    const auto [channels, rate] = GetParam();
    test::write_tone_ogg("tone.ogg", 440.0, 0.5, channels, rate);

    auto pcm = decode_ogg("tone.ogg");
    ASSERT_TRUE(pcm) << pcm.error().message;
    EXPECT_EQ(pcm->channels, channels);
    EXPECT_EQ(pcm->sample_rate, rate);
    EXPECT_EQ(pcm->samples.size(), static_cast<std::size_t>(rate / 2 * channels));

    // The sine at amplitude 0.5 survives decoding: peaks near 16384, not silence or clipping.
    std::int16_t peak = 0;
    for (auto s : pcm->samples) peak = std::max<std::int16_t>(peak, s);
    EXPECT_GT(peak, 14000);
    EXPECT_LT(peak, 19000);
    if (channels == 2) {
        // Both channels carry the same tone, interleaved.
        const std::size_t mid = pcm->samples.size() / 2 & ~std::size_t{1};
        EXPECT_NEAR(pcm->samples[mid], pcm->samples[mid + 1], 600);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeFormats,
                         ::testing::Values(DecodeCase{1, 22050}, DecodeCase{2, 44100},
                                           DecodeCase{1, 48000}));

TEST(Decode, MissingAndCorruptFilesAreErrors) {
    test::TempCwd cwd;
    EXPECT_FALSE(decode_ogg("nothing_here.ogg"));

    { std::ofstream("junk.ogg") << "this is not an ogg file at all, just some text"; }
    auto junk = decode_ogg("junk.ogg");
    ASSERT_FALSE(junk);
    EXPECT_NE(junk.error().message.find("junk.ogg"), std::string::npos);

    { std::ofstream("empty.ogg"); }
    EXPECT_FALSE(decode_ogg("empty.ogg"));

    // A real file cut after its headers and first pages.
    test::write_tone_ogg("whole.ogg", 440.0, 1.0);
    std::ifstream in("whole.ogg", std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    { std::ofstream("cut.ogg", std::ios::binary).write(bytes.data(), 60); }
    EXPECT_FALSE(decode_ogg("cut.ogg"));

    Device device;
    EXPECT_FALSE(Buffer::from_file(device, "nothing_here.ogg"));
}

}  // namespace
}  // namespace ds::audio
