#include "game/game_session.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <set>

#include <AL/al.h>

#include "audio/device.h"
#include "game/game_prompts.h"
#include "game/sound_manager.h"
#include "shell/constants.h"
#include "shell/stored_value.h"
#include "window/input.h"

namespace ds {

namespace {

constexpr double kCamelChance = 0.02;
constexpr double kWolfChance = 0.0025;
constexpr double kWolfPenalty = 15.0;
constexpr double kTimeItemSeconds = 30.0;
constexpr double kFrameSeconds = 1.0 / 60.0;
constexpr double kVolumeStep = 0.05;
constexpr double kDefaultVolume = 0.6;
constexpr double kEndWait = 3.0;
constexpr double kLatenessStep = 5e-6;
constexpr double kMaxLateness = 2e-3;

bool is_playing(const GameSound* sound) {
    if (sound == nullptr) return false;
    auto state = sound->source.state();
    return state && *state == AL_PLAYING;
}

bool is_paused_sound(const GameSound* sound) {
    if (sound == nullptr) return false;
    auto state = sound->source.state();
    return state && *state == AL_PAUSED;
}

void play(GameSound* sound) {
    if (sound != nullptr) (void)sound->source.play();
}

// Takes every entity on the player's cell out of `list`, in order, and hands
// it to `hit`; a hit that returns false stops the walk.
template <typename List, typename Hit>
bool take_hits(List& list, int px, int py, Hit hit) {
    for (std::size_t i = 0; i < list.size();) {
        if (list[i].x != px || list[i].y != py) {
            ++i;
            continue;
        }
        auto entity = list[i];
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        if (!hit(entity)) return false;
    }
    return true;
}

}  // namespace

void apply_openal_volume(const std::vector<GameSound*>& sounds, const Json& volume) {
    const double v = clamp_volume(volume);
    for (GameSound* s : sounds)
        if (s != nullptr) (void)s->source.set_gain(v);
}

std::string format_time(double seconds) {
    if (seconds <= 0) return "Time is over";
    const long long whole = static_cast<long long>(std::floor(seconds));
    const long long minutes = whole / 60;
    const long long secs = whole % 60;
    if (minutes > 0 && secs > 0)
        return std::to_string(minutes) + " minutes and " + std::to_string(secs) + " seconds remaining";
    if (minutes > 0) return std::to_string(minutes) + " minutes remaining";
    return std::to_string(secs) + " seconds remaining";
}

void fade_out_sounds(Clock& clock, const std::vector<GameSound*>& sounds, double duration) {
    // Each sound fades from the gain the player set, never from full volume.
    std::vector<std::pair<GameSound*, std::optional<double>>> start;
    for (GameSound* s : sounds) {
        if (s == nullptr) continue;
        auto gain = s->source.gain();
        start.emplace_back(s, gain ? std::optional<double>(*gain) : std::nullopt);
    }
    constexpr int kSteps = 20;
    for (int i = 0; i <= kSteps; ++i) {
        const double factor = 1.0 - static_cast<double>(i) / kSteps;
        for (auto& [s, gain] : start)
            if (gain) (void)s->source.set_gain(*gain * factor);
        clock.sleep(duration / kSteps);
    }
    for (auto& [s, gain] : start) (void)s->source.stop();
}

void cleanup_game_audio(const std::vector<GameSound*>& sounds) {
    std::set<GameSound*> done;
    for (GameSound* s : sounds) {
        if (s == nullptr || !done.insert(s).second) continue;
        (void)s->source.stop();
        (void)s->source.release();
        (void)s->buffer.release();
    }
    audio_manager().cleanup(false);
}

GameSession::GameSession(Runtime& rt, Screen& screen) : rt_(rt), screen_(screen) {}

GameSession::~GameSession() = default;

void GameSession::speak(const std::string& text) {
    if (translator_) translator_->speak(text);
}

Result<std::unique_ptr<GameSound>> GameSession::load_game_sound(const std::string& path, bool looping) {
    auto buffer = audio::Buffer::from_file(path);
    if (!buffer) return buffer.error();
    auto source = audio::Source::create();
    if (!source) return source.error();
    auto sound = std::make_unique<GameSound>();
    sound->buffer = std::move(*buffer);
    sound->source = std::move(*source);
    if (auto st = sound->source.attach(sound->buffer); !st) return st.error();
    if (looping) (void)sound->source.set_looping(true);
    return sound;
}

void GameSession::load_camel_beep() {
    const std::string path = "sounds/camelbeep.ogg";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        std::cout << "Erro: Arquivo de som " << path << " não encontrado!" << std::endl;
        return;
    }
    auto sound = load_game_sound(path, true);
    if (!sound) {
        std::cout << "Erro ao carregar " << path << ": " << sound.error().message << std::endl;
        return;
    }
    camel_ahead_sound = std::move(*sound);
}

