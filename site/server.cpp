#include "site/server.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "site/request_log.h"

namespace ds::site {
namespace {

using httplib::Request;
using httplib::Response;

// JSON is UTF-8 by definition; the bare type is also what the library compresses.
constexpr const char* kJson = "application/json";

// Route patterns are regular expressions: every dot is literal here.
std::string route(std::string_view path) {
    std::string out = kPathPrefix;
    for (char c : path) {
        if (c == '.') out += '\\';
        out += c;
    }
    return out;
}

void send(Response& res, const Reply& reply, std::int64_t session_seconds = 0) {
    res.status = reply.status;
    res.set_header("Cache-Control", "no-store");
    if (reply.retry_after) res.set_header("Retry-After", std::to_string(*reply.retry_after));
    if (reply.new_session) {
        res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + *reply.new_session +
                                         "; Path=" + kPathPrefix +
                                         "; Max-Age=" + std::to_string(session_seconds) +
                                         "; Secure; HttpOnly; SameSite=Strict");
    }
    res.set_content(reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    kJson);
}

const char* status_message(int status) {
    switch (status) {
        case 400:
            return "Bad request.";
        case 404:
            return "Not found.";
        case 405:
            return "Method not allowed.";
        case 408:
            return "The request did not come in time.";
        case 413:
            return "The request body is too large.";
        case 414:
            return "The request address is too long.";
        case 415:
            return "Compressed request bodies are not accepted.";
        case 416:
            return "At most one range can be asked for.";
        case 431:
            return "The request headers are too large.";
        case 503:
            return "The site is busy.";
        case 500:
            return "Internal error.";
        default:
            return "The request failed.";
    }
}

void send_error(const Request& req, Response& res, int status) {
    send(res, Reply{status, SiteApi::error_body(req.path, status_message(status)), {}, {}});
}

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

const char* update_content_type(const std::string& name) {
    if (name == "version.txt") return "text/plain; charset=utf-8";
    if (name == "update_package.zip") return "application/zip";
    return "application/octet-stream";
}

// Read at request time, so a file the publisher drops in is served at once.
// The open descriptor keeps the file a request started with, even when the
// publisher renames a new one over it meanwhile.
void send_update_file(const std::filesystem::path& dir, const std::string& name, const Request& req,
                      Response& res) {
    auto file = std::make_shared<Fd>(::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (file->fd < 0 || ::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        send_error(req, res, 404);
        return;
    }
    res.set_header("Cache-Control", "no-cache");
    auto size = static_cast<std::size_t>(st.st_size);
    if (size == 0) {
        res.set_content("", update_content_type(name));
        return;
    }
    res.set_content_provider(
        size, update_content_type(name),
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char buf[64 * 1024];
            ssize_t n;
            do {
                n = ::pread(file->fd, buf, std::min(length, sizeof buf),
                            static_cast<off_t>(offset));
            } while (n < 0 && errno == EINTR);
            return n > 0 && sink.write(buf, static_cast<std::size_t>(n));
        });
}

}  // namespace

// The library's request handling, fed by our own connections.
class SiteServer::Http final : public httplib::Server {
public:
    using Server::process_request;
    // The library ends a streamed answer early when it has no listening
    // socket of its own; ours stands in for it (the library never listens
    // or closes it here).
    void serving_on(int fd) { svr_sock_ = fd; }
};

std::string site_url(const std::string& host, int port) {
    bool v6 = host.find(':') != std::string::npos;
    return "https://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + kPathPrefix;
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        auto end = header.find(';');
        std::string_view pair = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        auto first = pair.find_first_not_of(' ');
        if (first == std::string_view::npos) continue;
        pair.remove_prefix(first);
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
            pair[name.size()] == '=') {
            std::string_view value = pair.substr(name.size() + 1);
            auto last = value.find_last_not_of(' ');
            return std::string(value.substr(0, last == std::string_view::npos ? 0 : last + 1));
        }
    }
    return std::nullopt;
}

SiteServer::SiteServer(Storage& storage, ServerOptions options)
    : options_(std::move(options)),
      storage_(storage),
      api_(storage, options_.api),
      http_(std::make_unique<Http>()) {
    TlsContext tls = make_tls_context(options_.cert_file, options_.key_file, error_);
    if (!error_.empty()) return;
    add_routes();
    options_.limits.max_body = options_.max_body;
    options_.limits.uncapped.insert(options_.trusted_proxies.begin(),
                                    options_.trusted_proxies.end());
    connections_ = std::make_unique<Connections>(
        options_.limits, std::move(tls),
        [this](httplib::Stream& stream, bool close_after) {
            bool closed = false;
            bool answered =
                http_->process_request(stream, close_after, closed, [](httplib::Request&) {});
            return answered && !closed;
        },
        [](int status, const RequestHead& head) {
            return SiteApi::error_body(head.path, status_message(status))
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        },
        options_.log);
}

SiteServer::~SiteServer() = default;

std::string SiteServer::reload_tls() {
    std::string why;
    TlsContext tls = make_tls_context(options_.cert_file, options_.key_file, why);
    if (tls && connections_) connections_->replace_tls(std::move(tls));
    return why;
}

