#pragma once
// A scripted HTTPS server on 127.0.0.1 (any free port) for the transports'
// tests: each request takes the next scripted answer, and every request is
// recorded as it arrived.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ds::test {

/// A certificate authority and a server certificate for 127.0.0.1, made in
/// `dir` with the openssl command (fails the test when it cannot).
struct TestCerts {
    std::filesystem::path ca;    ///< the authority to trust
    std::filesystem::path cert;  ///< the server's certificate
    std::filesystem::path key;   ///< its private key
    static TestCerts make(const std::filesystem::path& dir);
};

struct Canned {
    int status = 200;
    std::string body{};
    std::string content_type = "application/json";
    bool hang = false;  ///< never answers (until the server stops)
    std::vector<std::pair<std::string, std::string>> headers{};  ///< sent besides
    /// Streams `body` over and over up to this many bytes (with their length
    /// announced unless `chunked`), never holding more than one piece.
    std::size_t stream_bytes = 0;
    bool chunked = false;
    /// Sends `body` one byte at a time, this many seconds apart.
    double trickle_seconds = 0.0;
};

struct SeenRequest {
    std::string method;
    std::string path;
    std::string body;
    std::multimap<std::string, std::string> headers;  ///< names as sent
    /// The first value of a header (names compared without regard to case).
    std::string header(const std::string& name) const;
};

class TestSite {
public:
    explicit TestSite(const TestCerts& certs);
    ~TestSite();
    TestSite(const TestSite&) = delete;
    TestSite& operator=(const TestSite&) = delete;

    /// "https://127.0.0.1:PORT".
    std::string origin() const;
    int port() const { return port_; }

    /// The next requests take these answers in order; later ones `otherwise`.
    void script(std::vector<Canned> answers);
    void otherwise(Canned answer);
    /// Answers every request from a function instead (it sees it first).
    void answer_with(std::function<Canned(const SeenRequest&)> handler);
    std::vector<SeenRequest> requests() const;
    void forget_requests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

/// A loopback port on which nothing listens: connections are refused.
int refused_port();

}  // namespace ds::test