Status GameSession::start() {
    save_ = std::make_unique<SaveData>(rt_.deployment.settings_key);
    ambient_volume = clamp_volume(save_->get("ambient_volume"), kDefaultVolume);
    translator_ = std::make_unique<Translator>(rt_);

    player_x = constants::INITIAL_PLAYER_X;
    player_y = constants::INITIAL_PLAYER_Y;
    camels_smashed = constants::INITIAL_CAMELS_SMASHED;
    // Taken before loading, so loading time counts as playing time.
    start_time = rt_.clock.now();
    last_move = constants::INITIAL_LAST_MOVE;

    struct Slot {
        std::unique_ptr<GameSound>* target;
        const char* path;
        bool looping;
    };
    move_sounds.resize(5);
    const Slot slots[] = {
        {&move_sounds[0], "sounds/move1.ogg", false},   {&move_sounds[1], "sounds/move2.ogg", false},
        {&move_sounds[2], "sounds/move3.ogg", false},   {&move_sounds[3], "sounds/move4.ogg", false},
        {&move_sounds[4], "sounds/move5.ogg", false},   {&camel_crash, "sounds/camelcrash.ogg", false},
        {&wolf_crash, "sounds/wolfattack.ogg", false},  {&amb_sound, "sounds/amb.ogg", true},
        {&pause_sound, "sounds/pm.ogg", true},          {&item_get_sound, "sounds/itemget.ogg", false},
        {&end_item_sound, "sounds/enditem.ogg", false}, {&welcome_sound, "sounds/welcome.ogg", false},
    };
    for (const Slot& slot : slots) {
        auto sound = load_game_sound(slot.path, slot.looping);
        if (!sound) {
            cleanup_game_audio(game_sounds());  // the ones loaded so far
            return sound.error();
        }
        *slot.target = std::move(*sound);
    }
    load_camel_beep();

    apply_openal_volume(game_sounds(), ambient_volume);
    audio_manager().set_master_gain(ambient_volume);

    (void)amb_sound->source.set_looping(true);
    play(welcome_sound.get());
    play(amb_sound.get());

    // +x is then to the listener's right and +y straight ahead, as on the field.
    alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
    const ALfloat orientation[6] = {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    alListenerfv(AL_ORIENTATION, orientation);

    game_duration = constants::TOTAL_GAME_TIME;
    base_move_interval = current_move_interval = constants::MOVE_INTERVAL;
    speed_effect_end_time = 0.0;
    camels.clear();
    wolves.clear();
    items.clear();
    is_paused = false;
    pause_start_time = total_paused_time = 0.0;
    classic_walk = save_->get("walk_mode") == Json("classic");

    speak("Game start. Smash as many camel asses as you can in five minutes. Avoid the wolves!");
    last_tick_ = rt_.clock.now();
    return Status::success();
}

double GameSession::time_left(double now) const {
    const double until = is_paused ? pause_start_time : now;
    return game_duration - (until - start_time - total_paused_time);
}

std::optional<std::string> GameSession::active_speed_effect(double now) const {
    if (now >= speed_effect_end_time) return std::nullopt;
    if (current_move_interval < base_move_interval) return "speed_up";
    if (current_move_interval > base_move_interval) return "speed_down";
    return std::nullopt;
}

std::vector<GameSound*> GameSession::game_sounds() const {
    std::vector<GameSound*> out;
    for (const auto& m : move_sounds) out.push_back(m.get());
    for (GameSound* s : {camel_crash.get(), wolf_crash.get(), amb_sound.get(), pause_sound.get(),
                         item_get_sound.get(), end_item_sound.get(), welcome_sound.get(),
                         camel_ahead_sound.get()})
        out.push_back(s);
    std::erase(out, nullptr);
    return out;
}

std::vector<GameSound*> GameSession::end_list() const {
    std::vector<GameSound*> out = {amb_sound.get(),      camel_ahead_sound.get(), camel_crash.get(),
                                   wolf_crash.get(),     pause_sound.get(),       item_get_sound.get(),
                                   end_item_sound.get(), welcome_sound.get()};
    for (const auto& m : move_sounds) out.push_back(m.get());
    std::erase(out, nullptr);
    return out;
}

void GameSession::save_ambient_volume(double new_volume) {
    const double rounded = std::round(new_volume * 100.0) / 100.0;
    ambient_volume = clamp_volume(Json(rounded), ambient_volume);
    save_->set("ambient_volume", ambient_volume);
    apply_openal_volume(game_sounds(), ambient_volume);
    audio_manager().set_master_gain(ambient_volume);
    // lround, not truncation: 0.55 * 100 lies just below 55.
    speak("Ambiente " + std::to_string(std::lround(ambient_volume * 100.0)) + " por cento");
}

std::optional<GameEnd> GameSession::frame() {
    const double now = rt_.clock.now();
    const double left = time_left(now);
    if (left <= 0) return GameEnd::time_over;

    if (!is_paused && now >= speed_effect_end_time && current_move_interval != base_move_interval) {
        current_move_interval = base_move_interval;
        play(end_item_sound.get());
        speak("Speed effect expired. Movement restored to normal.");
    }

    SDL_Event event;
    while (rt_.input.poll(event)) {
        if (is_close_request(event)) return GameEnd::window_close;
        if (auto end = handle_key(event, now, left)) return end;
    }

    if (is_paused) {
        wait_frame();
        return std::nullopt;
    }
    move(now);
    spawn(now);
    if (auto end = collide(now)) return end;
    update_camel_beep();
    play_cues();
    wait_frame();
    return std::nullopt;
}

std::optional<GameEnd> GameSession::handle_key(const SDL_Event& event, double now, double left) {
    if (event.type != SDL_KEYDOWN) return std::nullopt;
    if (is_key_press(event, SDLK_t)) {
        speak(format_time(left));
    } else if (is_key_press(event, SDLK_v)) {
        speak("You smashed " + std::to_string(camels_smashed) + " camel asses");
    } else if (is_key_press(event, SDLK_c)) {
        // Two numbers read alike in every language; a language-file pattern
        // for them would catch every text with a blank in it.
        if (translator_) translator_->speech().speak(std::to_string(player_x) + " " + std::to_string(player_y));
    } else if (is_key_press(event, SDLK_ESCAPE)) {
        if (!setting_is_true(save_->get("confirm_exit"))) return GameEnd::escape;
        switch (confirm_exit_menu(rt_, screen_)) {
            case PromptAnswer::yes: return GameEnd::escape;
            case PromptAnswer::window_closed: return GameEnd::window_close;
            case PromptAnswer::no: break;
        }
    } else if (is_key_press(event, SDLK_PAGEUP)) {
        save_ambient_volume(ambient_volume + kVolumeStep);
    } else if (is_key_press(event, SDLK_PAGEDOWN)) {
        save_ambient_volume(ambient_volume - kVolumeStep);
    } else if (is_key_press(event, SDLK_p)) {
        toggle_pause(now);
    }
    return std::nullopt;
}

void GameSession::toggle_pause(double now) {
    if (!is_paused) {
        is_paused = true;
        std::vector<GameSound*> held = {amb_sound.get(), camel_ahead_sound.get()};
        for (const auto& m : move_sounds) held.push_back(m.get());
        for (GameSound* s : held)
            if (is_playing(s)) (void)s->source.pause();
        play(pause_sound.get());
        pause_start_time = now;
        speak("Paused");
    } else {
        is_paused = false;
        play(amb_sound.get());
        std::vector<GameSound*> held = {camel_ahead_sound.get()};
        for (const auto& m : move_sounds) held.push_back(m.get());
        for (GameSound* s : held)
            if (is_paused_sound(s)) play(s);
        if (pause_sound) (void)pause_sound->source.stop();
        total_paused_time += now - pause_start_time;
        speak("Unpaused");
    }
}

void GameSession::move(double now) {
    if (now - last_move < current_move_interval) return;
    struct Row {
        SDL_Scancode classic_key, other_key;
        bool allowed;
        int dx, dy;
    };
    const int top = constants::MAP_SIZE;
    // Order is the priority: down, up, left, right.
    const Row rows[] = {
        {SDL_SCANCODE_DOWN, SDL_SCANCODE_S, player_y > 0, 0, -1},
        {SDL_SCANCODE_UP, SDL_SCANCODE_W, player_y < top, 0, 1},
        {SDL_SCANCODE_LEFT, SDL_SCANCODE_A, player_x > 0, -1, 0},
        {SDL_SCANCODE_RIGHT, SDL_SCANCODE_D, player_x < top, 1, 0},
    };
    for (const Row& row : rows) {
        if (!row.allowed || !rt_.input.key_held(classic_walk ? row.classic_key : row.other_key)) continue;
        player_x += row.dx;
        player_y += row.dy;
        if (!move_sounds.empty()) play(move_sounds[rt_.random.index(move_sounds.size())].get());
        last_move = now;
        return;
    }
}

void GameSession::spawn(double now) {
    const auto effect = active_speed_effect(now);
    if (rt_.random.uniform01() < constants::ITEM_SPAWN_RATE &&
        items.size() < static_cast<std::size_t>(constants::MAX_ITEMS))
        items.emplace_back(rt_.random, rt_.clock, audio_manager(), effect);
    if (rt_.random.uniform01() < kCamelChance &&
        camels.size() < static_cast<std::size_t>(constants::MAX_CAMELS))
        camels.emplace_back(rt_.random, rt_.clock, audio_manager());
    if (rt_.random.uniform01() < kWolfChance &&
        wolves.size() < static_cast<std::size_t>(constants::MAX_WOLVES))
        wolves.emplace_back(rt_.random, rt_.clock, audio_manager());
}

std::optional<GameEnd> GameSession::collide(double now) {
    take_hits(camels, player_x, player_y, [&](Camel& camel) {
        camel.cleanup();
        play(camel_crash.get());
        ++camels_smashed;
        speak("You stepped on a camel's ass!");
        return true;
    });
    const bool wolves_done = take_hits(wolves, player_x, player_y, [&](Wolf& wolf) {
        wolf.cleanup();
        play(wolf_crash.get());
        game_duration -= kWolfPenalty;
        if (time_left(now) <= 0) return false;
        speak("You stepped on a wolf. Lost 15 seconds of game time!");
        return true;
    });
    if (!wolves_done) return GameEnd::wolf;
    take_hits(items, player_x, player_y, [&](Item& item) {
        play(item_get_sound.get());
        item.cleanup();
        apply_item(item.type, now);
        return true;
    });
    return std::nullopt;
}

void GameSession::apply_item(const std::string& type, double now) {
    if (type == "speed_up") {
        current_move_interval = base_move_interval / 2;
        speed_effect_end_time = now + constants::ITEM_DURATION;
        speak("You feel energized and ready to run faster because of the item you picked up!");
    } else if (type == "speed_down") {
        current_move_interval = base_move_interval * 2;
        speed_effect_end_time = now + constants::ITEM_DURATION;
        speak("The item you picked up somehow makes you feel tired and less willing to run.");
    } else if (type == "clear_wolves") {
        cleanup_entities(wolves);
        wolves.clear();
        speak("Mysteriously, all wolves vanish from the map.");
    } else if (type == "add_time") {
        game_duration += kTimeItemSeconds;
        speak("You just gained an extra 30 seconds of game time!");
    } else if (type == "remove_time") {
        game_duration -= kTimeItemSeconds;
        speak("For some reason, you lose 30 seconds of game time.");
    }
}

void GameSession::update_camel_beep() {
    if (!camel_ahead_sound) return;
    const bool ahead = std::any_of(camels.begin(), camels.end(), [&](const Camel& c) {
        return c.x == player_x && c.y > player_y;
    });
    const bool playing = is_playing(camel_ahead_sound.get());
    if (ahead && !playing) {
        play(camel_ahead_sound.get());
    } else if (!ahead && playing) {
        (void)camel_ahead_sound->source.stop();
    }
}

void GameSession::play_cues() {
    enum class Kind { camel, wolf, item };
    struct Candidate {
        double distance;
        Kind kind;
        std::size_t index;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(camels.size() + wolves.size() + items.size());
    const auto gather = [&](const auto& list, Kind kind) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const double d = list[i].get_distance(player_x, player_y);
            if (d <= kCueRange) candidates.push_back({d, kind, i});
        }
    };
    gather(camels, Kind::camel);
    gather(wolves, Kind::wolf);
    gather(items, Kind::item);
    // Stable: at equal distance camels, then wolves, then items, each in order of appearance.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
    const std::size_t n = std::min(candidates.size(), static_cast<std::size_t>(constants::MAX_SOUNDS));
    for (std::size_t k = 0; k < n; ++k) {
        const Candidate& c = candidates[k];
        switch (c.kind) {
            case Kind::camel: camels[c.index].play_sound(player_x, player_y); break;
            case Kind::wolf: wolves[c.index].play_sound(player_x, player_y); break;
            case Kind::item: items[c.index].play_sound(player_x, player_y); break;
        }
    }
}

