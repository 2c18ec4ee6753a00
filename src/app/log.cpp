#include "app/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace ds {

std::string log_timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&secs, &local);
    char buf[40];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(buf + n, sizeof buf - n, ",%03d", static_cast<int>(ms));
    return buf;
}

void Log::line(const char* level, const std::string& message) {
    out_ << log_timestamp() << " [" << level << "] " << message << '\n';
    out_.flush();
}

void Log::info(const std::string& message) { line("INFO", message); }

void Log::error(const std::string& message, const std::string& details) {
    line("ERROR", message);
    out_ << details << '\n';
    out_.flush();
}

}  // namespace ds
