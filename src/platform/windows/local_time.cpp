#include "platform/local_time.h"

namespace ds::platform {

std::tm local_time(std::time_t t) {
    std::tm out{};
    localtime_s(&out, &t);  // the C runtime's own order: result first
    return out;
}

}  // namespace ds::platform