void GameSession::wait_frame() {
    // Measured from the end of the previous wait, so frame work eats into it.
    const double rest = kFrameSeconds - (rt_.clock.now() - last_tick_);
    // A sleeper wakes late (timer slack, scheduling), and that lateness would
    // stretch every frame; ask for that much less. The estimate walks toward
    // the median lateness, so one long preemption barely moves it.
    const double ask = rest - wake_lateness_;
    if (ask > 0) {
        const double before = rt_.clock.now();
        rt_.clock.sleep(ask);
        const double late = rt_.clock.now() - before - ask;
        wake_lateness_ = std::clamp(
            wake_lateness_ + (late > wake_lateness_ + kLatenessStep ? kLatenessStep : -kLatenessStep),
            0.0, kMaxLateness);
    }
    last_tick_ = rt_.clock.now();
}

GameOutcome GameSession::finish(GameEnd end, const GameHooks& hooks) {
    const auto cleanup_all_entities = [&] {
        cleanup_entities(items);
        cleanup_entities(camels);
        cleanup_entities(wolves);
    };
    const auto fade_and_release = [&] {
        const auto sounds = end_list();
        fade_out_sounds(rt_.clock, sounds);
        cleanup_game_audio(sounds);
    };
    switch (end) {
        case GameEnd::time_over: {
            if (camel_ahead_sound) (void)camel_ahead_sound->source.stop();
            cleanup_all_entities();
            speak("Time is over! You smashed " + std::to_string(camels_smashed) + " camel asses!");
            rt_.clock.sleep(kEndWait);
            fade_and_release();
            const PromptAnswer answer = ask_to_submit_score(rt_, screen_, camels_smashed);
            if (answer == PromptAnswer::window_closed) {
                (void)audio::shutdown_openal();
                return GameOutcome::end_program;
            }
            if (answer == PromptAnswer::yes && hooks.submit_score) hooks.submit_score(camels_smashed);
            return GameOutcome::returned;
        }
        case GameEnd::wolf:
            speak("Time is over!");
            rt_.clock.sleep(kEndWait);
            cleanup_all_entities();
            fade_and_release();
            return GameOutcome::returned;
        case GameEnd::escape:
            cleanup_all_entities();
            fade_and_release();
            speak("Back to main menu");
            return GameOutcome::returned;
        case GameEnd::window_close:
            cleanup_all_entities();
            fade_and_release();
            (void)audio::shutdown_openal();
            (void)shutdown_window_layer();
            return GameOutcome::end_program;
    }
    return GameOutcome::returned;
}

}  // namespace ds
