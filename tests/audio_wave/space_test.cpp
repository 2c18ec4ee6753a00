// Cues heard for real: OpenAL Soft renders them to a wave file, and the test
// measures the channels and the pitch of what came out.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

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
                               // HRTF as the program asks for it
                               "hrtf = auto\n"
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

// In place: the FFT of a power-of-two length.
void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w =
            std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
                const auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The half-octave bands from 250 Hz to 8 kHz, each in dB against the channel's
// whole energy in them: the channel's spectral shape, whatever its level.
// Averaged over Hann-windowed frames of the sounding part.
std::vector<double> band_shape(const std::vector<double>& v, int rate) {
    constexpr std::size_t kN = 1024;
    std::vector<double> edges;
    for (double f = 250; f <= 8001; f *= std::numbers::sqrt2) edges.push_back(f);
    std::vector<double> bands(edges.size() - 1, 0.0);
    for (std::size_t at = 0; at + kN <= v.size(); at += kN / 2) {
        std::vector<std::complex<double>> frame(kN);
        for (std::size_t i = 0; i < kN; ++i)
            frame[i] = v[at + i] *
                       (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kN));
        fft(frame);
        for (std::size_t k = 1; k < kN / 2; ++k) {
            const double f = static_cast<double>(k) * rate / kN;
            for (std::size_t b = 0; b < bands.size(); ++b)
                if (f >= edges[b] && f < edges[b + 1]) bands[b] += std::norm(frame[k]);
        }
    }
    double total = 1e-30;
    for (double e : bands) total += e;
    for (double& e : bands) e = 10.0 * std::log10(e / total + 1e-30);
    return bands;
}

// The largest difference between two shapes, in dB.
double shape_difference(const std::vector<double>& a, const std::vector<double>& b) {
    double most = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

class Space : public ::testing::Test {
protected:
    void SetUp() override {
        (void)WaveOutput::get();
        test::write_tone_ogg("sounds/camel.ogg", kTone, 0.5);
    }

    // A camel at (dx, dy) from the player, cued as the game cues it, with
    // the listener placed as the game places it.
    // With `hrtf`, the device renders for headphones; with `switch_in_place`
    // too, it plays a cue without HRTF first and is switched while open.
    //
    // The wave writer of OpenAL Soft 1.19 goes on at byte 8 after a pause,
    // over its own header, so no render lets the device rest: it is opened
    // before it is switched (a reset begins the file again), and a lasting
    // source keeps it awake between the cues.
    Stereo render_camel(int dx, int dy, bool hrtf = false, bool switch_in_place = false) {
        GameAudio audio;  // a device of its own: closing it finishes the file
        if (!audio.device.open() || !place_field_listener(audio.device)) return {};
        if (switch_in_place) {
            if (!audio.audio_manager.load_sound("sounds/camel.ogg")) return {};
            // Silent: a writer that does not begin its file again at a reset
            // (OpenAL Soft 1.24's) keeps it, and it must not count.
            if (!audio.audio_manager.play_spatial("sounds/camel.ogg", {0.0, 0.0, 0.0}, 0.0))
                return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(700));  // played out
        }
        if (hrtf) {
            auto on = audio.device.set_hrtf(true);
            if (!on || !*on || !audio.device.hrtf_active()) return {};
            std::cout << "HRTF data: " << audio.device.hrtf_name() << "\n";
        }
        Random random(5);
        rules::Camel camel = rules::new_camel(random, 0.0);
        camel.x = 50 + dx;
        camel.y = 50 + dy;
        camel.distance = camel.get_distance(50, 50);
        auto cue = rules::due_cue(camel, rules::EntityKind::camel, 0, 50, 50, 2.0);
        if (!cue) return {};
        play_cue(audio.audio_manager, *cue);
        const auto& sources = audio.audio_manager.sources();
        if (sources.empty() || !sources.back().is_playing()) return {};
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

namespace ds {
namespace {

std::vector<double> mono_of(const Stereo& s) {
    std::vector<double> m(s.left.size());
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = s.left[i] + s.right[i];
    return m;
}

// Ahead and behind, five cells each way: with headphones 3D sound, the
// spectrum of each ear changes (not only the pitch); without it, the noise
// keeps its shape and only the pitch rule tells them apart.
TEST_F(Space, HeadphonesSoundChangesEachEarsSpectrumBehindAndKeepsThePitchRule) {
    struct Case {
        bool hrtf;
        const char* name;
    };
    for (const Case c : {Case{false, "stereo panning"}, Case{true, "headphones 3D"}}) {
        SCOPED_TRACE(c.name);
        test::write_tone_ogg("sounds/camel.ogg", kTone, 0.5);
        const Stereo tone_ahead = render_camel(0, 5, c.hrtf);
        const Stereo tone_behind = render_camel(0, -5, c.hrtf);
        ASSERT_FALSE(tone_ahead.left.empty() || tone_behind.left.empty()) << "nothing rendered";
        const double ratio = frequency(mono_of(tone_behind), tone_behind.rate) /
                             frequency(mono_of(tone_ahead), tone_ahead.rate);
        // The filters' delays move the zero crossings a little.
        EXPECT_NEAR(ratio, rules::kPitchBehind, c.hrtf ? 0.006 : 0.003);

        test::write_noise_ogg("sounds/camel.ogg", 0.5);
        const Stereo ahead = render_camel(0, 5, c.hrtf);
        const Stereo behind = render_camel(0, -5, c.hrtf);
        ASSERT_FALSE(ahead.left.empty() || behind.left.empty()) << "nothing rendered";
        const double left = shape_difference(band_shape(ahead.left, ahead.rate),
                                             band_shape(behind.left, behind.rate));
        const double right = shape_difference(band_shape(ahead.right, ahead.rate),
                                              band_shape(behind.right, behind.rate));
        std::cout << c.name << ": pitch ratio behind " << ratio
                  << ", spectrum ahead against behind: left " << left << " dB, right " << right
                  << " dB\n";
        // Measured: under 0.7 dB without HRTF (the noise itself), about 3 dB with it.
        if (c.hrtf) {
            EXPECT_GE(std::min(left, right), 2.0);
        } else {
            EXPECT_LE(std::max(left, right), 1.2);
        }
    }
}

TEST_F(Space, SwitchingHeadphonesOnWhileTheDeviceIsOpenShapesTheNextCue) {
#ifdef _WIN32
    // Under Wine the file OpenAL Soft 1.24's writer leaves across a reset
    // measures like neither rendering; the reset in place itself is checked
    // through the device in the settings tests.
    GTEST_SKIP() << "the wave file across a device reset is not measured under Wine";
#endif
    test::write_noise_ogg("sounds/camel.ogg", 0.5);
    const Stereo plain = render_camel(0, -5, false);
    const Stereo headphones = render_camel(0, -5, true);
    const Stereo switched = render_camel(0, -5, true, true);
    ASSERT_FALSE(plain.left.empty() || headphones.left.empty() || switched.left.empty());
    const auto shape = [](const Stereo& s) { return band_shape(s.left, s.rate); };
    const double from_plain = shape_difference(shape(switched), shape(plain));
    const double from_headphones = shape_difference(shape(switched), shape(headphones));
    std::cout << "switched in place: " << from_plain << " dB from stereo panning, "
              << from_headphones << " dB from headphones 3D\n";
    EXPECT_LE(from_headphones, 1.0);
    EXPECT_GE(from_plain, 2.0);
}

}  // namespace
}  // namespace ds
