#include "site_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "site/certs.h"
#include "site/crypto.h"

extern char** environ;

namespace ds::site::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ds-site-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& file, const std::string& data) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << data;
}

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t n, void* to) {
    static_cast<std::string*>(to)->append(data, size * n);
    return size * n;
}

}  // namespace

Client::Client(fs::path ca_file) : curl_(curl_easy_init()), ca_file_(std::move(ca_file)) {
    if (!curl_) throw std::runtime_error("curl_easy_init failed");
    curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");  // keep cookies in memory
}

Client::~Client() { curl_easy_cleanup(curl_); }

Answer Client::get(const std::string& url) { return perform(url, nullptr); }

Answer Client::post(const std::string& url, const std::string& body) { return perform(url, &body); }

Answer Client::perform(const std::string& url, const std::string* body) {
    Answer a;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, timeout_seconds);
    curl_easy_setopt(curl_, CURLOPT_INTERFACE, source.empty() ? nullptr : source.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl_, CURLOPT_CAINFO, ca_file_.empty() ? nullptr : ca_file_.c_str());
    curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &a.headers);
    curl_slist* headers = nullptr;
    if (body) {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(curl_, CURLOPT_POST, 1L);
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
        curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    a.code = curl_easy_perform(curl_);
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &a.status);
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &a.new_connections);
    char* type = nullptr;
    if (curl_easy_getinfo(curl_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        a.content_type = type;
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return a;
}

std::string Answer::header(const std::string& name) const {
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key != name) continue;
        std::string value = line.substr(colon + 1);
        auto first = value.find_first_not_of(' ');
        auto last = value.find_last_not_of(" \r");
        return first == std::string::npos ? "" : value.substr(first, last - first + 1);
    }
    return {};
}

LocalSite::LocalSite(std::unique_ptr<Storage> storage,
                     const std::function<void(ServerOptions&)>& tune)
    : storage_(std::move(storage)) {
    ::signal(SIGPIPE, SIG_IGN);
    if (auto why = make_certs(dir_.path() / "certs"); !why.empty()) throw std::runtime_error(why);
    fs::create_directories(update_dir());
    if (!storage_) storage_ = std::make_unique<SqliteStorage>(dir_.path() / "site.db");
    ServerOptions o;
    o.cert_file = dir_.path() / "certs" / "server.pem";
    o.key_file = dir_.path() / "certs" / "server-key.pem";
    o.update_dir = update_dir();
    o.max_body = 16 * 1024;
    o.api.now = [this] { return now.load(); };
    if (tune) tune(o);
    server_ = std::make_unique<SiteServer>(*storage_, o);
    if (!server_->error().empty()) throw std::runtime_error(server_->error());
    auto port = server_->bind("127.0.0.1", 0);
    if (!port) throw std::runtime_error("cannot bind");
    port_ = *port;
    url_ = site_url("127.0.0.1", port_);
    thread_ = std::thread([this] { server_->run(); });
}

LocalSite::~LocalSite() {
    server_->stop();
    thread_.join();
}

ClubAccount LocalSite::add_account(const std::string& email, const std::string& name,
                                   const std::string& password) {
    NewClubAccount a{email, name, false, hash_password(password), random_hex(8), now.load()};
    auto made = storage_->add_club_account(a);
    if (!made) throw std::runtime_error("account exists: " + email);
    return *made;
}

RawClient::RawClient(int port, bool tls, const std::string& source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (!source.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (!tls) {
        ok_ = true;
        return;
    }
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
        return c;
    }();
    SSL* ssl = SSL_new(ctx);
    ssl_ = ssl;
    SSL_set_fd(ssl, fd_);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ok_ = SSL_connect(ssl) == 1;
}

RawClient::~RawClient() {
    if (ssl_) SSL_free(static_cast<SSL*>(ssl_));
    if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(std::string_view bytes) {
    if (!ok_) return false;
    while (!bytes.empty()) {
        ssize_t n =
            ssl_ ? SSL_write(static_cast<SSL*>(ssl_), bytes.data(), static_cast<int>(bytes.size()))
                 : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int RawClient::read_some(char* buf, int size, int timeout_ms) {
    if (ssl_ && SSL_pending(static_cast<SSL*>(ssl_)) > 0)
        return SSL_read(static_cast<SSL*>(ssl_), buf, size);
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return -2;  // nothing in time
    int n = ssl_ ? SSL_read(static_cast<SSL*>(ssl_), buf, size)
                 : static_cast<int>(::recv(fd_, buf, static_cast<std::size_t>(size), 0));
    return n < 0 ? 0 : n;
}

std::string RawClient::read_all(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string out = std::move(pending_);
    pending_.clear();
    char buf[16384];
    while (std::chrono::steady_clock::now() < deadline) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        int n = read_some(buf, sizeof buf, std::max(left, 1));
        if (n == -2) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string RawClient::read_answer(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string in = std::move(pending_);
    pending_.clear();
    char buf[16384];
    for (;;) {
        auto end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::size_t length = 0;
            auto cl = in.find("Content-Length: ");
            if (cl != std::string::npos && cl < end) length = std::stoul(in.substr(cl + 16));
            if (in.size() >= end + 4 + length) {
                pending_ = in.substr(end + 4 + length);
                return in.substr(0, end + 4 + length);
            }
        }
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0) return in;
        int n = read_some(buf, sizeof buf, left);
        if (n == -2) continue;
        if (n <= 0) return in;
        in.append(buf, static_cast<std::size_t>(n));
    }
}

bool RawClient::closed_within(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        int n = read_some(buf, sizeof buf, std::max(left, 1));
        if (n == 0) return true;
    }
    return false;
}

int status_of(const std::string& answer) {
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
    return std::atoi(answer.c_str() + 9);
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env, args;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (rc != 0)
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
}

Child::~Child() {
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

void Child::write_stdin(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void Child::close_stdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

std::optional<std::string> Child::read_line(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 || out_ < 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) {
            ::close(out_);
            out_ = -1;
            if (buffered_.empty()) return std::nullopt;
            buffered_ += '\n';
            continue;
        }
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string Child::read_all(int timeout_ms) {
    std::string all;
    while (auto line = read_line(timeout_ms)) all += *line + "\n";
    return all;
}

std::optional<int> Child::wait(int timeout_ms) {
    if (reaped_) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace ds::site::test
