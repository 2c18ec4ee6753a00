#include "speech/voice_thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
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

// A service that cannot take texts as fast as they come (it is hung) must
// not make the queue grow without end: past this many waiting texts the
// oldest is given up.
constexpr std::size_t kMaxWaitingTexts = 100;

// Texts handed over closer together than this come from one piece of code
// in one go (a title and the item said right after it), never from two key
// presses, which are a menu frame apart at least: the later one waits its
// turn instead of cutting the earlier one off.
constexpr double kSameMoment = 0.010;

}  // namespace

struct VoiceThread::Job {
    std::shared_ptr<VoiceChannel> channel;
    bool release = false;
    bool purge = false;
    std::string text;
};

struct VoiceThread::State {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable progress;
    std::deque<Job> jobs;
    std::size_t waiting_texts = 0;
    bool started = false;
    bool closing = false;
    Steady::time_point busy_since{};  // start of the call in progress; {} when idle
};

std::shared_ptr<VoiceThread> new_voice_thread() { return std::make_shared<VoiceThread>(); }

VoiceThread::VoiceThread() : state_(std::make_shared<State>()) {}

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

}  // namespace ds
