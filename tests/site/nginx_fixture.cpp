#include "nginx_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "pg_fixture.h"

namespace ds::site::test {
namespace fs = std::filesystem;

namespace {

bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

std::string trim_left(const std::string& s) {
    auto i = s.find_first_not_of(" \t");
    return i == std::string::npos ? std::string() : s.substr(i);
}

}  // namespace

int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot find a free port");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

std::string set_directive(const std::string& text, const std::string& directive,
                          const std::vector<std::string>& lines) {
    std::istringstream in(text);
    std::string out, line;
    bool done = false;
    while (std::getline(in, line)) {
        std::string t = trim_left(line);
        bool match = t.rfind(directive + " ", 0) == 0 &&
                     (directive != "server" || (!t.empty() && t.back() == ';'));
        if (!match) {
            out += line + "\n";
            continue;
        }
        if (done) continue;
        std::string indent = line.substr(0, line.size() - t.size());
        for (const auto& l : lines) out += indent + l + "\n";
        done = true;
    }
    if (!done) throw std::runtime_error("the configuration has no " + directive);
    return out;
}

NginxSite::NginxSite(const std::vector<int>& upstream_ports, const fs::path& certs,
                     const NginxOptions& options) {
    if (::access("/usr/sbin/nginx", X_OK) != 0)
        throw std::runtime_error(
            "/usr/sbin/nginx is missing: install nginx (tools/install-deps.sh)");
    const fs::path p = dir_.path();
    give_to_unprivileged(p);
    for (const char* f : {"server.pem", "server-key.pem", "ca.pem"}) {
        fs::copy_file(certs / f, p / f, fs::copy_options::overwrite_existing);
        give_to_unprivileged(p / f);
    }
    const fs::path deploy = DS_SITE_DEPLOY_DIR;
    std::string proxy = read_file(deploy / "nginx" / "dunestomp-proxy.inc");
    proxy = set_directive(proxy, "proxy_ssl_trusted_certificate",
                          {"proxy_ssl_trusted_certificate " + (p / "ca.pem").string() + ";"});
    write_file(p / "dunestomp-proxy.inc", proxy);

    // A port taken between the probe and nginx's bind: try another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_loopback_port();
        std::string site = read_file(deploy / "nginx" / "dunestomp.conf");
        site =
            set_directive(site, "listen", {"listen 127.0.0.1:" + std::to_string(port_) + " ssl;"});
        site = set_directive(site, "ssl_certificate",
                             {"ssl_certificate " + (p / "server.pem").string() + ";"});
        site = set_directive(site, "ssl_certificate_key",
                             {"ssl_certificate_key " + (p / "server-key.pem").string() + ";"});
        std::vector<std::string> servers;
        for (int u : upstream_ports)
            servers.push_back("server 127.0.0.1:" + std::to_string(u) +
                              " max_fails=1 fail_timeout=5s;");
        site = set_directive(site, "server", servers);
        site = set_directive(site, "include",
                             {"include " + (p / "dunestomp-proxy.inc").string() + ";"});
        if (!options.limits) {
            site = set_directive(site, "limit_req", {});
            site = set_directive(site, "limit_conn", {});
        }
        if (auto at = site.find("    location / {"); at != std::string::npos)
            site.insert(at, options.server_extra + "\n");
        write_file(p / "dunestomp.conf", site);

        // What Debian's main file and the deployed one say, with every path
        // in the prefix.
        const std::string ps = p.string();
        write_file(p / "nginx.conf",
                   "worker_processes 2;\n"
                   "worker_rlimit_nofile 8192;\n"
                   "pid " +
                       ps +
                       "/nginx.pid;\n"
                       "error_log " +
                       ps +
                       "/error.log warn;\n"
                       "events { worker_connections 4096; }\n"
                       "http {\n"
                       "  tcp_nodelay on;\n"
                       "  access_log " +
                       ps +
                       "/access.log;\n"
                       "  client_body_temp_path " +
                       ps +
                       "/body;\n"
                       "  proxy_temp_path " +
                       ps +
                       "/proxy;\n"
                       "  fastcgi_temp_path " +
                       ps +
                       "/fastcgi;\n"
                       "  uwsgi_temp_path " +
                       ps +
                       "/uwsgi;\n"
                       "  scgi_temp_path " +
                       ps +
                       "/scgi;\n"
                       "  include " +
                       ps +
                       "/dunestomp.conf;\n"
                       "}\n");
        for (const char* f : {"dunestomp.conf", "dunestomp-proxy.inc", "nginx.conf"})
            give_to_unprivileged(p / f);
        if (start()) return;
    }
    throw std::runtime_error("nginx did not start:\n" + read_file(p / "error.log"));
}

bool NginxSite::start() {
    const fs::path p = dir_.path();
    nginx_ = std::make_unique<Child>(as_unprivileged(
        {"/usr/sbin/nginx", "-p", p.string() + "/", "-c", (p / "nginx.conf").string(), "-e",
         (p / "error.log").string(), "-g", "daemon off;"}));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (nginx_->wait(0)) {
            nginx_.reset();
            return false;
        }
        if (accepts(port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("nginx did not listen in 10 s:\n" + read_file(p / "error.log"));
}

NginxSite::~NginxSite() {
    if (!nginx_) return;
    // The master ends its workers; SIGKILL would leave them serving.
    ::kill(nginx_->pid(), SIGTERM);
    if (!nginx_->wait(5000)) ::kill(nginx_->pid(), SIGKILL);
}

std::string NginxSite::url() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/dunestomp";
}

}  // namespace ds::site::test
