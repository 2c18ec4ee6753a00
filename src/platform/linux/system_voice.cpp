#include "platform/system_voice.h"

#include <libspeechd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace ds::platform {

namespace {

using Steady = std::chrono::steady_clock;

// speech-dispatcher is one service for the whole process: once a connect
// has failed, no voice tries again for a few seconds, so a missing service
// costs one quick failure per text rather than a connect attempt each time.
constexpr auto kRetryAfter = std::chrono::seconds(5);

struct ConnectFailures {
    std::atomic<Steady::rep> last{0};
    std::mutex mutex;
    std::string text;  // guarded by mutex
};

// Never destroyed: a voice thread still stuck in the service when the
// process exits may come back here after static destructors have run.
ConnectFailures& failures() {
    static auto* f = new ConnectFailures;
    return *f;
}

bool recently_failed() {
    auto last = failures().last.load();
    return last != 0 && Steady::now().time_since_epoch().count() - last <
                            std::chrono::duration_cast<Steady::duration>(kRetryAfter).count();
}

/// One speech-dispatcher connection, opened at the first text.
class SpeechDispatcherVoice final : public SystemVoice {
public:
    ~SpeechDispatcherVoice() override {
        if (conn_ != nullptr) spd_close(conn_);
    }

    Status speak(const std::string& text, unsigned flags) override {
        // Nothing can be playing on a connection that was never made.
        if ((flags & kSpeakPurge) != 0 && conn_ != nullptr && spd_cancel(conn_) != 0)
            return fail("speech-dispatcher: cancel failed");
        if (text.empty()) return Status::success();

        if (conn_ == nullptr) {
            auto opened = connect();
            if (!opened) return opened.error();
            conn_ = *opened;
            rate_sent_ = 0;  // a new connection speaks at the service's own rate
        }
        if (rate_sent_ != rate_) {
            // speech-dispatcher's rates run from -100 to 100.
            if (spd_set_voice_rate(conn_, rate_ * 10) != 0)
                return fail("speech-dispatcher: the rate was not taken");
            rate_sent_ = rate_;
        }
        // SPD_MESSAGE queues behind our earlier texts and spd_cancel stops
        // it, as SPD_TEXT would; but a screen reader's announcement (itself
        // a message) cancels text-priority speech, so a game text said as a
        // dialog opens would go unheard.
        if (spd_say(conn_, SPD_MESSAGE, text.c_str()) < 0) {
            spd_close(std::exchange(conn_, nullptr));
            return fail("speech-dispatcher: the text was not accepted");
        }
        return Status::success();
    }

    // Sent with the next text: the connection is made only when one comes.
    Status set_rate(int rate) override {
        rate_ = std::clamp(rate, kSlowestRate, kFastestRate);
        return Status::success();
    }

private:
    static Result<SPDConnection*> connect() {
        auto& f = failures();
        if (recently_failed()) {
            std::lock_guard lock(f.mutex);
            return fail("speech-dispatcher is not available: " + f.text);
        }
        char* error = nullptr;
        SPDConnection* conn =
            spd_open2("Dunestomp", "main", nullptr, SPD_MODE_THREADED, nullptr, 1, &error);
        std::string why = error != nullptr ? error : "no connection";
        std::free(error);
        if (conn != nullptr) {
            f.last = 0;
            return conn;
        }
        {
            std::lock_guard lock(f.mutex);
            f.text = why;
        }
        f.last = Steady::now().time_since_epoch().count();
        return fail("speech-dispatcher is not available: " + why);
    }

    SPDConnection* conn_ = nullptr;
    int rate_ = 0;
    int rate_sent_ = 0;
};

}  // namespace

std::unique_ptr<SystemVoice> make_system_voice() {
    return std::make_unique<SpeechDispatcherVoice>();
}

}  // namespace ds::platform
