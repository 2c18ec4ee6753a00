// How long `Speech::speak` takes to return, over 10,000 texts with the
// recording voice. Target: median under 50 µs, 99th percentile under 1 ms.
// A second figure shows the cost of the screen reader's process check at
// every text when its library is present (the real /proc scan).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/processes.h"
#include "shell/speech.h"
#include "support/fakes.h"

namespace {

constexpr int kTexts = 10000;

void report(const char* what, ds::Speech& speech, int texts) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(texts));
    for (int i = 0; i < texts; ++i) {
        const std::string text = "Camel " + std::to_string(i);
        const auto start = std::chrono::steady_clock::now();
        speech.speak(text);
        const auto end = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    const auto sp = ds::bench::spread(us);
    std::printf("%-34s median %8.1f us  p99 %8.1f us  (%d texts)\n", what, sp.median, sp.p99, texts);
}

}  // namespace

int main() {
    ds::test::TempCwd cwd;
    ds::test::VoiceRecorder voice;
    ds::SpeechEnv env;
    env.make_voice = voice.factory();
    env.list_processes = [] { return std::vector<std::string>{}; };
    env.base_dir = cwd.path() / "base";
    env.library_name = "libnvdaControllerClient.so";
    {
        ds::Speech speech(env);
        report("system voice", speech, kTexts);
    }

    std::filesystem::copy_file(DS_FAKE_SCREEN_READER, cwd.path() / env.library_name);
    env.list_processes = [] { return ds::platform::running_process_names(); };
    {
        ds::Speech speech(env);
        report("library present, /proc checked", speech, kTexts / 10);
    }

    // The recorder must outlive the workers that still speak into it.
    if (!voice.wait_for_spoken(kTexts + kTexts / 10, 60000)) std::printf("not every text arrived\n");
    return 0;
}
