#pragma once
// A stand-in for the game site's update folder: HTTPS on a port of its own,
// with a certificate made for the test and trusted through the CA file.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"

namespace ds::test {

/// A self-signed certificate for 127.0.0.1, which is its own CA; made once
/// for the test program and removed when it ends.
class TestCertificate {
public:
    static const TestCertificate& shared() {
        static const TestCertificate made;
        return made;
    }
    const std::filesystem::path& cert() const { return cert_; }
    const std::filesystem::path& key() const { return key_; }

private:
    TestCertificate()
        : dir_(std::filesystem::temp_directory_path() /
               ("ds-site-cert-" + std::to_string(::getpid()))),
          cert_(dir_ / "cert.pem"),
          key_(dir_ / "key.pem") {
        std::filesystem::create_directories(dir_);
        auto run = platform::run_child(
            {.argv = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                      "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                      "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                      key_.string(), "-out", cert_.string()},
             .timeout_seconds = 60.0});
        if (!run || run->exit_code != 0)
            ADD_FAILURE() << "openssl req failed: " << (run ? run->err : run.error().message);
    }
    ~TestCertificate() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::filesystem::path dir_;
    std::filesystem::path cert_;
    std::filesystem::path key_;
};

struct SiteFile {
    std::string body;
    int status = 200;
    bool chunked = false;    ///< sent without "content-length"
    std::string location{};  ///< a "Location" header, for a redirect
};

struct SiteRequest {
    std::string path;
    httplib::Headers headers;
};

class TestSite {
public:
    TestSite()
        : server_(TestCertificate::shared().cert().c_str(),
                  TestCertificate::shared().key().c_str()) {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            handle(req, res);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The socket listens from the bind on, so a request before the
        // accept loop runs simply waits for it.
    }
    ~TestSite() {
        server_.stop();
        thread_.join();
    }
    TestSite(const TestSite&) = delete;
    TestSite& operator=(const TestSite&) = delete;

    /// GAME_SITE_URL of this site.
    std::string site_url() const {
        return "https://127.0.0.1:" + std::to_string(port_) + "/dunestomp";
    }
    const std::filesystem::path& ca_file() const { return TestCertificate::shared().cert(); }

    /// Serves `file` at `path` (under "/dunestomp"); anything else is 404.
    void put(const std::string& path, SiteFile file) {
        std::lock_guard lock(mutex_);
        files_["/dunestomp" + path] = std::move(file);
    }
    /// Runs before each answer, on the server's thread.
    void on_request(std::function<void(const std::string& path)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    std::vector<SiteRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void handle(const httplib::Request& req, httplib::Response& res) {
        std::function<void(const std::string&)> hook;
        SiteFile file{"not found", 404};
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({req.path, req.headers});
            hook = hook_;
            if (auto it = files_.find(req.path); it != files_.end()) file = it->second;
        }
        if (hook) hook(req.path);
        res.status = file.status;
        if (!file.location.empty()) res.set_header("Location", file.location);
        if (!file.chunked) {
            res.set_content(file.body, "application/octet-stream");
            return;
        }
        auto body = std::make_shared<std::string>(file.body);
        res.set_chunked_content_provider(
            "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
                if (offset < body->size()) {
                    const std::size_t n = std::min<std::size_t>(8192, body->size() - offset);
                    sink.write(body->data() + offset, n);
                }
                if (offset + 8192 >= body->size()) sink.done();
                return true;
            });
    }

    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, SiteFile> files_;
    std::vector<SiteRequest> requests_;
    std::function<void(const std::string&)> hook_;
};

}  // namespace ds::test
