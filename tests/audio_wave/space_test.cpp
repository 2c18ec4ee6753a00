// Cues heard for real: OpenAL Soft renders them to a wave file, and the test
// measures the channels and the pitch of what came out.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "game/cues.h"
#include "game/game.h"
#include "game/rules/entities.h"
#include "support/fakes.h"
#include "support/ogg_fixture.h"

namespace ds {
namespace {

namespace fs = std::filesystem;

// OpenAL Soft reads its configuration once, at the first call into it, so
// one file serves the whole process; each render reopens the device, which
// rewrites the same wave file.
class WaveOutput {
public:
    static const WaveOutput& get() {
        static WaveOutput w;
        return w;
    }
    const fs::path& wav() const { return wav_; }

    ~WaveOutput() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

private:
    WaveOutput() {
        dir_ = fs::temp_directory_path() / ("ds_wave_" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
        wav_ = dir_ / "out.wav";
        const fs::path conf = dir_ / "alsoft.conf";
        std::ofstream(conf) << "[general]\n"
                               "drivers = wave\n"
                               "channels = stereo\n"
                               "sample-type = int16\n"
                               "frequency = 44100\n"
                               "stereo-mode = speakers\n"
                               "stereo-encoding = panpot\n"
                               "hrtf = false\n"
                               "\n[wave]\n"
                            << "file = " << wav_.string() << "\n";
        ::setenv("ALSOFT_CONF", conf.c_str(), 1);
        // The test environment picks the null output by this variable, which
        // wins over the file.
        ::setenv("ALSOFT_DRIVERS", "wave", 1);
    }

    fs::path dir_, wav_;
};

struct Stereo {
    int rate = 0;
    std::vector<double> left, right;
};

std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Reads 16-bit or float stereo from a RIFF wave file; empty on anything else.
Stereo read_wav(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string b(std::istreambuf_iterator<char>(in), {});
    Stereo out;
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return out;
    int channels = 0, bits = 0, tag = 0;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        std::size_t size = le(b, at + 4, 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            tag = static_cast<int>(le(b, body, 2));
            channels = static_cast<int>(le(b, body + 2, 2));
            out.rate = static_cast<int>(le(b, body + 4, 4));
            bits = static_cast<int>(le(b, body + 14, 2));
            if (tag == 0xFFFE) tag = static_cast<int>(le(b, body + 24, 2));  // extensible
        } else if (id == "data") {
            if (size == 0 || body + size > b.size()) size = b.size() - body;
            if (channels != 2 || !((tag == 1 && bits == 16) || (tag == 3 && bits == 32))) return {};
            const std::size_t frame = bits / 8 * 2;
            for (std::size_t f = body; f + frame <= body + size; f += frame) {
                for (int c = 0; c < 2; ++c) {
                    const std::size_t s = f + c * bits / 8;
                    double v = 0;
                    if (bits == 16) {
                        v = static_cast<std::int16_t>(le(b, s, 2)) / 32768.0;
                    } else {
                        const std::uint32_t raw = le(b, s, 4);
                        float fl = 0;
                        std::memcpy(&fl, &raw, 4);
                        v = fl;
                    }
                    (c == 0 ? out.left : out.right).push_back(v);
                }
            }
            return out;
        }
        at = body + size + (size & 1);
    }
    return out;
}

double rms_db(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x * x;
    return 10.0 * std::log10(sum / static_cast<double>(std::max<std::size_t>(v.size(), 1)) + 1e-30);
}

// Frequency from the positive-going zero crossings of the sounding part.
double frequency(const std::vector<double>& v, int rate) {
    double peak = 0;
    for (double x : v) peak = std::max(peak, std::abs(x));
    std::size_t first = 0, last = v.size();
    while (first < v.size() && std::abs(v[first]) < 0.1 * peak) ++first;
    while (last > first && std::abs(v[last - 1]) < 0.1 * peak) --last;
    double t0 = -1, t1 = -1;
    int crossings = 0;
    for (std::size_t i = first + 1; i < last; ++i) {
        if (v[i - 1] < 0 && v[i] >= 0) {
            const double t = static_cast<double>(i - 1) + v[i - 1] / (v[i - 1] - v[i]);
            if (t0 < 0) t0 = t;
            t1 = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) / ((t1 - t0) / rate);
}

class Space : public ::testing::Test {
protected:
    void SetUp() override {
        (void)WaveOutput::get();
        test::write_tone_ogg("sounds/camel.ogg", kTone, 0.5);
    }

    // A camel at (dx, dy) from the player, cued as the game cues it, with
    // the listener placed as the game places it.
    Stereo render_camel(int dx, int dy) {
        GameAudio audio;  // a device of its own: closing it finishes the file
        if (!place_field_listener(audio.device)) return {};

        Random random(5);
        rules::Camel camel = rules::new_camel(random, 0.0);
        camel.x = 50 + dx;
        camel.y = 50 + dy;
        camel.distance = camel.get_distance(50, 50);
        auto cue = rules::due_cue(camel, rules::EntityKind::camel, 0, 50, 50, 2.0);
        if (!cue) return {};
        play_cue(audio.audio_manager, *cue);
        if (audio.audio_manager.source_count() != 1) return {};
        // The wave writer mixes in real time.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        if (!shutdown_openal(audio)) return {};
        return read_wav(WaveOutput::get().wav());
    }

    static constexpr double kTone = 440.0;
    test::TempCwd cwd;
};

TEST_F(Space, ASideCueIsLouderOnItsOwnSide) {
    struct Case {
        int dx;
        const char* side;
    };
    for (const Case c : {Case{3, "right"}, Case{-3, "left"}}) {
        const Stereo out = render_camel(c.dx, 4);
        ASSERT_FALSE(out.left.empty()) << "nothing rendered";
        const double left = rms_db(out.left), right = rms_db(out.right);
        const double margin = c.dx > 0 ? right - left : left - right;
        std::cout << "camel 3 " << c.side << ", 4 ahead: left " << left << " dB, right " << right
                  << " dB, margin " << margin << " dB\n";
        EXPECT_GT(std::max(left, right), -40.0) << "the cue was silent";
        EXPECT_GE(margin, 12.0) << c.side;
    }
}

TEST_F(Space, ACueBehindPlaysASemitoneLower) {
    const Stereo ahead = render_camel(0, 4);
    const Stereo behind = render_camel(0, -4);
    ASSERT_FALSE(ahead.left.empty());
    ASSERT_FALSE(behind.left.empty());
    auto mono = [](const Stereo& s) {
        std::vector<double> m(s.left.size());
        for (std::size_t i = 0; i < m.size(); ++i) m[i] = s.left[i] + s.right[i];
        return m;
    };
    const double f_ahead = frequency(mono(ahead), ahead.rate);
    const double f_behind = frequency(mono(behind), behind.rate);
    std::cout << "ahead " << f_ahead << " Hz, behind " << f_behind << " Hz, ratio "
              << f_behind / f_ahead << "\n";
    EXPECT_NEAR(f_ahead, kTone, kTone * 0.005);
    EXPECT_NEAR(f_behind / f_ahead, rules::kPitchBehind, 0.003);
    // Centred either way: the pitch, not the side, tells behind from ahead.
    EXPECT_NEAR(rms_db(behind.left), rms_db(behind.right), 1.0);
}

}  // namespace
}  // namespace ds
