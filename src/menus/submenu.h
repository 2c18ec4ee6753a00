#pragma once
// A submenu as the main menu's screens build them: sounds on, the standard
// menu sound set, its own title message, no music of its own.
#include <memory>
#include <string>

#include "ui/m_pro.h"

namespace ds {

std::shared_ptr<m_pro> make_submenu(Runtime& rt, Window& window, const std::string& title,
                                    const std::string& title_message);

}  // namespace ds
