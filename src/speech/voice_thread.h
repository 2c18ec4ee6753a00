#pragma once
// The one thread that talks to the voice service for every speech output
// that shares it; callers only hand texts over, so none of them waits on a
// service that has stopped answering.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/system_voice.h"

namespace ds {

/// One speech output's voice and its count of texts.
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
    VoiceThread();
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
    struct Job;
    struct State;

    void submit(std::unique_lock<std::mutex>& lock, Job job);
    static void give_up_oldest_text(State& s);
    static void run(const std::shared_ptr<State>& s) noexcept;
    static void carry_out(Job& job) noexcept;

    // Owned jointly with the detached thread, which may outlive every owner.
    std::shared_ptr<State> state_;
};

}  // namespace ds