std::string SiteServer::client_address(const std::string& peer,
                                       const std::string& forwarded) const {
    if (forwarded.empty() || !options_.trusted_proxies.count(peer)) return peer;
    // The proxy appends the peer it saw; what comes before is the client's say.
    auto comma = forwarded.rfind(',');
    std::string last = forwarded.substr(comma == std::string::npos ? 0 : comma + 1);
    auto first = last.find_first_not_of(' ');
    auto end = last.find_last_not_of(' ');
    if (first == std::string::npos) return peer;
    return last.substr(first, end - first + 1);
}

void SiteServer::add_routes() {
    auto& http = *http_;
    http.set_payload_max_length(options_.max_body);

    // No exception leaves a handler: what escapes one becomes a 500 answer.
    auto guarded = [this](auto body) {
        return [this, body](const Request& req, Response& res) noexcept {
            try {
                body(req, res);
                return;
            } catch (const std::exception& e) {
                if (options_.log)
                    options_.log("error: " + escape_for_log(req.path) + ": " + e.what());
            } catch (...) {
                if (options_.log) options_.log("error: " + escape_for_log(req.path));
            }
            try {
                send_error(req, res, 500);
            } catch (...) {
                res.status = 500;
            }
        };
    };

    // A chunked body is counted as sent on the wire; its content is held to
    // the same limit as any other.
    auto posted = [this, guarded](auto body) {
        return guarded([this, body](const Request& req, Response& res) {
            if (req.body.size() > options_.max_body) return send_error(req, res, 413);
            body(req, res,
                 client_address(req.remote_addr, req.get_header_value("X-Forwarded-For")));
        });
    };

    http.Get(route("/api/leaderboard.php"),
             guarded([this](const Request&, Response& res) { send(res, api_.leaderboard()); }));
    http.Post(route("/api/leaderboard.php"),
              posted([this](const Request& req, Response& res, const std::string& client) {
                  send(res, api_.submit_score(req.body, client));
              }));
    http.Post(route("/api/ticket.php"),
              posted([this](const Request& req, Response& res, const std::string&) {
                  send(res, api_.submit_ticket(req.body));
              }));
    http.Post(route("/auth/api_login.php"),
              posted([this](const Request& req, Response& res, const std::string& client) {
                  send(res, api_.login(req.body, client), options_.api.session_seconds);
              }));
    // For a load balancer: 200 while the store answers.
    http.Get(
        route("/health"), guarded([this](const Request&, Response& res) {
            Reply r{200, {{"success", true}, {"status", "ok"}}, {}, {}};
            try {
                storage_.ping();
            } catch (const StorageError& e) {
                if (options_.log) options_.log(std::string("health: ") + e.what());
                r = {503, {{"success", false}, {"error", "The store does not answer."}}, {}, {}};
            }
            send(res, r);
        }));
    http.Get(route("/auth/session.php"), guarded([this](const Request& req, Response& res) {
                 std::optional<std::string> id;
                 for (std::size_t i = 0; !id && i < req.get_header_value_count("Cookie"); ++i)
                     id = cookie_value(req.get_header_value("Cookie", i), kSessionCookie);
                 send(res, api_.session(id));
             }));
    http.Get(
        route("/update/") + "(version\\.txt|update_package\\.zip|update_package\\.zip\\.minisig)",
        guarded([this](const Request& req, Response& res) {
            send_update_file(options_.update_dir, req.matches[1].str(), req, res);
        }));

    // Statuses the library answers by itself (no route, a body too large)
    // get a JSON body as well.
    http.set_error_handler([](const Request& req, Response& res) noexcept {
        if (Connections::body_over_limit()) {
            res.status = 413;
            res.body.clear();
        }
        if (!res.body.empty()) return;
        try {
            send_error(req, res, res.status);
        } catch (...) {
        }
    });
    http.set_exception_handler([](const Request& req, Response& res, std::exception_ptr) noexcept {
        try {
            send_error(req, res, 500);
        } catch (...) {
            res.status = 500;
        }
    });
    if (options_.log) {
        http.set_logger([this](const Request& req, const Response& res) noexcept {
            try {
                std::string client =
                    req.remote_addr.empty()
                        ? Connections::current_peer()
                        : client_address(req.remote_addr, req.get_header_value("X-Forwarded-For"));
                options_.log(request_log_line(client, req.method.empty() ? "-" : req.method,
                                              req.path.empty() ? "-" : req.path, res.status));
            } catch (...) {
            }
        });
    }
}

std::optional<int> SiteServer::bind(const std::string& host, int port) {
    if (!error_.empty()) return std::nullopt;
    std::string why;
    auto got = connections_->bind(host, port, why);
    if (got) http_->serving_on(connections_->listen_fd());
    if (!got && options_.log) options_.log("cannot listen on " + host + ": " + why);
    return got;
}

bool SiteServer::run() { return error_.empty() && connections_->run(); }

void SiteServer::stop() {
    if (connections_) connections_->stop();
}

}  // namespace ds::site
