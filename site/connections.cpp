#include "site/connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "site/request_log.h"

namespace ds::site {
namespace {

using Clock = std::chrono::steady_clock;

std::string ssl_error() {
    unsigned long e = ERR_get_error();
    char buf[256] = "";
    if (e) ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view s) {
    auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

const char* reason(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 431:
            return "Request Header Fields Too Large";
        default:
            return "Error";
    }
}

// The TLS connection as the HTTP library's stream: reads come from a buffer
// so that the headers can be checked before the library sees them, writes
// are gathered into one record per answer piece, and every wait has a
// deadline.
class TlsStream final : public httplib::Stream {
public:
    TlsStream(int fd, SSL* ssl, int wake_fd, std::string address, int port,
              const ConnectionLimits& limits)
        : fd_(fd),
          ssl_(ssl),
          wake_fd_(wake_fd),
          address_(std::move(address)),
          port_(port),
          limits_(limits) {}

    enum class Head { ok, none, timeout, too_large, broken };

    bool handshake(Clock::time_point deadline) {
        for (;;) {
            int rc = SSL_accept(ssl_);
            if (rc == 1) return true;
            if (!wait_for(SSL_get_error(ssl_, rc), deadline, true)) return false;
        }
    }

    /// Waits for a request to begin; false at the deadline, on a stop or
    /// when the client hung up.
    bool wait_request(Clock::time_point deadline) {
        if (buffered() > 0 || SSL_pending(ssl_) > 0) return true;
        return fill(deadline, true) > 0;
    }

    /// Reads until the buffer holds a whole head; gives its length.
    Head read_head(Clock::time_point deadline, std::size_t& head_len) {
        for (;;) {
            std::string_view in(in_.data() + pos_, buffered());
            auto end = in.find("\r\n\r\n");
            if (end != std::string_view::npos && end + 4 <= limits_.max_header_bytes) {
                head_len = end + 4;
                return Head::ok;
            }
            if (in.size() >= limits_.max_header_bytes) return Head::too_large;
            int n = fill(deadline, true);
            if (n > 0) continue;
            if (timed_out_) return in.empty() ? Head::none : Head::timeout;
            return in.empty() ? Head::none : Head::broken;
        }
    }

    std::string_view head(std::size_t len) const { return {in_.data() + pos_, len}; }

    /// A new request: its body must come by the deadline and stay within
    /// the cap, counted as sent (chunk framing included).
    void begin_request(std::size_t head_len, Clock::time_point body_deadline) {
        read_deadline_ = body_deadline;
        delivered_ = 0;
        cap_ = head_len + 2 * limits_.max_body + 4096;
        over_limit_ = read_failed_ = wrote_ = false;
    }

    /// Whether this request's answer has begun.
    bool wrote() const { return wrote_; }

    bool over_limit() const { return over_limit_; }
    /// A read of this request failed: what follows in the stream is not a
    /// request's start.
    bool read_failed() const { return read_failed_; }

    bool is_readable() const override { return buffered() > 0 || SSL_pending(ssl_) > 0; }
    bool is_writable() const override { return !broken_; }

    ssize_t read(char* ptr, size_t size) override {
        if (!flush() || (buffered() == 0 && fill(read_deadline_, false) <= 0)) {
            read_failed_ = true;
            return -1;
        }
        std::size_t n = std::min(size, buffered());
        if (delivered_ + n > cap_) {
            over_limit_ = read_failed_ = true;
            return -1;
        }
        std::memcpy(ptr, in_.data() + pos_, n);
        pos_ += n;
        delivered_ += n;
        if (pos_ == in_.size()) {
            in_.clear();
            pos_ = 0;
        }
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (broken_) return -1;
        wrote_ = true;
        out_.append(ptr, size);
        if (out_.size() >= kRecord && !flush()) return -1;
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = address_;
        port = port_;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        ip.clear();
        port = -1;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
        char host[NI_MAXHOST], serv[NI_MAXSERV];
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&a), len, host, sizeof host, serv,
                          sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            ip = host;
            port = std::atoi(serv);
        }
    }
    int socket() const override { return fd_; }

    /// Sends what was gathered; false when the client does not take it in time.
    bool flush() {
        std::size_t done = 0;
        auto deadline = Clock::now() + limits_.write_time;
        while (done < out_.size() && !broken_) {
            int n = SSL_write(ssl_, out_.data() + done, static_cast<int>(out_.size() - done));
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (!wait_for(SSL_get_error(ssl_, n), deadline, false)) broken_ = true;
        }
        out_.clear();
        return !broken_;
    }

    void close_notify() {
        if (!broken_ && flush()) SSL_shutdown(ssl_);
    }

private:
    static constexpr std::size_t kRecord = 16 * 1024;

    std::size_t buffered() const { return in_.size() - pos_; }

