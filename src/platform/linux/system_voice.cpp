#include "platform/system_voice.h"

#include <libspeechd.h>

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
std::atomic<Steady::rep> g_last_failed_connect{0};
std::mutex g_failure_mutex;
std::string g_failure_text;  // guarded by g_failure_mutex

bool recently_failed() {
    auto last = g_last_failed_connect.load();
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
        if ((flags & kSpeakPurge) != 0) {
            // Nothing can be playing on a connection that was never made, and
            // the purge runs on the caller's thread, which must not wait for
            // a connect: it only takes the short lock around the handle.
            std::lock_guard lock(conn_mutex_);
            if (conn_ != nullptr && spd_cancel(conn_) != 0) return fail("speech-dispatcher: cancel failed");
        }
        if (text.empty()) return Status::success();

        std::lock_guard speaking(say_mutex_);
        if (conn_ == nullptr) {
            auto opened = connect();
            if (!opened) return opened.error();
            std::lock_guard lock(conn_mutex_);
            conn_ = *opened;
        }
        // SPD_TEXT is the priority speech-dispatcher gives a program's own
        // text: it queues behind our earlier texts, and spd_cancel stops it.
        if (spd_say(conn_, SPD_TEXT, text.c_str()) < 0) {
            SPDConnection* dead = nullptr;
            {
                std::lock_guard lock(conn_mutex_);
                dead = std::exchange(conn_, nullptr);
            }
            spd_close(dead);
            return fail("speech-dispatcher: the text was not accepted");
        }
        return Status::success();
    }

private:
    static Result<SPDConnection*> connect() {
        if (recently_failed()) {
            std::lock_guard lock(g_failure_mutex);
            return fail("speech-dispatcher is not available: " + g_failure_text);
        }
        char* error = nullptr;
        SPDConnection* conn =
            spd_open2("Dunestomp", "main", nullptr, SPD_MODE_THREADED, nullptr, 1, &error);
        std::string why = error != nullptr ? error : "no connection";
        std::free(error);
        if (conn != nullptr) {
            g_last_failed_connect = 0;
            return conn;
        }
        {
            std::lock_guard lock(g_failure_mutex);
            g_failure_text = why;
        }
        g_last_failed_connect = Steady::now().time_since_epoch().count();
        return fail("speech-dispatcher is not available: " + why);
    }

    std::mutex say_mutex_;   // connect and say, one at a time
    std::mutex conn_mutex_;  // the handle itself, held only for short calls
    SPDConnection* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<SystemVoice> make_system_voice() { return std::make_unique<SpeechDispatcherVoice>(); }

}  // namespace ds::platform
