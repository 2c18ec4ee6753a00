#pragma once
// The audio menu engine: spoken items, click sounds, shared music and the
// two global volume controls.
#include <SDL.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "settings/savedata.h"
#include "shell/runtime.h"
#include "shell/translator.h"
#include "ui/common_keys.h"
#include "ui/music.h"
#include "window/window.h"

namespace ds {

class m_pro;

/// How a menu ended: Escape or an item's "back", the window closed or an
/// item's "exit", another result text an item gave ("yes", "reload", ...),
/// the request to end the program, or a failure that nothing below handled.
class MenuResult {
public:
    enum class Kind { back, exit, text, end_program, failed };

    static MenuResult back() { return MenuResult(Kind::back, "back"); }
    static MenuResult exit() { return MenuResult(Kind::exit, "exit"); }
    static MenuResult end_program() { return MenuResult(Kind::end_program, "end_program"); }
    static MenuResult failed(Error error) {
        MenuResult r(Kind::failed, "");
        r.error_ = std::move(error);
        return r;
    }
    /// "back" and "exit" are the engine's own ends; any other text is an item's.
    static MenuResult from_text(std::string text) {
        if (text == "back") return back();
        if (text == "exit") return exit();
        return MenuResult(Kind::text, std::move(text));
    }

    Kind kind() const { return kind_; }
    /// The result text callers compare; empty for a failure.
    const std::string& text() const { return text_; }
    const Error& error() const { return error_; }

    friend bool operator==(const MenuResult& r, std::string_view text) {
        return r.kind_ != Kind::failed && r.text_ == text;
    }
    friend void PrintTo(const MenuResult& r, std::ostream* os) {
        *os << (r.kind_ == Kind::failed ? "failed: " + r.error_.message : r.text_);
    }

private:
    MenuResult(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    Error error_;
};

/// What an operation gives: a result to leave the menu with, or nothing to
/// stay open on the same item (the operation has done its own speaking).
using MenuStep = std::optional<MenuResult>;

/// null, a result text, or an operation.
using MenuAction = std::variant<std::monostate, std::string, std::function<MenuStep()>>;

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
    /// Fails with "A instancia de 'screen' deve ser fornecida!" without a window.
    static Result<std::unique_ptr<m_pro>> create(Runtime& rt, std::string title = "Menu",
                                                 bool use_sounds = false,
                                                 std::string sound_path = "./sounds/",
                                                 Window* window = nullptr);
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
    /// Runs the menu until it ends.
    MenuResult show(bool is_main_menu = false, bool show_options_only = false);

    /// The return announcement: first item, open sound, title message, first
    /// item's tts; the menu takes the focus (take_focus) first.
    void announce_return();
    /// Says the title message and the item at `selected`, if any.
    void say_title_and_item();
    /// Starts the music's fade-out and waits `fade_duration`, blocking.
    void fade_music_and_wait();
    /// Back in front of the player: the volumes stored now, and this menu's
    /// sounds at the sound volume.
    void take_focus();

    std::string title;
    bool use_sounds = false;
    std::string sound_path;
    Window* window = nullptr;
    std::unique_ptr<Translator> speech;
    std::vector<MenuItem> options;
    int selected = 0;
    double music_volume = 0.7;
    double ambient_volume = 0.6;
    std::string title_message;
    std::string background_music;
    int fade_duration = 2000;
    /// Said on F1; empty: the menu keys (those of a main menu in one).
    std::string key_help;

private:
    m_pro(Runtime& rt, std::string title, bool use_sounds, std::string sound_path, Window* window);
    /// One step up (-1) or down (+1), wrapping; speaks unless `quiet`, clicks.
    void move(int direction, bool quiet);
    /// `selected` plus `step`, wrapped into the items; needs at least one item.
    int wrapped(int step) const;
    /// Handles Enter; the result to leave with, if any.
    MenuStep choose(bool show_options_only);
    /// music_volume and ambient_volume as stored now.
    void reload_volumes();
    enum class Wake { event, due, window_gone };
    /// Blocks until the next frame in which something is due: the one that
    /// begins once an event has arrived (the event in `event`), or `due`,
    /// the frame of the held arrow's next move. With nothing due, a wait
    /// that gives nothing means the window is gone.
    Wake wait_for_frame(double frame_start, std::optional<double> due, SDL_Event& event);
    void sleep_until(double t);

    Runtime& rt_;
    std::unique_ptr<SaveData> savedata_;
    CommonKeys common_keys_;
    // Role to chunk, in load order; an empty chunk when loading failed.
    std::vector<std::pair<std::string, Chunk>> sounds_;
};

}  // namespace ds