    // Waits for what OpenSSL asked for; false at the deadline, on an error,
    // or (when `stoppable`) once the server stops.
    bool wait_for(int ssl_error_code, Clock::time_point deadline, bool stoppable) {
        short events;
        if (ssl_error_code == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (ssl_error_code == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else {
            ERR_clear_error();
            return false;
        }
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                timed_out_ = true;
                return false;
            }
            pollfd p[2] = {{fd_, events, 0}, {wake_fd_, POLLIN, 0}};
            int rc = ::poll(p, stoppable ? 2 : 1, static_cast<int>(left.count()) + 1);
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) return false;
            if (stoppable && (p[1].revents & POLLIN)) return false;
            if (p[0].revents) return true;
        }
    }

    int fill(Clock::time_point deadline, bool stoppable) {
        timed_out_ = false;
        if (pos_ > 0 && pos_ == in_.size()) {
            in_.clear();
            pos_ = 0;
        }
        char buf[kRecord];
        for (;;) {
            int n = SSL_read(ssl_, buf, sizeof buf);
            if (n > 0) {
                in_.append(buf, static_cast<std::size_t>(n));
                return n;
            }
            int e = SSL_get_error(ssl_, n);
            if (e == SSL_ERROR_ZERO_RETURN) return 0;
            if (!wait_for(e, deadline, stoppable)) return -1;
        }
    }

    int fd_;
    SSL* ssl_;
    int wake_fd_;
    std::string address_;
    int port_;
    const ConnectionLimits& limits_;
    std::string in_;
    std::size_t pos_ = 0;
    std::string out_;
    Clock::time_point read_deadline_{};
    std::size_t delivered_ = 0;
    std::size_t cap_ = 0;
    bool over_limit_ = false;
    bool read_failed_ = false;
    bool wrote_ = false;
    bool timed_out_ = false;
    bool broken_ = false;
};

thread_local TlsStream* current_stream = nullptr;

// Looks at what the library would take without a bound or a clear answer:
// too many header lines, a compressed body (inflated without a cap), more
// than one range, an unknown transfer coding, a declared body past the limit. Gives the status to
// refuse with.
int check_head(std::string_view head, std::size_t max_headers, std::size_t max_body,
               RequestHead& out) {
    auto line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    auto sp1 = first.find(' ');
    auto sp2 = first.rfind(' ');
    if (sp1 != std::string_view::npos && sp2 > sp1) {
        out.method = std::string(first.substr(0, sp1));
        std::string_view target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        out.path = std::string(target.substr(0, target.find('?')));
    }
    std::size_t count = 0;
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        std::string_view line = head.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty()) break;
        if (++count > max_headers) return 431;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;  // the library answers 400
        std::string name = lower(trim(line.substr(0, colon)));
        std::string value = lower(trim(line.substr(colon + 1)));
        if (name == "content-encoding" && value != "identity") return 415;
        if (name == "range" && value.find(',') != std::string::npos) return 416;
        if (name == "transfer-encoding" && value != "chunked") return 400;
        // Refused before any of it is read: the library would read it all to
        // throw it away.
        if (name == "content-length" &&
            (value.size() > 18 || std::strtoull(value.c_str(), nullptr, 10) > max_body))
            return 413;
    }
    return 0;
}

std::string numeric_address(const sockaddr* a, socklen_t len, int& port) {
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (::getnameinfo(a, len, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    port = std::atoi(serv);
    std::string out = host;
    // An IPv4 client of a dual-stack socket counts as its IPv4 address.
    if (out.rfind("::ffff:", 0) == 0 && out.find('.') != std::string::npos) out.erase(0, 7);
    return out;
}

}  // namespace

TlsContext make_tls_context(const std::filesystem::path& cert, const std::filesystem::path& key,
                            std::string& error) {
    TlsContext ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) {
        error = "cannot set up TLS: " + ssl_error();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(ctx.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), cert.c_str()) != 1) {
        error = "cannot load the certificate " + cert.string() + ": " + ssl_error();
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(ctx.get(), key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1) {
        error = "cannot load the key " + key.string() + " for the certificate: " + ssl_error();
        return nullptr;
    }
    return ctx;
}

Connections::Connections(ConnectionLimits limits, TlsContext tls, Serve serve, ErrorBody error_body,
                         Log log)
    : limits_(limits),
      serve_(std::move(serve)),
      error_body_(std::move(error_body)),
      log_(std::move(log)),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      tls_(tls.release(), TlsContextFree{}) {}

Connections::~Connections() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Connections::replace_tls(TlsContext tls) {
    std::lock_guard lock(tls_mutex_);
    tls_.reset(tls.release(), TlsContextFree{});
}

bool Connections::body_over_limit() { return current_stream && current_stream->over_limit(); }

std::string Connections::current_peer() {
    std::string ip;
    int port = 0;
    if (current_stream) current_stream->get_remote_ip_and_port(ip, port);
    return ip;
}

std::optional<int> Connections::bind(const std::string& host, int port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        rc != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return std::nullopt;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1024) == 0) {
            sockaddr_storage bound{};
            socklen_t len = sizeof bound;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
            int got = 0;
            numeric_address(reinterpret_cast<sockaddr*>(&bound), len, got);
            listen_fd_ = fd;
            return got;
        }
        error = std::strerror(errno);
        ::close(fd);
    }
    if (error.empty()) error = "no address to listen on";
    return std::nullopt;
}

