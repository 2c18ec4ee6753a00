#include "speech/voice_rate.h"

#include <utility>

namespace ds {

namespace {

class RatedVoice final : public platform::SystemVoice {
public:
    RatedVoice(std::unique_ptr<platform::SystemVoice> voice, std::shared_ptr<const VoiceRate> rate)
        : voice_(std::move(voice)), rate_(std::move(rate)) {}

    Status speak(const std::string& text, unsigned flags) override {
        // A purge alone says nothing, so the rate waits for a text.
        if (!text.empty() && rate_->get() != applied_) {
            const int wanted = rate_->get();
            if (Status st = voice_->set_rate(wanted); !st) return st;
            applied_ = wanted;
        }
        return voice_->speak(text, flags);
    }
    Status set_rate(int rate) override { return voice_->set_rate(rate); }

private:
    std::unique_ptr<platform::SystemVoice> voice_;
    std::shared_ptr<const VoiceRate> rate_;
    int applied_ = 0;  // a new voice speaks at its own rate
};

}  // namespace

int voice_rate_of(const std::string& name) {
    for (const VoiceRateStep& step : kVoiceRates)
        if (name == step.name) return step.rate;
    return 0;
}

std::function<std::unique_ptr<platform::SystemVoice>()> with_rate(
    std::function<std::unique_ptr<platform::SystemVoice>()> make,
    std::shared_ptr<const VoiceRate> rate) {
    if (!make || !rate) return make;
    return [make = std::move(make),
            rate = std::move(rate)]() -> std::unique_ptr<platform::SystemVoice> {
        auto voice = make();
        if (!voice) return voice;
        return std::make_unique<RatedVoice>(std::move(voice), rate);
    };
}

}  // namespace ds
