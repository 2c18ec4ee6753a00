#include "platform/browser.h"

#include <iostream>

#include "platform/child_process.h"

namespace ds::platform {

void open_in_browser(const std::string& url) {
    if (Status st = start_detached({"xdg-open", url}); !st)
        std::cout << "Cannot open " << url << " in the browser: " << st.error().message
                  << std::endl;
}

}  // namespace ds::platform
