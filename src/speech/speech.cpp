#include "speech/speech.h"

#include <utf8proc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace ds {

namespace {

using Steady = std::chrono::steady_clock;

void print_line(std::FILE* to, const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

/// UTF-16 for the screen reader, or nothing when the text is not valid UTF-8.
std::optional<std::u16string> to_utf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0 || cp < 0) return std::nullopt;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        p += n;
        left -= n;
    }
    return out;
}

bool names_screen_reader(const std::string& name) {
    std::string lowered = name;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered.find(platform::kScreenReaderProcess) != std::string::npos;
}

// A service that cannot take texts as fast as they come (it is hung) must
// not make the queue grow without end: past this many waiting texts the
// oldest is given up.
constexpr std::size_t kMaxWaitingTexts = 100;

// Texts handed over closer together than this come from one piece of code
// in one go (a title and the item said right after it), never from two key
// presses, which are a menu frame apart at least: the later one waits its
// turn instead of cutting the earlier one off.
constexpr double kSameMoment = 0.010;

double steady_seconds() {
    return std::chrono::duration<double>(Steady::now().time_since_epoch()).count();
}

}  // namespace

// ---- The voice thread ------------------------------------------------------

struct VoiceChannel {
    std::function<std::unique_ptr<platform::SystemVoice>()> make_voice;
    // Touched only on the voice thread.
    std::unique_ptr<platform::SystemVoice> voice;
    bool asked_for_voice = false;
    // Guarded by the voice thread's mutex.
    std::size_t waiting = 0;            // its texts still in the queue
    std::uint64_t handed = 0;           // texts given
    std::uint64_t reached = 0;          // texts that reached the voice (or were given up)
    std::optional<double> last_handed;  // when its last text was given
};

class VoiceThread {
public:
    VoiceThread() = default;
    VoiceThread(const VoiceThread&) = delete;
    VoiceThread& operator=(const VoiceThread&) = delete;
    /// The thread ends once its queue is empty; it is never waited for, so
    /// a call stuck in the service does not hold whoever drops the last owner.
    ~VoiceThread();

    /// Queues the text; `now` is when it is given, in seconds.
    void speak(const std::shared_ptr<VoiceChannel>& channel, std::string text, double now);
    /// Drops the channel's voice after its last text.
    void release(std::shared_ptr<VoiceChannel> channel);
    bool wait_until_reached(const VoiceChannel& channel, double timeout_seconds);

private:
    struct Job {
        std::shared_ptr<VoiceChannel> channel;
        bool release = false;
        bool purge = false;
        std::string text;
    };
    // Owned jointly with the detached thread, which may outlive every owner.
    struct State {
        std::mutex mutex;
        std::condition_variable work;
        std::condition_variable progress;
        std::deque<Job> jobs;
        std::size_t waiting_texts = 0;
        bool started = false;
        bool closing = false;
        Steady::time_point busy_since{};  // start of the call in progress; {} when idle
    };

