#pragma once
// The site over HTTPS: the routes under /dunestomp, the session cookie and
// the update files.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "site/api.h"
#include "site/storage.h"

namespace httplib {
class SSLServer;
}

namespace ds::site {

inline constexpr const char* kPathPrefix = "/dunestomp";
inline constexpr const char* kSessionCookie = "dunestomp_session";

struct ServerOptions {
    std::filesystem::path cert_file;   ///< PEM certificate (chain) of the server
    std::filesystem::path key_file;    ///< PEM private key
    std::filesystem::path update_dir;  ///< where a publisher drops the update files
    std::size_t max_body = 64 * 1024;  ///< larger request bodies are refused
    ApiOptions api;
    /// One line for each request answered (no bodies, no cookies); none when empty.
    std::function<void(std::string_view)> log;
};

class SiteServer {
public:
    SiteServer(Storage& storage, ServerOptions options);
    ~SiteServer();
    SiteServer(const SiteServer&) = delete;
    SiteServer& operator=(const SiteServer&) = delete;

    /// Empty when the certificate and key were loaded; otherwise why not.
    const std::string& error() const { return error_; }

    /// Binds to `host`:`port`; port 0 picks a free one. Gives the port.
    std::optional<int> bind(const std::string& host, int port);
    /// Serves until stop(); false when it could not.
    bool run();
    /// Ends run() from any thread.
    void stop();

private:
    void add_routes();
    struct RunState;

    ServerOptions options_;
    SiteApi api_;
    std::unique_ptr<RunState> run_;
    std::unique_ptr<httplib::SSLServer> http_;
    std::string error_;
};

/// "https://HOST:PORT/dunestomp", with an IPv6 host in brackets.
std::string site_url(const std::string& host, int port);

/// The value of `name` in a Cookie header, if it is there.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);

}  // namespace ds::site
