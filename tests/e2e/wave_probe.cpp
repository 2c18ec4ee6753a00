// Finds where given Ogg Vorbis sounds occur in a captured wave file (OpenAL
// Soft's wave writer), by normalised cross-correlation on a mono mix.
//   wave_probe [--threshold T] <capture.wav> <sound.ogg>...
// Prints "duration <seconds>", then one line per occurrence:
// "match <seconds> <sound index> <correlation>", in time order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <vorbis/vorbisfile.h>

namespace {

// Correlating at about 11 kHz keeps the search quick; steps and cues are
// still told apart well below that.
constexpr int kWorkRate = 11025;
// Enough of each sound to recognise it.
constexpr double kTemplateSeconds = 0.12;
// Two occurrences of one sound closer than this count once.
constexpr double kMinGapSeconds = 0.08;

struct Mono {
    std::vector<float> samples;
    int rate = 0;
};

std::uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

// A wave file that is still being written (or was never closed) has no final
// data size: the rest of the file is taken as its data.
bool read_wave(const std::string& path, Mono& out) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    int channels = 0, bits = 0;
    bool is_float = false;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + pos;
        std::size_t size = le32(chunk + 4);
        const unsigned char* body = chunk + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && pos + 8 + 16 <= bytes.size()) {
            std::uint16_t tag = le16(body);
            channels = le16(body + 2);
            out.rate = int(le32(body + 4));
            bits = le16(body + 14);
            if (tag == 0xFFFE && size >= 40) tag = le16(body + 24);  // extensible: sub-format
            is_float = tag == 3;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            std::size_t avail = bytes.size() - pos - 8;
            if (size == 0 || size > avail) size = avail;
            if (channels <= 0 || (bits != 16 && !(is_float && bits == 32))) return false;
            const std::size_t frame = std::size_t(channels) * (bits / 8);
            const std::size_t frames = size / frame;
            out.samples.resize(frames);
            for (std::size_t f = 0; f < frames; ++f) {
                float sum = 0;
                for (int c = 0; c < channels; ++c) {
                    const unsigned char* s = body + f * frame + std::size_t(c) * (bits / 8);
                    if (is_float) {
                        float v;
                        std::uint32_t u = le32(s);
                        std::memcpy(&v, &u, sizeof v);
                        sum += v;
                    } else {
                        sum += float(std::int16_t(le16(s))) / 32768.0f;
                    }
                }
                out.samples[f] = sum / float(channels);
            }
            return true;
        }
        pos += 8 + size + (size & 1);
    }
    return false;
}

bool read_ogg(const std::string& path, Mono& out) {
    OggVorbis_File vf;
    if (ov_fopen(path.c_str(), &vf) != 0) return false;
    const vorbis_info* info = ov_info(&vf, -1);
    const int channels = info->channels;
    out.rate = int(info->rate);
    std::vector<char> buf(1 << 15);
    std::vector<float> interleaved;
    int section = 0;
    for (;;) {
        long n = ov_read(&vf, buf.data(), int(buf.size()), 0, 2, 1, &section);
        if (n <= 0) break;
        for (long i = 0; i + 1 < n; i += 2) {
            std::int16_t v;
            std::memcpy(&v, buf.data() + i, 2);
            interleaved.push_back(float(v) / 32768.0f);
        }
    }
    ov_clear(&vf);
    for (std::size_t i = 0; i + std::size_t(channels) <= interleaved.size();
         i += std::size_t(channels)) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) sum += interleaved[i + std::size_t(c)];
        out.samples.push_back(sum / float(channels));
    }
    return !out.samples.empty();
}

// Linear interpolation with a box filter in front when going down.
std::vector<float> resample(const Mono& in, int rate, double max_seconds) {
    const double ratio = double(in.rate) / rate;
    const int box = std::max(1, int(std::lround(ratio)));
    std::size_t n = std::size_t(double(in.samples.size()) / ratio);
    if (max_seconds > 0) n = std::min(n, std::size_t(max_seconds * rate));
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double at = double(i) * ratio;
        double sum = 0;
        for (int k = 0; k < box; ++k) {
            const double p = at + k;
            const std::size_t j = std::size_t(p);
            if (j + 1 >= in.samples.size()) break;
            const double frac = p - double(j);
            sum += in.samples[j] * (1 - frac) + in.samples[j + 1] * frac;
        }
        out[i] = float(sum / box);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    double threshold = 0.8;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--threshold" && i + 1 < argc) {
            threshold = std::stod(argv[++i]);
        } else {
            args.emplace_back(argv[i]);
        }
    }
    if (args.size() < 2) {
        std::cerr << "usage: wave_probe [--threshold T] <capture.wav> <sound.ogg>...\n";
        return 2;
    }
    Mono capture;
    if (!read_wave(args[0], capture)) {
        std::cerr << "wave_probe: cannot read " << args[0] << "\n";
        return 2;
    }
    const std::vector<float> x = resample(capture, kWorkRate, 0);
    std::printf("duration %.3f\n", double(capture.samples.size()) / capture.rate);

    // Prefix sums of x² give each window's energy at once.
    std::vector<double> energy(x.size() + 1, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) energy[i + 1] = energy[i] + double(x[i]) * x[i];

    struct Hit {
        double seconds;
        std::size_t sound;
        double score;
    };
    std::vector<Hit> hits;
    for (std::size_t s = 1; s < args.size(); ++s) {
        Mono sound;
        if (!read_ogg(args[s], sound)) {
            std::cerr << "wave_probe: cannot read " << args[s] << "\n";
            return 2;
        }
        const std::vector<float> t = resample(sound, kWorkRate, kTemplateSeconds);
        double t_energy = 0;
        for (float v : t) t_energy += double(v) * v;
        if (t.empty() || t_energy <= 0 || t.size() > x.size()) continue;

        std::vector<double> score(x.size() - t.size() + 1, 0.0);
        for (std::size_t n = 0; n < score.size(); ++n) {
            const double e = energy[n + t.size()] - energy[n];
            if (e <= t_energy * 1e-6) continue;  // near silence: nothing to find
            float dot = 0;
            for (std::size_t k = 0; k < t.size(); ++k) dot += x[n + k] * t[k];
            score[n] = dot / std::sqrt(e * t_energy);
        }
        const auto gap = std::size_t(kMinGapSeconds * kWorkRate);
        for (std::size_t n = 0; n < score.size(); ++n) {
            if (score[n] < threshold) continue;
            const std::size_t lo = n > gap ? n - gap : 0;
            const std::size_t hi = std::min(score.size(), n + gap + 1);
            if (*std::max_element(score.begin() + long(lo), score.begin() + long(hi)) > score[n])
                continue;
            hits.push_back({double(n) / kWorkRate, s - 1, score[n]});
            n += gap;
        }
    }
    // Similar sounds match one occurrence together: the best match wins.
    std::sort(hits.begin(), hits.end(),
              [](const Hit& a, const Hit& b) { return a.score > b.score; });
    std::vector<Hit> kept;
    for (const auto& h : hits) {
        const bool near = std::any_of(kept.begin(), kept.end(), [&](const Hit& k) {
            return std::abs(k.seconds - h.seconds) < kMinGapSeconds;
        });
        if (!near) kept.push_back(h);
    }
    std::sort(kept.begin(), kept.end(),
              [](const Hit& a, const Hit& b) { return a.seconds < b.seconds; });
    for (const auto& h : kept) std::printf("match %.3f %zu %.3f\n", h.seconds, h.sound, h.score);
    return 0;
}
