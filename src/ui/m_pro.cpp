#include "ui/m_pro.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "settings/stored_value.h"
#include "window/input.h"

namespace ds {

namespace {

constexpr double kFrameSeconds = 1.0 / 30.0;
constexpr std::uint32_t kRepeatDelayMs = 500;
constexpr std::uint32_t kRepeatIntervalMs = 50;
// A wait that ends this much before its deadline was cut short, not timed out.
constexpr double kEarlyWake = 0.002;
// An event stamped within this of a frame's start arrived at that instant.
constexpr double kSameInstant = 1e-9;
constexpr double kDefaultMusicVolume = 0.7;
constexpr double kDefaultAmbientVolume = 0.6;

double round2(double v) { return std::round(v * 100.0) / 100.0; }

// The value is already rounded to two decimals, so round before truncating:
// 0.55 * 100 is 55.000000000000007 but 0.29 * 100 is 28.999999999999996.
int percent_of(double v) { return static_cast<int>(std::floor(v * 100.0 + 1e-6)); }

bool is_key_release(const SDL_Event& e, SDL_Keycode key) {
    return e.type == SDL_KEYUP && e.key.keysym.sym == key;
}

// Whether a menu may act on the event: the window system's own key repeats,
// text and pointer input change nothing, so they need no frame of their own.
bool may_matter(const SDL_Event& e) {
    switch (e.type) {
        case SDL_KEYDOWN:
            return e.key.repeat == 0;
        case SDL_KEYUP:
        case SDL_WINDOWEVENT:
        case SDL_QUIT:
            return true;
        default:
            return false;
    }
}

// The frame after the one that began at `t`, computed as sleeping out the
// rest of that frame on the clock computes it: the frames the loop skips
// while it blocks keep the times a loop waking 30 times a second would have.
double next_frame(double t) { return t + ((t + kFrameSeconds) - t); }

// The held arrow: its direction, when it went down and when it last moved.
struct Repeat {
    int held = 0;  // -1 up, +1 down, 0 none
    std::uint32_t key_down_ms = 0;
    std::uint32_t last_move_ms = 0;

