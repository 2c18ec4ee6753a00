#pragma once
// The settings menu behind the main menu's "Settings" item.
#include <string>

#include "game/game.h"
#include "ui/m_pro.h"

namespace ds {

/// One visit: the menu is built from the settings and built again after
/// every change. Ends with "reload" (the language or the club link changed:
/// the main menu is to be built anew), "exit" (the window was closed), or
/// nothing (the player went back; the main menu has been announced again).
/// `audio` is the game's device, which the headphones switch resets in place.
MenuStep settings_submenu(Runtime& rt, Window& window, m_pro& main_menu, GameAudio& audio);

/// Words of ASCII letters and digits, one space between each.
bool is_valid_player_name(const std::string& name);

}  // namespace ds
