#include "site/server.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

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
        case 413:
            return "The request body is too large.";
        case 414:
            return "The request address is too long.";
        case 500:
            return "Internal error.";
        default:
            return "The request failed.";
    }
}

void send_error(const Request& req, Response& res, int status) {
    send(res, Reply{status, SiteApi::error_body(req.path, status_message(status)), {}});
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

std::string ssl_error() {
    unsigned long e = ERR_get_error();
    char buf[256] = "";
    if (e) ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

}  // namespace

struct SiteServer::RunState {
    std::mutex mutex;
    bool stop_requested = false;
    bool entered = false;
    std::atomic<bool> finished{false};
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
      api_(storage, options_.api),
      run_(std::make_unique<RunState>()) {
    std::string cert = options_.cert_file.string();
    std::string key = options_.key_file.string();
    http_ = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) noexcept {
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
        if (SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) != 1) {
            error_ = "cannot load the certificate " + cert + ": " + ssl_error();
            return false;
        }
        if (SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(&ctx) != 1) {
            error_ = "cannot load the key " + key + " for the certificate: " + ssl_error();
            return false;
        }
        return true;
    });
    if (error_.empty() && !http_->is_valid()) error_ = "cannot set up TLS: " + ssl_error();
    if (error_.empty()) add_routes();
}

SiteServer::~SiteServer() = default;

void SiteServer::add_routes() {
    auto& http = *http_;
    http.set_payload_max_length(options_.max_body);
    http.set_read_timeout(10);

    // No exception leaves a handler: what escapes one becomes a 500 answer.
    auto guarded = [this](auto body) {
        return [this, body](const Request& req, Response& res) noexcept {
            try {
                body(req, res);
                return;
            } catch (const std::exception& e) {
                if (options_.log) options_.log(std::string("error: ") + req.path + ": " + e.what());
            } catch (...) {
                if (options_.log) options_.log(std::string("error: ") + req.path);
            }
            try {
                send_error(req, res, 500);
            } catch (...) {
                res.status = 500;
            }
        };
    };

    http.Get(route("/api/leaderboard.php"),
             guarded([this](const Request&, Response& res) { send(res, api_.leaderboard()); }));
    http.Post(route("/api/leaderboard.php"), guarded([this](const Request& req, Response& res) {
                  send(res, api_.submit_score(req.body));
              }));
    http.Post(route("/api/ticket.php"), guarded([this](const Request& req, Response& res) {
                  send(res, api_.submit_ticket(req.body));
              }));
    http.Post(route("/auth/api_login.php"), guarded([this](const Request& req, Response& res) {
                  send(res, api_.login(req.body), options_.api.session_seconds);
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
                options_.log(req.remote_addr + " " + req.method + " " + req.path + " " +
                             std::to_string(res.status));
            } catch (...) {
            }
        });
    }
}

std::optional<int> SiteServer::bind(const std::string& host, int port) {
    if (!error_.empty()) return std::nullopt;
    if (port == 0) {
        int got = http_->bind_to_any_port(host);
        if (got <= 0) return std::nullopt;
        return got;
    }
    if (!http_->bind_to_port(host, port)) return std::nullopt;
    return port;
}

bool SiteServer::run() {
    {
        std::lock_guard lock(run_->mutex);
        if (run_->stop_requested) return true;
        run_->entered = true;
    }
    bool ok = http_->listen_after_bind();
    run_->finished = true;
    return ok;
}

void SiteServer::stop() {
    {
        std::lock_guard lock(run_->mutex);
        run_->stop_requested = true;
        if (!run_->entered) return;
    }
    // run() is on its way into the library's loop, whose stop only works
    // once the loop has started.
    while (!http_->is_running() && !run_->finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    http_->stop();
}

}  // namespace ds::site