    bool due(std::uint32_t now_ms) const {
        return held != 0 && now_ms - key_down_ms > kRepeatDelayMs &&
               now_ms - last_move_ms > kRepeatIntervalMs;
    }
    // The first frame after `frame_start` in which the held arrow moves again.
    std::optional<double> next(double frame_start) const {
        if (held == 0) return std::nullopt;
        double t = next_frame(frame_start);
        while (!due(Clock::ms_at(t))) t = next_frame(t);
        return t;
    }
};

}  // namespace

std::vector<std::pair<std::string, std::string>> standard_menu_sounds() {
    return {{"click", "menuclick.ogg"},
            {"enter", "menuenter.ogg"},
            {"close", "menuenter.ogg"},
            {"open", "menuopen.ogg"}};
}

Result<std::unique_ptr<m_pro>> m_pro::create(Runtime& rt, std::string title, bool use_sounds,
                                             std::string sound_path, Window* window) {
    if (window == nullptr) return fail("A instancia de 'screen' deve ser fornecida!");
    return std::unique_ptr<m_pro>(
        new m_pro(rt, std::move(title), use_sounds, std::move(sound_path), window));
}

m_pro::m_pro(Runtime& rt, std::string title_, bool use_sounds_, std::string sound_path_,
             Window* window_)
    : title(std::move(title_)),
      use_sounds(use_sounds_),
      sound_path(std::move(sound_path_)),
      window(window_),
      speech(std::make_unique<Translator>(rt)),
      title_message("Selecione uma opcao com as setas e pressione Enter para selecionar."),
      rt_(rt),
      common_keys_(sound_path) {
    reload_volumes();
}

void m_pro::reload_volumes() {
    // Another screen or program may have stepped a volume since this store
    // last looked: it reads the file again only when the file changed.
    if (savedata_)
        savedata_->refresh();
    else
        savedata_ = std::make_unique<SaveData>(rt_.deployment.settings_key);
    music_volume = savedata_->volume("music_volume", kDefaultMusicVolume);
    ambient_volume = savedata_->volume("ambient_volume", kDefaultAmbientVolume);
}

void m_pro::take_focus() {
    reload_volumes();
    for (const auto& entry : sounds_) entry.second.set_volume(ambient_volume);
}

m_pro::~m_pro() = default;

void m_pro::load_sounds(const std::vector<std::pair<std::string, std::string>>& roles_to_files) {
    for (const auto& [role, file] : roles_to_files) {
        Chunk chunk;
        auto loaded = Chunk::load(sound_path + file);
        if (loaded) {
            chunk = std::move(loaded.value());
            chunk.set_volume(ambient_volume);
        } else {
            std::cout << "Erro ao carregar som " << file << ": " << loaded.error().message
                      << std::endl;
        }
        auto it = std::find_if(sounds_.begin(), sounds_.end(),
                               [&](const auto& entry) { return entry.first == role; });
        if (it != sounds_.end()) {
            it->second = std::move(chunk);
        } else {
            sounds_.emplace_back(role, std::move(chunk));
        }
    }
}

void m_pro::set_background_music(const std::string& file_name) {
    background_music = file_name;
    if (file_name.empty()) return;
    reload_volumes();  // a game or another menu may have changed it meanwhile
    window->music().set_volume(music_volume);
    if (auto st = window->music().play(sound_path + file_name, -1); !st) {
        std::cout << "Erro ao tocar musica de fundo " << file_name << ": " << st.error().message
                  << std::endl;
    }
}

void m_pro::stop_background_music() { window->music().fade_out(fade_duration); }

void m_pro::set_title_message(std::string text) { title_message = std::move(text); }

void m_pro::add_item(std::string text, std::string tts, MenuAction action,
                     std::shared_ptr<m_pro> submenu) {
    if (tts.empty()) tts = text;
    options.push_back({std::move(text), std::move(tts), std::move(action), std::move(submenu)});
}

void m_pro::play_sound(const std::string& role) {
    if (!use_sounds) return;
    for (const auto& [r, chunk] : sounds_) {
        if (r == role) {
            chunk.play(0, role);
            return;
        }
    }
}

// Each step starts from the volume stored now, which another screen may have
// changed since this menu read it.
void m_pro::adjust_music_volume(double step) {
    savedata_->update("music_volume", [&](const SaveData& now) {
        music_volume =
            std::clamp(round2(now.volume("music_volume", kDefaultMusicVolume) + step), 0.0, 1.0);
        return Json(music_volume);
    });
    ambient_volume = savedata_->volume("ambient_volume", kDefaultAmbientVolume);
    window->music().set_volume(music_volume);
    speech->speak("Musica " + std::to_string(percent_of(music_volume)) + " por cento");
}

void m_pro::adjust_ambient_volume(double step) {
    savedata_->update("ambient_volume", [&](const SaveData& now) {
        ambient_volume = std::clamp(
            round2(now.volume("ambient_volume", kDefaultAmbientVolume) + step), 0.0, 1.0);
        return Json(ambient_volume);
    });
    music_volume = savedata_->volume("music_volume", kDefaultMusicVolume);
    for (const auto& entry : sounds_) entry.second.set_volume(ambient_volume);
    speech->speak("Ambiente " + std::to_string(percent_of(ambient_volume)) + " por cento");
}

void m_pro::announce_return() {
    take_focus();
    selected = 0;
    play_sound("open");
    say_title_and_item();
}

void m_pro::say_title_and_item() {
    speech->speak(title_message);
    if (options.empty()) return;
    selected = wrapped(0);
    speech->speak(options[static_cast<std::size_t>(selected)].tts);
}

void m_pro::fade_music_and_wait() {
    stop_background_music();
    rt_.clock.sleep(fade_duration / 1000.0);
}

int m_pro::wrapped(int step) const {
    const int n = static_cast<int>(options.size());
    return (((selected + step) % n) + n) % n;
}

void m_pro::move(int direction, bool quiet) {
    if (options.empty()) return;
    selected = wrapped(direction);
    if (!quiet) speech->speak(options[static_cast<std::size_t>(selected)].tts);
    play_sound("click");
}

MenuStep m_pro::choose(bool show_options_only) {
    play_sound("enter");
    if (options.empty()) return std::nullopt;
    selected = wrapped(0);
    // A copy: an operation may add items to this very menu.
    const MenuItem item = options[static_cast<std::size_t>(selected)];
    if (item.submenu) {
        MenuResult result = item.submenu->show(false, false);
        if (result.kind() != MenuResult::Kind::back) return result;
        take_focus();
        selected = 0;
        play_sound("open");
        if (!show_options_only) say_title_and_item();
        return std::nullopt;
    }
    if (const auto* text = std::get_if<std::string>(&item.action)) {
        if (*text == "exit") fade_music_and_wait();
        return MenuResult::from_text(*text);
    }
    if (const auto* op = std::get_if<std::function<MenuStep()>>(&item.action)) {
        if (!*op) return std::nullopt;
        MenuStep result = (*op)();
        // It may have run another screen (a submenu, a game) that changed a volume.
        if (!result) take_focus();
        return result;
    }
    return std::nullopt;
}

void m_pro::sleep_until(double t) {
    const double rest = t - rt_.clock.now();
    if (rest > 0) rt_.clock.sleep(rest);
}

m_pro::Wake m_pro::wait_for_frame(double frame_start, std::optional<double> due, SDL_Event& event) {
    for (;;) {
        // Whole milliseconds rounded down; the rest is slept below, so the
        // frame begins at its time and not up to a millisecond after it.
        const int timeout =
            due ? std::max(0, static_cast<int>((*due - rt_.clock.now()) * 1000.0)) : -1;
        if (rt_.input.wait(event, timeout)) {
            if (!may_matter(event)) continue;
            // Handled at the first frame that begins once it is there, as a
            // loop that looked at the queue every frame would have.
            const double arrived = rt_.clock.now();
            double t = next_frame(frame_start);
            while (t + kSameInstant < arrived) t = next_frame(t);
            sleep_until(t);
            return Wake::event;
        }
        // A wait without a limit ends with nothing only once the window is gone.
        if (!due) return Wake::window_gone;
        if (*due - rt_.clock.now() > kEarlyWake) continue;  // woken with nothing
        sleep_until(*due);
        return Wake::due;
    }
}

MenuResult m_pro::show(bool is_main_menu, bool show_options_only) {
    take_focus();
    if (!show_options_only) {
        play_sound("open");
        say_title_and_item();
    }

    Repeat repeat;
    SDL_Event e;
    bool woken = false;  // `e` holds the event that ended the last wait

    for (;;) {
        double frame_start = rt_.clock.now();
        std::uint32_t now_ms = rt_.clock.ticks_ms();

        for (; woken || rt_.input.poll(e); woken = false) {
            if (is_close_request(e)) {
                stop_background_music();
                window->close();
                return MenuResult::exit();
            }
            if (is_key_press(e, SDLK_UP) || is_key_press(e, SDLK_LEFT) ||
                is_key_press(e, SDLK_DOWN) || is_key_press(e, SDLK_RIGHT)) {
                const SDL_Keycode k = e.key.keysym.sym;
                repeat.held = (k == SDLK_UP || k == SDLK_LEFT) ? -1 : 1;
                repeat.key_down_ms = now_ms;
                repeat.last_move_ms = now_ms;
                move(repeat.held, show_options_only);
            } else if (is_key_press(e, SDLK_HOME)) {
                adjust_music_volume(0.05);
            } else if (is_key_press(e, SDLK_END)) {
                adjust_music_volume(-0.05);
            } else if (is_key_press(e, SDLK_PAGEUP)) {
                adjust_ambient_volume(0.05);
            } else if (is_key_press(e, SDLK_PAGEDOWN)) {
                adjust_ambient_volume(-0.05);
            } else if (common_keys_.handle(
                           e, *speech, key_help.empty() ? menu_key_help(is_main_menu) : key_help,
                           use_sounds ? std::optional(ambient_volume) : std::nullopt)) {
                // The history and the key help: no other meaning anywhere.
            } else if (is_key_press(e, SDLK_RETURN)) {
                repeat.held = 0;
                // Whatever below closed the window says so in its result.
                if (auto result = choose(show_options_only)) return *result;
                // A submenu or an operation may have run for a long time: the
                // rest of the batch belongs to a new moment, or a key pressed
                // in it would repeat at once.
                frame_start = rt_.clock.now();
                now_ms = rt_.clock.ticks_ms();
            } else if (is_key_press(e, SDLK_ESCAPE)) {
                repeat.held = 0;
                play_sound("close");
                if (!is_main_menu) return MenuResult::back();
                fade_music_and_wait();
                return MenuResult::exit();
            } else if ((repeat.held < 0 &&
                        (is_key_release(e, SDLK_UP) || is_key_release(e, SDLK_LEFT))) ||
                       (repeat.held > 0 &&
                        (is_key_release(e, SDLK_DOWN) || is_key_release(e, SDLK_RIGHT)))) {
                repeat.held = 0;
            }
        }

        if (repeat.due(now_ms)) {
            move(repeat.held, show_options_only);
            repeat.last_move_ms = now_ms;
        }

        window->present_black();
        // Nothing else happens until a key arrives or the held arrow is due:
        // block until then instead of waking for every frame.
        const Wake wake = wait_for_frame(frame_start, repeat.next(frame_start), e);
        if (wake == Wake::window_gone) return MenuResult::exit();
        woken = wake == Wake::event;
    }
}

}  // namespace ds
