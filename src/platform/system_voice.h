#pragma once
// The system's own voice (SAPI on Windows, speech-dispatcher on Linux).
#include <memory>
#include <string>

#include "core/result.h"

namespace ds::platform {

/// Flags of `SystemVoice::speak`, with the values SAPI gives them.
inline constexpr unsigned kSpeakAsync = 1;  ///< queue the text and return at once
inline constexpr unsigned kSpeakPurge = 2;  ///< stop and drop what this voice is saying

/// One voice. `Speech` makes, uses and drops every voice on its one voice
/// thread, so an implementation needs no locking; any call may block for
/// as long as the service does.
class SystemVoice {
public:
    virtual ~SystemVoice() = default;
    /// Speaks UTF-8 `text` with the flags above; an empty text with kSpeakPurge
    /// only cancels. A failure says why.
    virtual Status speak(const std::string& text, unsigned flags) = 0;
    /// Sets the speaking rate, from kSlowestRate to kFastestRate with 0 the
    /// voice's own (SAPI's scale), for the texts that follow. A voice without
    /// rates takes it and changes nothing.
    virtual Status set_rate(int rate) {
        (void)rate;
        return Status::success();
    }
};

inline constexpr int kSlowestRate = -10;
inline constexpr int kFastestRate = 10;

/// A voice of the platform. Cheap: the connection is made at the first speak.
std::unique_ptr<SystemVoice> make_system_voice();

}  // namespace ds::platform
