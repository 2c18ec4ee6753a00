#include "menus/submenu.h"

namespace ds {

std::shared_ptr<m_pro> make_submenu(Runtime& rt, Window& window, const std::string& title,
                                    const std::string& title_message) {
    auto made = m_pro::create(rt, title, true, "./sounds/", &window);
    // create() fails only without a screen, and there is one.
    std::shared_ptr<m_pro> sub = std::move(made.value());
    sub->load_sounds(standard_menu_sounds());
    sub->set_title_message(title_message);
    return sub;
}

}  // namespace ds
