// How long `Speech::speak` takes to return. Targets: median under 50 µs,
// 99th percentile under 1 ms, with the screen reader's library present and
// about 200 processes on the system, whether the screen reader runs or not.
// For comparison: one full read of the process list, which every text cost
// before the screen reader's process was remembered.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/processes.h"
#include "speech/speech.h"
#include "support/fakes.h"

extern char** environ;

namespace {

constexpr int kTexts = 10000;
constexpr std::size_t kProcesses = 200;

template <typename F>
void report(const char* what, int count, F&& call) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        call(i);
        const auto end = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    const auto sp = ds::bench::spread(us);
    std::printf("%-40s median %8.1f us  p99 %8.1f us  (%d calls)\n", what, sp.median, sp.p99,
                count);
}

void speak_texts(const char* what, ds::Speech& speech, ds::test::VoiceRecorder& voice) {
    voice.clear();
    report(what, kTexts, [&](int i) { speech.speak("Camel " + std::to_string(i)); });
    // The recorder must outlive the voice thread that still speaks into it.
    if (!speech.wait_until_handed_over(60)) std::printf("  the voice thread did not finish\n");
    std::printf("  %zu of them reached the system voice (the rest passed the waiting limit)\n",
                voice.spoken().size());
}

pid_t start_sleeper(const std::filesystem::path& program) {
    std::string arg0 = program.string();
    std::string seconds = "600";
    char* argv[] = {arg0.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    return posix_spawn(&pid, arg0.c_str(), nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

}  // namespace

int main() {
    ds::test::TempCwd cwd;
    // The stand-in library writes nothing without a log to write to.
    unsetenv("DS_SPEECH_LOG");
    std::filesystem::copy_file("/bin/sleep", cwd.path() / "idle");
    std::vector<pid_t> started;
    while (ds::platform::running_processes().size() < kProcesses) {
        pid_t pid = start_sleeper(cwd.path() / "idle");
        if (pid < 0) break;
        started.push_back(pid);
    }
    std::printf("processes on the system: %zu (%zu started for this)\n",
                ds::platform::running_processes().size(), started.size());

    ds::test::VoiceRecorder voice;
    ds::SpeechEnv env = ds::SpeechEnv::platform_default(cwd.path() / "base");
    env.make_voice = voice.factory();
    env.library_name = "libnvdaControllerClient.so";
    {
        ds::Speech speech(env);
        speak_texts("no library: system voice", speech, voice);
    }

    report("one full read of the process list", 1000,
           [](int) { (void)ds::platform::running_processes(); });

    std::filesystem::copy_file(DS_FAKE_SCREEN_READER, cwd.path() / env.library_name);
    {
        // Other programs on the machine may run a process of the screen
        // reader's name: the whole list is read, but without those.
        ds::SpeechEnv without = env;
        without.list_processes = [] {
            auto all = ds::platform::running_processes();
            std::erase_if(all, [](const ds::platform::ProcessName& p) {
                return p.name.find(ds::platform::kScreenReaderProcess) != std::string::npos;
            });
            return all;
        };
        ds::Speech speech(without);
        speak_texts("library, screen reader not running", speech, voice);
    }
    std::filesystem::copy_file("/bin/sleep", cwd.path() / "nvda.exe");
    started.push_back(start_sleeper(cwd.path() / "nvda.exe"));
    {
        ds::SpeechEnv fresh = env;
        fresh.screen_reader = ds::new_screen_reader_watch();
        ds::Speech speech(fresh);
        speak_texts("library, screen reader running", speech, voice);
    }

    for (pid_t pid : started) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return 0;
}
