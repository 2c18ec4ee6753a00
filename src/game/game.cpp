#include "game/game.h"

#include "game/game_session.h"

namespace ds {

Status shutdown_openal(GameAudio& audio) {
    const Status released = audio.audio_manager.cleanup();
    const Status closed = audio.device.close();
    if (released && closed) return Status::success();
    std::string why = released ? "" : released.error().message;
    if (!closed) why += (why.empty() ? "" : "; ") + closed.error().message;
    return fail(why);
}

Result<GameOutcome> game(Runtime& rt, Window& window, GameAudio& audio, const GameHooks& hooks) {
    GameSession session(rt, window, audio);
    if (auto started = session.start(); !started) return started.error();
    for (;;) {
        if (auto end = session.frame()) return session.finish(*end, hooks);
    }
}

}  // namespace ds
