#include "site/request_log.h"

#include <chrono>
#include <ctime>

namespace ds::site {

std::string escape_for_log(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // '%' too, so that an escape in the log always means a byte that was sent.
        if (c <= 0x20 || c >= 0x7f || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string request_log_line(std::string_view address, std::string_view method,
                             std::string_view path, int status) {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[40];
    std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(stamp + n, sizeof stamp - n, ".%03dZ", static_cast<int>(ms));
    return std::string(stamp) + " " + escape_for_log(address) + " " + escape_for_log(method) + " " +
           escape_for_log(path) + " " + std::to_string(status);
}

}  // namespace ds::site
