// Time to decode every game sound into OpenAL buffers, and peak memory.
// Uses data/sounds when it holds Ogg files, otherwise a made-up set of tones.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "audio/al_handles.h"
#include "audio/device.h"
#include "support/ogg_fixture.h"

#include "bench_util.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> ogg_files(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().extension() == ".ogg") out.push_back(e.path());
    return out;
}

}  // namespace

int main() {
    ::setenv("ALSOFT_DRIVERS", "null", 0);  // no sound card needed unless asked for
    fs::path dir = fs::path(DS_SOURCE_DIR) / "data" / "sounds";
    std::vector<fs::path> files = ogg_files(dir);
    fs::path made;
    if (files.empty()) {
        made = fs::temp_directory_path() / "ds_audio_bench";
        std::cout << "no Ogg files in " << dir << "; using 30 made-up tones (2 s, 44.1 kHz)\n";
        for (int i = 0; i < 30; ++i)
            ds::test::write_tone_ogg(made / ("tone" + std::to_string(i) + ".ogg"), 220.0 + 20 * i,
                                     2.0, i % 5 == 0 ? 2 : 1, 44100);
        dir = made;
        files = ogg_files(dir);
    }

    const long rss_before = ds::bench::peak_kib();
    ds::audio::Device device;
    if (ds::Status s = device.open(); !s) {
        std::cout << "no audio device: " << s.error().message << "\n";
        return 1;
    }
    std::vector<ds::audio::Buffer> buffers;
    std::size_t samples = 0;
    int failed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& f : files) {
        auto pcm = ds::audio::decode_ogg(f);
        if (!pcm) {
            ++failed;
            continue;
        }
        samples += pcm->samples.size();
        auto b = ds::audio::Buffer::from_pcm(device, *pcm);
        if (b)
            buffers.push_back(std::move(*b));
        else
            ++failed;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    std::cout << "files: " << files.size() << " (" << failed << " failed) from " << dir << "\n"
              << "decoded into buffers: " << ms << " ms, " << samples * 2 / 1024 << " KiB of PCM\n"
              << "peak memory: " << ds::bench::peak_kib() << " KiB (" << rss_before
              << " KiB before decoding)\n";
    buffers.clear();
    (void)device.close();
    if (!made.empty()) fs::remove_all(made);
    return 0;
}
