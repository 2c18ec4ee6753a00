#pragma once
// The rate of the system voice, chosen by the player: one value for every
// voice of a speech environment, set on each voice with its next text. A
// screen reader keeps its own rate and is never sent this one.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/system_voice.h"

namespace ds {

struct VoiceRateStep {
    const char* name;  ///< as stored in `speech_rate`
    int rate;          ///< on the voice's scale (platform/system_voice.h)
};

/// The five rates, slowest first.
inline constexpr VoiceRateStep kVoiceRates[] = {
    {"slower", -6}, {"slow", -3}, {"normal", 0}, {"fast", 3}, {"faster", 6}};

/// The rate of a stored name; the normal rate for any other value.
int voice_rate_of(const std::string& name);

class VoiceRate {
public:
    void set(int rate) { rate_.store(rate); }
    int get() const { return rate_.load(); }

private:
    std::atomic<int> rate_{0};
};

/// `make`, each voice it makes taking `rate` with the first text after a change.
std::function<std::unique_ptr<platform::SystemVoice>()> with_rate(
    std::function<std::unique_ptr<platform::SystemVoice>()> make,
    std::shared_ptr<const VoiceRate> rate);

}  // namespace ds
