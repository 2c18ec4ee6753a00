#pragma once
// The site's connections: TLS, keep-alive and the limits on what a client
// may send and how slowly, in front of the HTTP library's request handling.
// One thread per open connection, with caps on connections in all and per
// client address, so idle or trickling clients hold only their own thread.
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace httplib {
class Stream;
}

namespace ds::site {

struct ConnectionLimits {
    std::size_t max_connections = 512;
    std::size_t max_per_address = 64;
    /// Peers held only to max_connections: a proxy in front speaks for many clients.
    std::set<std::string> uncapped;
    std::chrono::milliseconds header_time{5000};  ///< TLS handshake and a request's headers
    std::chrono::milliseconds idle_time{15000};   ///< between requests on one connection
    std::chrono::milliseconds body_time{10000};   ///< a request's body, once its headers came
    std::chrono::milliseconds write_time{10000};  ///< each piece of an answer
    std::size_t max_requests = 1000;              ///< on one connection
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_headers = 100;
    std::size_t max_body = 64 * 1024;
};

/// What the front door knows of a request it answers itself.
struct RequestHead {
    std::string method;
    std::string path;  ///< as sent, without the query
};

struct TlsContextFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using TlsContext = std::unique_ptr<SSL_CTX, TlsContextFree>;

/// A server context for TLS 1.2 and 1.3 with the certificate chain and key;
/// nothing and `error` set when they do not load or match.
TlsContext make_tls_context(const std::filesystem::path& cert, const std::filesystem::path& key,
                            std::string& error);

class Connections {
public:
    /// Handles one request whose headers are in the stream; `close_after`
    /// asks it to end the connection with its answer. Gives false when the
    /// connection must end.
    using Serve = std::function<bool(httplib::Stream& stream, bool close_after)>;
    /// The JSON body of an answer the front door gives itself.
    using ErrorBody = std::function<std::string(int status, const RequestHead& head)>;
    using Log = std::function<void(std::string_view line)>;

    Connections(ConnectionLimits limits, TlsContext tls, Serve serve, ErrorBody error_body,
                Log log);
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    /// Gives the port, or nothing with `error` set.
    std::optional<int> bind(const std::string& host, int port, std::string& error);
    int listen_fd() const { return listen_fd_; }
    /// Accepts until stop(), then ends every connection and waits for them.
    bool run();
    void stop();
    /// New connections use `tls`; open ones keep theirs.
    void replace_tls(TlsContext tls);

    /// Whether the request being served on this thread sent more body than
    /// the limit allows.
    static bool body_over_limit();
    /// The client address of the connection served on this thread (the
    /// library leaves it out of a request it could not parse).
    static std::string current_peer();

private:
    struct Open;
    void handle(int fd, std::string address, int port) noexcept;
    void answer_refusal(httplib::Stream& stream, int status, const RequestHead& head,
                        const std::string& address);
    bool admit(int fd, const std::string& address);
    void release(int fd, const std::string& address);

    ConnectionLimits limits_;
    Serve serve_;
    ErrorBody error_body_;
    Log log_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    std::atomic<bool> stopping_{false};

    std::mutex tls_mutex_;
    std::shared_ptr<SSL_CTX> tls_;

    std::mutex mutex_;
    std::condition_variable all_closed_;
    std::set<int> open_;
    std::map<std::string, std::size_t> per_address_;
    std::chrono::steady_clock::time_point last_refusal_log_{};
    std::size_t refused_since_log_ = 0;
};

}  // namespace ds::site
