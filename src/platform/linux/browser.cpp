#include "platform/browser.h"

#include "platform/child_process.h"

namespace ds::platform {

Status open_in_browser(const std::string& url) { return start_detached({"xdg-open", url}); }

}  // namespace ds::platform
