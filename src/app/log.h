#pragma once
// The program's log: written only by the entry point, on standard error.
// "2026-12-24 10:15:02,123 [INFO] Starting Dunestomp v1.1.2"
#include <ostream>
#include <string>

namespace ds {

class Log {
public:
    explicit Log(std::ostream& out) : out_(out) {}
    void info(const std::string& message);
    /// An error line, followed by the details of the error that caused it.
    void error(const std::string& message, const std::string& details);

private:
    void line(const char* level, const std::string& message);
    std::ostream& out_;
};

/// Local time as "YYYY-MM-DD HH:MM:SS,mmm".
std::string log_timestamp();

}  // namespace ds
