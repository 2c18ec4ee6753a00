#include "support/sdl/scripted_input.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/sdl/sdl_env.h"

namespace ds::test {

SDL_Scancode ScriptedInput::scancode_of(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z)
        return static_cast<SDL_Scancode>(SDL_SCANCODE_A + (key - SDLK_a));
    if (key >= SDLK_1 && key <= SDLK_9)
        return static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (key - SDLK_1));
    switch (key) {
        case SDLK_0:
            return SDL_SCANCODE_0;
        case SDLK_UP:
            return SDL_SCANCODE_UP;
        case SDLK_DOWN:
            return SDL_SCANCODE_DOWN;
        case SDLK_LEFT:
            return SDL_SCANCODE_LEFT;
        case SDLK_RIGHT:
            return SDL_SCANCODE_RIGHT;
        case SDLK_RETURN:
            return SDL_SCANCODE_RETURN;
        case SDLK_KP_ENTER:
            return SDL_SCANCODE_KP_ENTER;
        case SDLK_ESCAPE:
            return SDL_SCANCODE_ESCAPE;
        case SDLK_PAGEUP:
            return SDL_SCANCODE_PAGEUP;
        case SDLK_PAGEDOWN:
            return SDL_SCANCODE_PAGEDOWN;
        case SDLK_HOME:
            return SDL_SCANCODE_HOME;
        case SDLK_END:
            return SDL_SCANCODE_END;
        case SDLK_SPACE:
            return SDL_SCANCODE_SPACE;
        case SDLK_TAB:
            return SDL_SCANCODE_TAB;
        case SDLK_BACKSPACE:
            return SDL_SCANCODE_BACKSPACE;
        default:
            return SDL_SCANCODE_UNKNOWN;
    }
}

void ScriptedInput::insert(Timed t) {
    auto pos = std::upper_bound(script_.begin(), script_.end(), t.at,
                                [](double at, const Timed& x) { return at < x.at; });
    script_.insert(pos, t);
    last_scripted_ = std::max(last_scripted_, t.at);
}

void ScriptedInput::press(double at, SDL_Keycode key, bool repeat) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = scancode_of(key);
    insert({at, e});
    if (!repeat) key_changes_.push_back({at, {e.key.keysym.scancode, true}});
}

void ScriptedInput::release(double at, SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = scancode_of(key);
    insert({at, e});
    key_changes_.push_back({at, {e.key.keysym.scancode, false}});
}

void ScriptedInput::tap(double at, SDL_Keycode key, double hold) {
    press(at, key);
    release(at + hold, key);
}

void ScriptedInput::close_window(double at) {
    SDL_Event e{};
    e.type = SDL_QUIT;
    insert({at, e});
}

void ScriptedInput::push(double at, const SDL_Event& event) { insert({at, event}); }

double ScriptedInput::last_event_time() const { return last_scripted_; }

void ScriptedInput::feed_due() {
    const double now = clock_.now();
    std::size_t n = 0;
    while (n < script_.size() && script_[n].at <= now + 1e-9) {
        SDL_Event e = script_[n].event;
        if (window_layer_up()) {
            SDL_PushEvent(&e);
        } else {
            local_.push_back(e);
        }
        ++n;
    }
    script_.erase(script_.begin(), script_.begin() + static_cast<std::ptrdiff_t>(n));
}

bool ScriptedInput::take(SDL_Event& event) {
    if (!local_.empty()) {
        event = local_.front();
        local_.pop_front();
        return true;
    }
    if (window_layer_up()) {
        // Only scripted events count: drop what the dummy driver adds itself.
        while (SDL_PollEvent(&event) == 1) {
            if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP || event.type == SDL_QUIT ||
                (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
                return true;
        }
    }
    return false;
}

bool ScriptedInput::poll(SDL_Event& event) {
    feed_due();
    if (take(event)) return true;
    if (script_.empty() && !gave_up_ && clock_.now() > last_scripted_ + grace_) {
        gave_up_ = true;
        ADD_FAILURE() << "script exhausted: a loop was still waiting for keys at t="
                      << clock_.now();
        event = SDL_Event{};
        event.type = SDL_QUIT;
        return true;
    }
    return false;
}

bool ScriptedInput::wait(SDL_Event& event, int timeout_ms) {
    waits_.push_back({clock_.now(), timeout_ms});
    if (poll(event)) return true;
    const double now = clock_.now();
    double until = timeout_ms < 0 ? now + grace_ + 1.0 : now + timeout_ms / 1000.0;
    // Without a limit, only a script at its end gives nothing.
    if (!script_.empty() && (timeout_ms < 0 || script_.front().at < until)) {
        clock_.set(std::max(now, script_.front().at));
        return poll(event);
    }
    clock_.set(until);
    return poll(event);
}

bool ScriptedInput::key_held(SDL_Scancode key) const {
    const double now = clock_.now();
    bool held = false;
    double latest = -1e300;
    for (const auto& [at, change] : key_changes_) {
        if (change.first != key || at > now + 1e-9) continue;
        if (at >= latest) {
            latest = at;
            held = change.second;
        }
    }
    return held;
}

}  // namespace ds::test