    void submit(std::unique_lock<std::mutex>& lock, Job job);
    static void give_up_oldest_text(State& s);
    static void run(const std::shared_ptr<State>& s) noexcept;
    static void carry_out(Job& job) noexcept;

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

std::shared_ptr<VoiceThread> new_voice_thread() { return std::make_shared<VoiceThread>(); }

VoiceThread::~VoiceThread() {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
    state_->work.notify_one();
}

void VoiceThread::speak(const std::shared_ptr<VoiceChannel>& channel, std::string text,
                        double now) {
    std::unique_lock lock(state_->mutex);
    // A purge stops what this output is saying. It is owed only to what has
    // reached the voice: texts still in the queue have not, nor has a text
    // given a moment ago. So a title and the item said right after it are
    // both heard, while the next key's text cuts the earlier one off.
    const bool same_moment = channel->last_handed && now - *channel->last_handed < kSameMoment &&
                             now >= *channel->last_handed;
    Job job{channel, false, channel->waiting == 0 && !same_moment, std::move(text)};
    channel->last_handed = now;
    ++channel->handed;
    submit(lock, std::move(job));
}

void VoiceThread::release(std::shared_ptr<VoiceChannel> channel) {
    std::unique_lock lock(state_->mutex);
    submit(lock, Job{std::move(channel), true, false, {}});
}

void VoiceThread::submit(std::unique_lock<std::mutex>& lock, Job job) {
    State& s = *state_;
    if (!s.started) {
        try {
            std::thread(run, state_).detach();
            s.started = true;
        } catch (const std::system_error&) {
            // No thread to be had: the call is made here instead.
        }
    }
    if (!s.started) {
        lock.unlock();
        carry_out(job);
        lock.lock();
        if (!job.release) ++job.channel->reached;
        s.progress.notify_all();
        return;
    }
    if (!job.release) {
        ++job.channel->waiting;
        if (++s.waiting_texts > kMaxWaitingTexts) give_up_oldest_text(s);
    }
    s.jobs.push_back(std::move(job));
    s.work.notify_one();
}

void VoiceThread::give_up_oldest_text(State& s) {
    auto oldest =
        std::find_if(s.jobs.begin(), s.jobs.end(), [](const Job& j) { return !j.release; });
    if (oldest == s.jobs.end()) return;
    VoiceChannel& channel = *oldest->channel;
    if (oldest->purge) {
        // Its purge is still owed to what the voice is saying.
        auto next = std::find_if(std::next(oldest), s.jobs.end(), [&](const Job& j) {
            return !j.release && j.channel.get() == &channel;
        });
        if (next != s.jobs.end()) next->purge = true;
    }
    --channel.waiting;
    --s.waiting_texts;
    ++channel.reached;
    s.jobs.erase(oldest);
    s.progress.notify_all();
}

void VoiceThread::run(const std::shared_ptr<State>& s) noexcept {
    std::unique_lock lock(s->mutex);
    for (;;) {
        s->work.wait(lock, [&] { return !s->jobs.empty() || s->closing; });
        if (s->jobs.empty()) return;
        Job job = std::move(s->jobs.front());
        s->jobs.pop_front();
        if (!job.release) {
            --job.channel->waiting;
            --s->waiting_texts;
        }
        s->busy_since = Steady::now();
        lock.unlock();
        carry_out(job);
        lock.lock();
        s->busy_since = {};
        if (!job.release) ++job.channel->reached;
        s->progress.notify_all();
    }
}

void VoiceThread::carry_out(Job& job) noexcept {
    VoiceChannel& channel = *job.channel;
    // Nothing may leave the voice thread: every failure is printed.
    try {
        if (job.release) {
            channel.voice.reset();
            return;
        }
        auto make = [&channel] {
            return channel.make_voice ? channel.make_voice()
                                      : std::unique_ptr<platform::SystemVoice>();
        };
        if (!channel.asked_for_voice) {
            channel.asked_for_voice = true;
            try {
                channel.voice = make();
            } catch (const std::exception& e) {
                print_line(stderr, std::string("Erro no SAPI: ") + e.what());
            }
        }
        auto speak_on = [](platform::SystemVoice* voice, const std::string& text, unsigned flags) {
            return voice != nullptr ? voice->speak(text, flags) : Status(fail("no system voice"));
        };
        // A voice that cannot purge still gets to speak.
        if (job.purge && channel.voice) (void)channel.voice->speak("", platform::kSpeakPurge);
        Status first = speak_on(channel.voice.get(), job.text, platform::kSpeakAsync);
        if (first) return;
        print_line(stdout, "Erro no SAPI: " + first.error().message);
        channel.voice = make();
        Status second = speak_on(channel.voice.get(), job.text, platform::kSpeakAsync);
        if (!second) print_line(stderr, "Erro no SAPI: " + second.error().message);
    } catch (const std::exception& e) {
        print_line(stderr, std::string("Erro no SAPI: ") + e.what());
    } catch (...) {
        print_line(stderr, "Erro no SAPI: unknown failure");
    }
}

bool VoiceThread::wait_until_reached(const VoiceChannel& channel, double timeout_seconds) {
    const auto limit = std::chrono::duration_cast<Steady::duration>(
        std::chrono::duration<double>(timeout_seconds));
    const auto deadline = Steady::now() + limit;
    std::unique_lock lock(state_->mutex);
    for (;;) {
        if (channel.reached == channel.handed) return true;
        auto until = deadline;
        // A call that has already taken the whole limit will not end in time.
        if (state_->busy_since != Steady::time_point{})
            until = std::min(until, state_->busy_since + limit);
        if (Steady::now() >= until) return false;
        state_->progress.wait_until(lock, until);
    }
}

// ---- The screen reader's process -------------------------------------------

class ScreenReaderWatch {
public:
    bool running(const SpeechEnv& env);

private:
    bool still_there(const SpeechEnv& env, int pid) const;

