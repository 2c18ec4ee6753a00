#pragma once
// One way of saying a text: the screen reader, the system voice, or none.
// `Speech` asks its backends in order; the first one ready that takes the
// text says it.
#include <string>

namespace ds {

class VoiceBackend {
public:
    virtual ~VoiceBackend() = default;
    VoiceBackend() = default;
    VoiceBackend(const VoiceBackend&) = delete;
    VoiceBackend& operator=(const VoiceBackend&) = delete;

    /// Whether a text given now would be said here; asked for every text,
    /// so it must be cheap.
    virtual bool ready() = 0;
    /// Says UTF-8 `text` and returns at once; false when this backend cannot
    /// take this text, so that the next one is asked.
    virtual bool say(const std::string& text) = 0;
    /// Waits until every text given so far has left the program, at most
    /// `timeout_seconds`; false when some had not.
    virtual bool wait_until_handed_over(double timeout_seconds) = 0;
};

/// For tests and for a system with neither a screen reader nor a voice:
/// every text is taken and goes nowhere.
class NullVoiceBackend final : public VoiceBackend {
public:
    bool ready() override { return true; }
    bool say(const std::string&) override { return true; }
    bool wait_until_handed_over(double) override { return true; }
};

}  // namespace ds
