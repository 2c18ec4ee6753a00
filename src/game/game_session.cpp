#include "game/game_session.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "core/constants.h"
#include "game/cues.h"
#include "game/game_prompts.h"
#include "settings/stored_value.h"
#include "window/input.h"

namespace ds {

namespace {

// The frame limit: at most 60 frames a second.
constexpr double kFrameSeconds = 1.0 / 60.0;
// The longest wait of a running frame: new entities come at most this late
// after their spawn slot. Each halving of it costs about ten wakeups a second.
constexpr double kWaitCap = 0.1;
// A paused game changes only with a key; the limit is only a safeguard.
constexpr double kPausedWaitCap = 1.0;
// A time-out a rounding error above whole milliseconds asks for no more.
constexpr double kMsRounding = 1e-6;
constexpr double kVolumeStep = 0.05;
constexpr double kDefaultVolume = 0.6;
constexpr double kEndWait = 3.0;

constexpr const char* kClassicKeyHelp =
    "Game keys: the arrow keys walk, T says the time left, V your score, C where you stand, P "
    "pauses, Escape leaves the game, Page Up and Page Down change the sound volume, comma and "
    "period say earlier messages again, F1 says these keys.";
constexpr const char* kWasdKeyHelp =
    "Game keys: W, A, S and D walk, T says the time left, V your score, C where you stand, P "
    "pauses, Escape leaves the game, Page Up and Page Down change the sound volume, comma and "
    "period say earlier messages again, F1 says these keys.";

const char* item_message(rules::ItemKind kind) {
    switch (kind) {
        case rules::ItemKind::speed_up:
            return "You feel energized and ready to run faster because of the item you picked up!";
        case rules::ItemKind::speed_down:
            return "The item you picked up somehow makes you feel tired and less willing to run.";
        case rules::ItemKind::clear_wolves:
            return "Mysteriously, all wolves vanish from the map.";
        case rules::ItemKind::add_time:
            return "You just gained an extra 30 seconds of game time!";
        case rules::ItemKind::remove_time:
            return "For some reason, you lose 30 seconds of game time.";
    }
    return "";
}

// Whether a frame may act on the event: the window system's own key repeats,
// releases, text and pointer input change nothing in a game.
bool starts_a_frame(const SDL_Event& e) {
    return is_close_request(e) || (e.type == SDL_KEYDOWN && e.key.repeat == 0);
}

}  // namespace

std::string format_time(double seconds) {
    if (seconds <= 0) return "Time is over";
    const long long whole = static_cast<long long>(std::floor(seconds));
    const long long minutes = whole / 60;
    const long long secs = whole % 60;
    if (minutes > 0 && secs > 0)
        return std::to_string(minutes) + " minutes and " + std::to_string(secs) +
               " seconds remaining";
    if (minutes > 0) return std::to_string(minutes) + " minutes remaining";
    return std::to_string(secs) + " seconds remaining";
}

GameSession::GameSession(Runtime& rt, Window& window, GameAudio& audio)
    : rt_(rt), window_(window), audio_(audio), sounds_(audio.device) {}

GameSession::~GameSession() = default;

void GameSession::speak(const std::string& text) {
    if (translator_) translator_->speak(text);
}

Status GameSession::start() {
    reload_volume();
    translator_ = std::make_unique<Translator>(rt_);

    // Before the first sound opens the device, so it opens as it is to play.
    (void)audio_.device.set_hrtf(setting_is_true(save_->get("headphones_3d")));

    // Taken before loading, so loading time counts as playing time.
    state_ = rules::new_game(rt_.clock.now());

    if (Status loaded = sounds_.load(); !loaded) {
        cleanup_game_audio(sounds_, audio_.audio_manager);
        return loaded;
    }
    apply_openal_volume(sounds_, ambient_volume_);
    audio_.audio_manager.set_master_gain(ambient_volume_);

    sounds_.play(GameSoundId::welcome_sound);
    sounds_.play(GameSoundId::amb_sound);  // loaded looping
    // A listener that can't be placed leaves OpenAL's own, which is the same.
    (void)place_field_listener(audio_.device);

    classic_walk_ = save_->get("walk_mode") == Json("classic");
    speak("Game start. Smash as many camel asses as you can in five minutes. Avoid the wolves!");
    last_tick_ = rt_.clock.now();
    return Status::success();
}

void GameSession::reload_volume() {
    // A prompt's volume keys, another screen or another program may have
    // stepped the volume since: the file is read again only if it changed.
    if (save_)
        save_->refresh();
    else
        save_ = std::make_unique<SaveData>(rt_.deployment.settings_key);
    ambient_volume_ = save_->volume("ambient_volume", kDefaultVolume);
}

void GameSession::take_focus() {
    reload_volume();
    apply_openal_volume(sounds_, ambient_volume_);
    audio_.audio_manager.set_master_gain(ambient_volume_);
}

namespace {

double rounded_volume(double volume) {
    return std::clamp(std::round(volume * 100.0) / 100.0, 0.0, 1.0);
}

}  // namespace

void GameSession::save_ambient_volume(double new_volume) {
    ambient_volume_ = rounded_volume(new_volume);
    save_->set("ambient_volume", ambient_volume_);
    announce_ambient_volume();
}

void GameSession::step_ambient_volume(double step) {
    // From the volume stored now, whatever changed it last.
    save_->update("ambient_volume", [&](const SaveData& now) {
        ambient_volume_ = rounded_volume(now.volume("ambient_volume", kDefaultVolume) + step);
        return Json(ambient_volume_);
    });
    announce_ambient_volume();
}

void GameSession::announce_ambient_volume() {
    apply_openal_volume(sounds_, ambient_volume_);
    audio_.audio_manager.set_master_gain(ambient_volume_);
    // lround, not truncation: 0.55 * 100 lies just below 55.
    speak("Ambiente " + std::to_string(std::lround(ambient_volume_ * 100.0)) + " por cento");
}

std::optional<GameEnd> GameSession::frame() {
    const double now = rt_.clock.now();
    const double left = time_left(now);
    if (left <= 0) {
        // A key that ended the last wait was still queued for a loop that
        // polls, and so reaches the next screen that reads keys.
        if (woken_) rt_.input.put_back(*std::exchange(woken_, std::nullopt));
        return GameEnd::time_over;
    }

    if (rules::expire_speed_effect(state_, now)) {
        sounds_.play(GameSoundId::end_item_sound);
        speak("Speed effect expired. Movement restored to normal.");
    }

    const auto handle = [&](const SDL_Event& e) -> std::optional<GameEnd> {
        if (is_close_request(e)) return GameEnd::window_close;
        return handle_key(e, now, left);
    };
    if (woken_) {
        const SDL_Event first = *std::exchange(woken_, std::nullopt);
        if (auto end = handle(first)) return end;
    }
    SDL_Event event;
    while (rt_.input.poll(event)) {
        if (auto end = handle(event)) return end;
    }

    std::optional<double> due;
    if (!state_.is_paused) {
        const rules::Held held = held_keys();
        const int slots = rules::take_spawn_slots(state_, now);
        if (auto end = present(rules::play(state_, held, rt_.random, now, slots))) return end;
        due = rules::next_due(state_, held);
    }
    // Nothing spawned while a prompt stood over the running game; this
    // frame read its time before the prompt and has drawn up to then.
    rules::skip_spawn_time(state_, std::exchange(prompt_seconds_, 0.0));
    wait_frame(due);
    return std::nullopt;
}

rules::Held GameSession::held_keys() const {
    // W, A, S and D are read by their place on the keyboard (scancodes), so
    // they lie under the same fingers on every layout; the other game keys
    // are read by the letter they type.
    const auto held = [&](SDL_Scancode classic, SDL_Scancode other) {
        return rt_.input.key_held(classic_walk_ ? classic : other);
    };
    return {held(SDL_SCANCODE_DOWN, SDL_SCANCODE_S), held(SDL_SCANCODE_UP, SDL_SCANCODE_W),
            held(SDL_SCANCODE_LEFT, SDL_SCANCODE_A), held(SDL_SCANCODE_RIGHT, SDL_SCANCODE_D)};
}

std::optional<GameEnd> GameSession::present(const rules::Play& play) {
    using Kind = rules::Event::Kind;
    for (const rules::Event& e : play.events) {
        switch (e.kind) {
            case Kind::step:
                sounds_.play(kMoveSounds[static_cast<std::size_t>(e.step_sound)]);
                break;
            case Kind::camel_hit:
                sounds_.play(GameSoundId::camel_crash);
                speak("You stepped on a camel's ass!");
                break;
            case Kind::wolf_hit:
                sounds_.play(GameSoundId::wolf_crash);
                speak("You stepped on a wolf. Lost 15 seconds of game time!");
                break;
            case Kind::wolf_end:
                sounds_.play(GameSoundId::wolf_crash);
                return GameEnd::wolf;
            case Kind::item_taken:
                sounds_.play(GameSoundId::item_get_sound);
                speak(item_message(e.item));
                break;
        }
    }
    const bool beeping = sounds_.is_playing(GameSoundId::camel_ahead_sound);
    if (play.camel_ahead && !beeping) {
        sounds_.play(GameSoundId::camel_ahead_sound);  // loops, or resumes after a pause
    } else if (!play.camel_ahead && beeping) {
        sounds_.stop(GameSoundId::camel_ahead_sound);
    }
    for (const rules::Cue& cue : play.cues) play_cue(audio_.audio_manager, cue);
    return std::nullopt;
}

std::optional<GameEnd> GameSession::handle_key(const SDL_Event& event, double now, double left) {
    if (event.type != SDL_KEYDOWN) return std::nullopt;
    if (translator_ &&
        common_keys_.handle(event, *translator_, classic_walk_ ? kClassicKeyHelp : kWasdKeyHelp,
                            ambient_volume_)) {
        // The history and the key help: no other meaning anywhere.
    } else if (is_key_press(event, SDLK_t)) {
        speak(format_time(left));
    } else if (is_key_press(event, SDLK_v)) {
        speak("You smashed " + std::to_string(state_.camels_smashed) + " camel asses");
    } else if (is_key_press(event, SDLK_c)) {
        // Two numbers read alike in every language; a language-file pattern
        // for them would catch every text with a blank in it.
        if (translator_)
            translator_->speech().speak(std::to_string(state_.player_x) + " " +
                                        std::to_string(state_.player_y));
    } else if (is_key_press(event, SDLK_ESCAPE)) {
        if (!setting_is_true(save_->get("confirm_exit"))) return GameEnd::escape;
        const double asked = rt_.clock.now();
        switch (confirm_exit_menu(rt_, window_)) {
            case PromptAnswer::yes:
                return GameEnd::escape;
            case PromptAnswer::window_closed:
                return GameEnd::window_close;
            case PromptAnswer::no:
                take_focus();
                // A pause already keeps the prompt's time out of play.
                if (!state_.is_paused) prompt_seconds_ += rt_.clock.now() - asked;
                break;
        }
    } else if (is_key_press(event, SDLK_PAGEUP) || is_key_press(event, SDLK_PAGEDOWN)) {
        step_ambient_volume(event.key.keysym.sym == SDLK_PAGEUP ? kVolumeStep : -kVolumeStep);
    } else if (is_key_press(event, SDLK_p)) {
        toggle_pause(now);
    }
    return std::nullopt;
}

void GameSession::toggle_pause(double now) {
    if (rules::toggle_pause(state_, now)) {
        for (GameSoundId id : kHeldByPause)
            if (sounds_.is_playing(id)) sounds_.pause(id);
        sounds_.play(GameSoundId::pause_sound);
        speak("Paused");
    } else {
        sounds_.play(GameSoundId::amb_sound);  // resumes
        for (GameSoundId id : kHeldByPause)
            if (sounds_.is_paused(id)) sounds_.play(id);
        sounds_.stop(GameSoundId::pause_sound);
        speak("Unpaused");
    }
}

void GameSession::wait_frame(std::optional<double> due) {
    const double limit = last_tick_ + kFrameSeconds;
    const double cap = last_tick_ + (state_.is_paused ? kPausedWaitCap : kWaitCap);
    // A wake at the cap just before a due time would hold that back by the
    // frame limit; the cap gives way to it instead.
    const double until = std::max(limit, due && *due < cap + kFrameSeconds ? *due : cap);
    SDL_Event event;
    for (double rest; (rest = until - rt_.clock.now()) > 0;) {
        // Rounded up, so one wake ends the wait, at most a millisecond late.
        const int ms = static_cast<int>(std::ceil(rest * 1000.0 - kMsRounding));
        if (ms <= 0) {
            rt_.clock.sleep(rest);
            break;
        }
        if (!rt_.input.wait(event, ms) || !starts_a_frame(event)) continue;
        woken_ = event;
        const double early = limit - rt_.clock.now();
        if (early > 0) rt_.clock.sleep(early);
        break;
    }
    last_tick_ = rt_.clock.now();
}

GameOutcome GameSession::finish(GameEnd end, const GameHooks& hooks) {
    // The entities hold nothing to release: they go with the game's state.
    const auto fade_and_release = [&] {
        fade_out_sounds(rt_.clock, sounds_);
        cleanup_game_audio(sounds_, audio_.audio_manager);
    };
    // The program ends next, and the window layer's shutdown runs after.
    const auto close_openal = [&] {
        if (Status st = shutdown_openal(audio_); !st)
            std::cout << "Error while closing OpenAL: " << st.error().message << std::endl;
    };
    const int score = state_.camels_smashed;
    switch (end) {
        case GameEnd::time_over: {
            sounds_.stop(GameSoundId::camel_ahead_sound);
            speak("Time is over! You smashed " + std::to_string(score) + " camel asses!");
            rt_.clock.sleep(kEndWait);
            fade_and_release();
            const PromptAnswer answer = ask_to_submit_score(rt_, window_, score);
            if (answer == PromptAnswer::window_closed) {
                close_openal();
                return GameOutcome::end_program;
            }
            if (answer == PromptAnswer::yes && hooks.submit_score) hooks.submit_score(score);
            return GameOutcome::returned;
        }
        case GameEnd::wolf:
            speak("Time is over!");
            rt_.clock.sleep(kEndWait);
            fade_and_release();
            return GameOutcome::returned;
        case GameEnd::escape:
            fade_and_release();
            speak("Back to main menu");
            return GameOutcome::returned;
        case GameEnd::window_close:
            fade_and_release();
            close_openal();
            window_.close();
            return GameOutcome::end_program;
    }
    return GameOutcome::returned;
}

}  // namespace ds
