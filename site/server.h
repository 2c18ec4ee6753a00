#pragma once
// The site over HTTPS: the routes under /dunestomp, the session cookie and
// the update files.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "site/api.h"
#include "site/connections.h"
#include "site/storage.h"

namespace ds::site {

inline constexpr const char* kPathPrefix = "/dunestomp";
inline constexpr const char* kSessionCookie = "dunestomp_session";

struct ServerOptions {
    std::filesystem::path cert_file;   ///< PEM certificate (chain) of the server
    std::filesystem::path key_file;    ///< PEM private key
    std::filesystem::path update_dir;  ///< where a publisher drops the update files
    std::size_t max_body = 64 * 1024;  ///< larger request bodies are refused
    ConnectionLimits limits;           ///< its max_body is set from the one above
    /// Peers (a proxy in front, such as nginx) whose X-Forwarded-For names
    /// the client; every other peer is the client itself.
    std::set<std::string> trusted_proxies;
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
    /// Ends run() from any thread, once the requests being answered are.
    void stop();
    /// Loads the certificate and key again for new connections; empty when
    /// they loaded, otherwise why not (the old ones stay).
    std::string reload_tls();

private:
    class Http;
    void add_routes();
    std::string client_address(const std::string& peer, const std::string& forwarded) const;

    ServerOptions options_;
    Storage& storage_;
    SiteApi api_;
    std::unique_ptr<Http> http_;
    std::unique_ptr<Connections> connections_;
    std::string error_;
};

/// "https://HOST:PORT/dunestomp", with an IPv6 host in brackets.
std::string site_url(const std::string& host, int port);

/// The value of `name` in a Cookie header, if it is there.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);

}  // namespace ds::site
