#pragma once
// What the site's tests share: temporary folders, an HTTPS client on
// libcurl that trusts only the CA it is given, the library's site served on
// loopback port 0, and child processes of the real program.
#include <curl/curl.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "site/server.h"
#include "site/sqlite_storage.h"

namespace ds::site::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct Answer {
    CURLcode code = CURLE_OK;  ///< the transfer's outcome; OK when an answer came
    long status = 0;
    std::string body;
    std::string content_type;
    std::string headers;  ///< the answer's header lines as they came
    long new_connections = 0;

    /// The value of header `name` (given in lower case); empty when absent.
    std::string header(const std::string& name) const;

    /// The body as JSON; discarded when it is not.
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

/// One libcurl handle; it keeps the cookies the site sets, like a browser.
class Client {
public:
    /// `ca_file` empty: the system's trust store.
    explicit Client(std::filesystem::path ca_file);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Answer get(const std::string& url);
    Answer post(const std::string& url, const std::string& body);

    /// The local address requests leave from (127.0.0.2 stands for another
    /// client than 127.0.0.1); empty: the system's choice.
    std::string source;
    long timeout_seconds = 20;

private:
    Answer perform(const std::string& url, const std::string* body);
    CURL* curl_;
    std::filesystem::path ca_file_;
};

/// The site library served on 127.0.0.1, port 0, over TLS with a fresh CA,
/// with a clock the test moves; kept in a new SQLite file unless the test
/// gives a store of its own.
class LocalSite {
public:
    explicit LocalSite(std::unique_ptr<Storage> storage = nullptr,
                       const std::function<void(ServerOptions&)>& tune = {});
    ~LocalSite();

    /// "https://127.0.0.1:PORT/dunestomp".
    const std::string& url() const { return url_; }
    int port() const { return port_; }
    std::filesystem::path ca_file() const { return dir_.path() / "certs" / "ca.pem"; }
    std::filesystem::path update_dir() const { return dir_.path() / "update"; }
    Storage& storage() { return *storage_; }

    /// A client that trusts this site's CA.
    std::unique_ptr<Client> client() const { return std::make_unique<Client>(ca_file()); }

    ClubAccount add_account(const std::string& email, const std::string& name,
                            const std::string& password);

    std::atomic<std::int64_t> now{1'700'000'000};

private:
    TempDir dir_;
    std::unique_ptr<Storage> storage_;
    std::unique_ptr<SiteServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::string url_;
};

/// A hand-made client: TCP to 127.0.0.1, TLS without checking the peer,
/// bytes as given, for requests no library would send.
class RawClient {
public:
    /// `tls` false: a bare TCP connection that never shakes hands.
    RawClient(int port, bool tls = true, const std::string& source = "");
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool ok() const { return ok_; }
    /// False when the site closed the connection or the write failed.
    bool send(std::string_view bytes);
    /// Reads until the site closes the connection or `timeout_ms` pass.
    std::string read_all(int timeout_ms);
    /// Reads one answer (headers and a Content-Length body).
    std::string read_answer(int timeout_ms);
    /// Whether the site closed the connection within `timeout_ms`.
    bool closed_within(int timeout_ms);

private:
    int read_some(char* buf, int size, int timeout_ms);
    int fd_ = -1;
    void* ssl_ = nullptr;
    bool ok_ = false;
    std::string pending_;
};

/// The status of an HTTP answer's first line; 0 when there is none.
int status_of(const std::string& answer);

/// A child process of a program, its standard input and output on pipes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});
    ~Child();  ///< kills a child still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void write_stdin(const std::string& text);
    void close_stdin();
    /// The next line of standard output, waiting at most `timeout_ms`.
    std::optional<std::string> read_line(int timeout_ms);
    /// All of standard output until it closes (bounded by `timeout_ms`).
    std::string read_all(int timeout_ms);
    /// The exit status, or nothing when it has not ended in `timeout_ms`;
    /// -signal when a signal ended it.
    std::optional<int> wait(int timeout_ms);

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
    bool reaped_ = false;
};

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& data);

}  // namespace ds::site::test
