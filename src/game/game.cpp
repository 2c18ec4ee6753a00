#include "game/game.h"

#include "game/game_session.h"

namespace ds {

Result<GameOutcome> game(Runtime& rt, Screen& screen, const GameHooks& hooks) {
    GameSession session(rt, screen);
    if (auto started = session.start(); !started) return started.error();
    for (;;) {
        if (auto end = session.frame()) return session.finish(*end, hooks);
    }
}

}  // namespace ds
