#include "support/ogg_fixture.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>

namespace ds::test {
namespace {

// libvorbis state with its teardown in the order the library asks for.
struct Encoder {
    vorbis_info vi{};
    vorbis_comment vc{};
    vorbis_dsp_state vd{};
    vorbis_block vb{};
    ogg_stream_state os{};
    bool dsp = false;
    bool stream = false;

    Encoder() {
        vorbis_info_init(&vi);
        vorbis_comment_init(&vc);
    }
    ~Encoder() {
        if (stream) ogg_stream_clear(&os);
        if (dsp) {
            vorbis_block_clear(&vb);
            vorbis_dsp_clear(&vd);
        }
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
};

void write_page(std::ofstream& out, const ogg_page& page) {
    out.write(reinterpret_cast<const char*>(page.header), page.header_len);
    out.write(reinterpret_cast<const char*>(page.body), page.body_len);
}

// Encodes `sample(i)` for every channel; throws with `what` in the text.
void write_ogg(const std::filesystem::path& path, double seconds, int channels, int rate,
               const std::function<float(long)>& sample) {
    if (channels < 1 || rate <= 0 || seconds < 0)
        throw std::runtime_error("write_tone_ogg: bad arguments");
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("write_tone_ogg: cannot open " + path.string());

    Encoder enc;
    if (vorbis_encode_init_vbr(&enc.vi, channels, rate, 0.5f) != 0)
        throw std::runtime_error("write_tone_ogg: encoder refused the format");
    vorbis_analysis_init(&enc.vd, &enc.vi);
    vorbis_block_init(&enc.vd, &enc.vb);
    enc.dsp = true;
    ogg_stream_init(&enc.os, 1);
    enc.stream = true;

    ogg_packet header{}, comments{}, codebooks{};
    vorbis_analysis_headerout(&enc.vd, &enc.vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&enc.os, &header);
    ogg_stream_packetin(&enc.os, &comments);
    ogg_stream_packetin(&enc.os, &codebooks);
    ogg_page page{};
    while (ogg_stream_flush(&enc.os, &page) != 0) write_page(out, page);

    const long total = std::lround(seconds * rate);
    constexpr long kChunk = 1024;
    long done = 0;
    bool eos = false;
    bool ended = false;
    while (!eos) {
        const long n = std::min(kChunk, total - done);
        if (n > 0) {
            float** buf = vorbis_analysis_buffer(&enc.vd, static_cast<int>(n));
            for (long i = 0; i < n; ++i) {
                const float v = sample(done + i);
                for (int c = 0; c < channels; ++c) buf[c][i] = v;
            }
            vorbis_analysis_wrote(&enc.vd, static_cast<int>(n));
            done += n;
        } else if (!ended) {
            vorbis_analysis_wrote(&enc.vd, 0);  // end of stream
            ended = true;
        } else {
            throw std::runtime_error("write_tone_ogg: encoder never closed the stream");
        }
        while (vorbis_analysis_blockout(&enc.vd, &enc.vb) == 1) {
            vorbis_analysis(&enc.vb, nullptr);
            vorbis_bitrate_addblock(&enc.vb);
            ogg_packet packet{};
            while (vorbis_bitrate_flushpacket(&enc.vd, &packet) != 0) {
                ogg_stream_packetin(&enc.os, &packet);
                while (ogg_stream_pageout(&enc.os, &page) != 0) {
                    write_page(out, page);
                    if (ogg_page_eos(&page) != 0) eos = true;
                }
            }
        }
    }
    out.close();
    if (!out) throw std::runtime_error("write_tone_ogg: cannot write " + path.string());
}

}  // namespace

void write_tone_ogg(const std::filesystem::path& path, double freq_hz, double seconds, int channels,
                    int rate) {
    const double step = 2.0 * std::numbers::pi * freq_hz / rate;
    write_ogg(path, seconds, channels, rate, [step](long i) {
        return static_cast<float>(0.5 * std::sin(step * static_cast<double>(i)));
    });
}

void write_noise_ogg(const std::filesystem::path& path, double seconds, unsigned seed, int rate) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> uniform(-0.4f, 0.4f);
    write_ogg(path, seconds, 1, rate, [&](long) { return uniform(gen); });
}

}  // namespace ds::test
