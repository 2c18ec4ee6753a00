#include "support/https/test_site.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/child_process.h"

namespace ds::test {

namespace {

void openssl(const std::filesystem::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    auto run = platform::run_child({.argv = args, .timeout_seconds = 60.0, .working_dir = dir});
    ASSERT_TRUE(run.ok()) << run.error().message;
    ASSERT_EQ(run->exit_code, 0) << args[1] << ": " << run->err;
}

}  // namespace

TestCerts TestCerts::make(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    TestCerts c{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
    const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1", "-nodes"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    openssl(dir, with({"req", "-x509"},
                      with(ec_key, {"-keyout", "ca-key.pem", "-out", "ca.pem", "-days", "2",
                                    "-subj", "/CN=Dunestomp test authority", "-addext",
                                    "basicConstraints=critical,CA:TRUE", "-addext",
                                    "keyUsage=critical,keyCertSign,cRLSign"})));
    openssl(dir, with({"req"}, with(ec_key, {"-keyout", "server-key.pem", "-out", "server.csr",
                                             "-subj", "/CN=127.0.0.1"})));
    std::ofstream(dir / "server.ext") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                         "extendedKeyUsage=serverAuth\n";
    openssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem",
                  "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
    return c;
}

std::string SeenRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
}

struct TestSite::Impl {
    explicit Impl(const TestCerts& c) : server(c.cert.c_str(), c.key.c_str()) {}

    Canned next(const SeenRequest& seen) {
        std::function<Canned(const SeenRequest&)> h;
        {
            std::lock_guard lock(mutex);
            seen_list.push_back(seen);
            if (!handler) {
                if (scripted.empty()) return fallback;
                Canned c = scripted.front();
                scripted.pop_front();
                return c;
            }
            h = handler;
        }
        // Outside the lock: a handler may look at the requests itself.
        return h(seen);
    }

    void serve(const httplib::Request& req, httplib::Response& res) {
        SeenRequest seen{req.method, req.path, req.body, {}};
        for (const auto& [k, v] : req.headers) seen.headers.emplace(k, v);
        const Canned answer = next(seen);
        if (answer.hang) {
            std::unique_lock lock(mutex);
            stopped.wait_for(lock, std::chrono::seconds(60), [this] { return stopping; });
            return;
        }
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name, value);
        if (answer.trickle_seconds > 0) {
            res.set_chunked_content_provider(
                answer.content_type, [this, answer](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= answer.body.size()) {
                        sink.done();
                        return true;
                    }
                    std::unique_lock lock(mutex);
                    if (stopped.wait_for(lock,
                                         std::chrono::duration<double>(answer.trickle_seconds),
                                         [this] { return stopping; }))
                        return false;
                    lock.unlock();
                    return sink.write(answer.body.data() + offset, 1);
                });
            return;
        }
        if (answer.stream_bytes > 0) {
            auto piece = std::make_shared<std::string>();
            while (piece->size() < 64 * 1024)
                *piece += answer.body.empty() ? std::string("x") : answer.body;
            auto provide = [this, piece, total = answer.stream_bytes](std::size_t offset,
                                                                      httplib::DataSink& sink) {
                if (offset >= total) {
                    sink.done();
                    return true;
                }
                if (stopping_now()) return false;
                return sink.write(piece->data(), std::min(piece->size(), total - offset));
            };
            if (answer.chunked)
                res.set_chunked_content_provider(answer.content_type, provide);
            else
                res.set_content_provider(
                    answer.stream_bytes, answer.content_type,
                    [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        return provide(offset, sink);
                    });
            return;
        }
        res.set_content(answer.body, answer.content_type.c_str());
    }

    bool stopping_now() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    httplib::SSLServer server;
    std::thread thread;
    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::deque<Canned> scripted;
    Canned fallback{200, R"({"success": true})"};
    std::function<Canned(const SeenRequest&)> handler;
    std::vector<SeenRequest> seen_list;
};

TestSite::TestSite(const TestCerts& certs) : impl_(std::make_unique<Impl>(certs)) {
    // The server writes to sockets that clients may have closed already.
    ::signal(SIGPIPE, SIG_IGN);
    auto& s = impl_->server;
    if (!s.is_valid()) {
        ADD_FAILURE() << "the test server could not load its certificate";
        return;
    }
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
        impl_->serve(req, res);
    };
    s.Get(".*", serve);
    s.Post(".*", serve);
    s.Put(".*", serve);
    s.Delete(".*", serve);
    port_ = s.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        ADD_FAILURE() << "the test server could not bind";
        return;
    }
    impl_->thread = std::thread([&s] { s.listen_after_bind(); });
    // stop() does nothing to a server whose loop has not begun yet, so an
    // early end would wait for ever.
    for (int i = 0; i < 5000 && !s.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestSite::~TestSite() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stopped.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string TestSite::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

void TestSite::script(std::vector<Canned> answers) {
    std::lock_guard lock(impl_->mutex);
    impl_->scripted.assign(answers.begin(), answers.end());
}

void TestSite::otherwise(Canned answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(answer);
}

void TestSite::answer_with(std::function<Canned(const SeenRequest&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

std::vector<SeenRequest> TestSite::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->seen_list;
}

void TestSite::forget_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->seen_list.clear();
}

int refused_port() {
    // Bound but never listening: the kernel refuses connections to it, and
    // no other test can take the port while this socket holds it.
    static const int port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        return static_cast<int>(ntohs(addr.sin_port));
    }();
    return port;
}

}  // namespace ds::test