bool Connections::admit(int fd, const std::string& address) {
    std::lock_guard lock(mutex_);
    std::size_t& mine = per_address_[address];
    if (open_.size() >= limits_.max_connections ||
        (mine >= limits_.max_per_address && !limits_.uncapped.count(address))) {
        if (mine == 0) per_address_.erase(address);
        // One line a second at most, however many are refused.
        ++refused_since_log_;
        auto now = Clock::now();
        if (log_ && now - last_refusal_log_ >= std::chrono::seconds(1)) {
            log_(request_log_line(address, "-", "-", 503) + " (" +
                 std::to_string(refused_since_log_) + " connection(s) refused: too many open)");
            refused_since_log_ = 0;
            last_refusal_log_ = now;
        }
        return false;
    }
    ++mine;
    open_.insert(fd);
    return true;
}

void Connections::release(int fd, const std::string& address) {
    std::lock_guard lock(mutex_);
    open_.erase(fd);
    if (--per_address_[address] == 0) per_address_.erase(address);
    if (open_.empty()) all_closed_.notify_all();
}

bool Connections::run() {
    if (listen_fd_ < 0 || wake_fd_ < 0) return false;
    bool ok = true;
    while (!stopping_) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        int rc = ::poll(p, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || (p[1].revents & POLLIN)) break;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: let the open connections end some first.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        int port = 0;
        std::string address = numeric_address(reinterpret_cast<sockaddr*>(&peer), len, port);
        if (!admit(fd, address)) {
            ::close(fd);
            continue;
        }
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        try {
            std::thread(&Connections::handle, this, fd, address, port).detach();
        } catch (const std::system_error&) {
            release(fd, address);
            ::close(fd);
        }
    }
    std::unique_lock lock(mutex_);
    all_closed_.wait(lock, [this] { return open_.empty(); });
    return ok;
}

void Connections::stop() {
    stopping_ = true;
    std::uint64_t one = 1;
    if (wake_fd_ >= 0) [[maybe_unused]]
        auto n = ::write(wake_fd_, &one, sizeof one);
}

void Connections::answer_refusal(httplib::Stream& stream, int status, const RequestHead& head,
                                 const std::string& address) {
    std::string body = error_body_(status, head);
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                         "\r\nContent-Type: application/json"
                         "\r\nCache-Control: no-store"
                         "\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body;
    stream.write(answer.data(), answer.size());
    if (log_)
        log_(request_log_line(address, head.method.empty() ? "-" : head.method,
                              head.path.empty() ? "-" : head.path, status));
}

void Connections::handle(int fd, std::string address, int port) noexcept {
    const auto accepted = Clock::now();
    try {
        std::shared_ptr<SSL_CTX> ctx;
        {
            std::lock_guard lock(tls_mutex_);
            ctx = tls_;
        }
        std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
        if (ssl && SSL_set_fd(ssl.get(), fd) == 1) {
            TlsStream stream(fd, ssl.get(), wake_fd_, address, port, limits_);
            if (stream.handshake(accepted + limits_.header_time)) {
                for (std::size_t n = 0; n < limits_.max_requests && !stopping_; ++n) {
                    auto head_deadline = accepted + limits_.header_time;
                    if (n > 0) {
                        if (!stream.wait_request(Clock::now() + limits_.idle_time)) break;
                        head_deadline = Clock::now() + limits_.header_time;
                    }
                    std::size_t head_len = 0;
                    auto got = stream.read_head(head_deadline, head_len);
                    if (got == TlsStream::Head::none || got == TlsStream::Head::broken) break;
                    RequestHead head;
                    int refuse = got == TlsStream::Head::timeout     ? 408
                                 : got == TlsStream::Head::too_large ? 431
                                                                     : 0;
                    if (!refuse)
                        refuse = check_head(stream.head(head_len), limits_.max_headers,
                                            limits_.max_body, head);
                    if (refuse) {
                        answer_refusal(stream, refuse, head, address);
                        break;
                    }
                    stream.begin_request(head_len, Clock::now() + limits_.body_time);
                    current_stream = &stream;
                    bool keep = serve_(stream, n + 1 == limits_.max_requests || stopping_);
                    current_stream = nullptr;
                    // The library gives up on a chunked body past the cap
                    // without an answer.
                    if (stream.over_limit() && !stream.wrote()) {
                        answer_refusal(stream, 413, head, address);
                        break;
                    }
                    if (!stream.flush() || !keep || stream.read_failed()) break;
                }
                stream.close_notify();
            }
        }
    } catch (...) {
        current_stream = nullptr;
    }
    ERR_clear_error();
    // Released first, so that a new connection given the same number is
    // not taken for this one.
    release(fd, address);
    ::close(fd);
}

}  // namespace ds::site