    // The full list costs about a millisecond on a desktop: read it at most
    // this often while the screen reader is not running.
    static constexpr double kScanInterval = 0.5;
    std::mutex mutex_;
    std::optional<int> pid_;
    std::optional<double> last_scan_;
};

std::shared_ptr<ScreenReaderWatch> new_screen_reader_watch() {
    return std::make_shared<ScreenReaderWatch>();
}

bool ScreenReaderWatch::still_there(const SpeechEnv& env, int pid) const {
    if (env.process_names) {
        const auto names = env.process_names(pid);
        return std::any_of(names.begin(), names.end(), names_screen_reader);
    }
    for (const auto& p : env.list_processes())
        if (p.pid == pid && names_screen_reader(p.name)) return true;
    return false;
}

bool ScreenReaderWatch::running(const SpeechEnv& env) {
    if (!env.list_processes) return false;
    std::lock_guard lock(mutex_);
    try {
        if (pid_) {
            if (still_there(env, *pid_)) return true;
            // Gone (or its number taken by another program): look again now,
            // a new one may have started in its place.
            pid_.reset();
            last_scan_.reset();
        }
        const double now = env.now ? env.now() : steady_seconds();
        if (last_scan_ && now - *last_scan_ < kScanInterval && now >= *last_scan_) return false;
        last_scan_ = now;
        for (const auto& p : env.list_processes()) {
            if (names_screen_reader(p.name)) {
                pid_ = p.pid;
                return true;
            }
        }
    } catch (const std::exception&) {
        // A process list that cannot be read counts as no screen reader.
    }
    return false;
}

// ---- Speech ----------------------------------------------------------------

SpeechEnv SpeechEnv::platform_default(std::filesystem::path base_dir) {
    SpeechEnv env;
    env.make_voice = [] { return platform::make_system_voice(); };
    env.list_processes = [] { return platform::running_processes(); };
    env.process_names = [](int pid) { return platform::process_names(pid); };
    env.base_dir = std::move(base_dir);
    env.library_name = platform::kScreenReaderLibrary;
    return env;
}

Result<platform::DynLib> load_dll(const std::string& file_name,
                                  const std::filesystem::path& base_dir) {
    if (file_name.empty()) return fail("no library name");
    std::error_code ec;
    std::vector<std::filesystem::path> folders;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) {
        folders.push_back(cwd);
        folders.push_back(cwd / "_internal");
    }
    if (!base_dir.empty()) folders.push_back(base_dir);
    for (const auto& folder : folders) {
        auto candidate = folder / file_name;
        // The first folder that has the file decides; a file there that will
        // not load is not passed over for another copy elsewhere.
        if (std::filesystem::exists(candidate, ec)) return platform::DynLib::open(candidate);
    }
    return platform::DynLib::open(file_name);
}

Speech::Speech(const SpeechEnv& env) : env_(env), voice_(std::make_shared<VoiceChannel>()) {
    if (!env_.voice_thread) env_.voice_thread = new_voice_thread();
    if (!env_.screen_reader) env_.screen_reader = new_screen_reader_watch();
    voice_->make_voice = env_.make_voice;
    auto lib = load_dll(env_.library_name, env_.base_dir);
    if (lib) {
        auto fn = reinterpret_cast<platform::ScreenReaderSpeakFn>(
            lib->symbol(platform::kScreenReaderSpeakFunction));
        if (fn != nullptr) {
            nvda_ = std::move(lib.value());
            nvda_speak_ = fn;
        }
    }
}

Speech::~Speech() {
    if (voice_used_) env_.voice_thread->release(std::move(voice_));
}

bool Speech::is_nvda_running() const { return env_.screen_reader->running(env_); }

void Speech::speak(const std::string& text) {
    if (nvda_speak_ != nullptr && is_nvda_running()) {
        // Its result code is not looked at: only a call that cannot be made
        // (a text that is not UTF-8) goes to the voice instead.
        if (auto wide = to_utf16(text)) {
            nvda_speak_(wide->c_str());
            return;
        }
    }
    speak_with_sapi(text);
}

void Speech::speak_with_sapi(const std::string& text) {
    voice_used_ = true;
    env_.voice_thread->speak(voice_, text, env_.now ? env_.now() : steady_seconds());
}

bool Speech::wait_until_handed_over(double timeout_seconds) {
    return env_.voice_thread->wait_until_reached(*voice_, timeout_seconds);
}

}  // namespace ds
