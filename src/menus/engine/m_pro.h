#pragma once
// The audio menu engine: spoken items, click sounds, shared music and the
// two global volume controls.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <SDL.h>

#include "menus/engine/music.h"
#include "core/result.h"
#include "shell/runtime.h"
#include "shell/savedata.h"
#include "shell/translator.h"
#include "window/window.h"

namespace ds {

class m_pro;

/// null, a result text, or an operation returning a result ("" stays open).
using MenuAction = std::variant<std::monostate, std::string, std::function<std::string()>>;

struct MenuItem {
    std::string text;
    std::string tts;
    MenuAction action;
    std::shared_ptr<m_pro> submenu;
};

/// The standard menu sound set, in its order.
std::vector<std::pair<std::string, std::string>> standard_menu_sounds();

class m_pro {
public:
    /// Fails with "A instancia de 'screen' deve ser fornecida!" without a screen.
    static Result<std::unique_ptr<m_pro>> create(Runtime& rt, std::string title = "Menu",
                                                 bool use_sounds = false,
                                                 std::string sound_path = "./sounds/",
                                                 Screen* screen = nullptr);
    ~m_pro();

    void load_sounds(const std::vector<std::pair<std::string, std::string>>& roles_to_files);
    void set_background_music(const std::string& file_name);
    void stop_background_music();
    void set_title_message(std::string text);
    void add_item(std::string text, std::string tts = {}, MenuAction action = {},
                  std::shared_ptr<m_pro> submenu = nullptr);
    void play_sound(const std::string& role);
    void adjust_music_volume(double step);
    void adjust_ambient_volume(double step);
    /// Runs the menu until it returns a result text.
    std::string show(bool is_main_menu = false, bool show_options_only = false);

    /// The return announcement: first item, open sound, title message, first item's tts.
    void announce_return();
    /// Says the title message and the item at `selected`, if any.
    void say_title_and_item();
    /// Starts the music's fade-out and waits `fade_duration`, blocking.
    void fade_music_and_wait();

    std::string title;
    bool use_sounds = false;
    std::string sound_path;
    Screen* screen = nullptr;
    std::unique_ptr<Translator> speech;
    std::vector<MenuItem> options;
    int selected = 0;
    double music_volume = 0.7;
    double ambient_volume = 0.6;
    std::string title_message;
    std::string background_music;
    int fade_duration = 2000;

private:
    m_pro(Runtime& rt, std::string title, bool use_sounds, std::string sound_path, Screen* screen);
    /// One step up (-1) or down (+1), wrapping; speaks unless `quiet`, clicks.
    void move(int direction, bool quiet);
    /// `selected` plus `step`, wrapped into the items; needs at least one item.
    int wrapped(int step) const;
    /// Handles Enter; returns a result text to leave with, or nothing.
    std::optional<std::string> choose(bool show_options_only);
    static double read_volume(const Json& stored, double engine_default);
    /// Blocks until the next frame in which something is due: the one that
    /// begins once an event has arrived (true, the event in `event`), or
    /// `due`, the frame of the held arrow's next move (false).
    bool wait_for_frame(double frame_start, std::optional<double> due, SDL_Event& event);
    void sleep_until(double t);

    Runtime& rt_;
    std::unique_ptr<SaveData> savedata_;
    // Role to chunk, in load order; an empty chunk when loading failed.
    std::vector<std::pair<std::string, Chunk>> sounds_;
};

}  // namespace ds
