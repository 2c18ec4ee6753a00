#include "site/cli.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "site/api.h"
#include "site/certs.h"
#include "site/crypto.h"
#include "site/pg_storage.h"
#include "site/server.h"

namespace ds::site {
namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  dunestomp-site make-certs DIR\n"
    "  dunestomp-site add-club-account --db FILE|postgresql://... --email E --name N [--admin]\n"
    "      (the password is read from standard input)\n"
    "  dunestomp-site serve --db FILE|postgresql://... --cert FILE --key FILE --update-dir DIR\n"
    "                       [--host 127.0.0.1] [--port 8443]\n";

constexpr std::size_t kMinPasswordChars = 8;

struct Options {
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::string error;

    std::string get(const std::string& key, std::string fallback = "") const {
        auto it = values.find(key);
        return it == values.end() ? fallback : it->second;
    }
};

// "--name value" pairs and bare flags; every one of `required` must be given.
Options parse(const std::vector<std::string>& args, std::size_t first,
              const std::set<std::string>& with_value, const std::set<std::string>& bare,
              const std::set<std::string>& required) {
    Options o;
    for (std::size_t i = first; i < args.size(); ++i) {
        const auto& a = args[i];
        if (with_value.count(a)) {
            if (i + 1 >= args.size()) {
                o.error = a + " needs a value";
                return o;
            }
            o.values[a] = args[++i];
        } else if (bare.count(a)) {
            o.flags.insert(a);
        } else {
            o.error = "unknown argument " + a;
            return o;
        }
    }
    for (const auto& r : required)
        if (!o.values.count(r)) {
            o.error = r + " is required";
            return o;
        }
    return o;
}

int usage(std::ostream& err, const std::string& why) {
    if (!why.empty()) err << "dunestomp-site: " << why << "\n";
    err << kUsage;
    return 2;
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

int make_certs_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() != 2) return usage(err, "make-certs takes one folder");
    if (auto why = make_certs(args[1]); !why.empty()) {
        err << "dunestomp-site: " << why << "\n";
        return 1;
    }
    out << "wrote ca.pem, server.pem and server-key.pem in " << args[1] << "\n";
    return 0;
}

// Echo off while a person types the password; a pipe is read as it is.
std::string read_password(std::istream& in, std::ostream& err) {
    bool terminal = &in == &std::cin && ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        err << "Password: " << std::flush;
    } else {
        terminal = false;
    }
    std::string line;
    std::getline(in, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        err << "\n";
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int add_club_account_command(const std::vector<std::string>& args, std::istream& in,
                             std::ostream& out, std::ostream& err) {
    auto o =
        parse(args, 1, {"--db", "--email", "--name"}, {"--admin"}, {"--db", "--email", "--name"});
    if (!o.error.empty()) return usage(err, o.error);
    NewClubAccount a;
    a.email = canonical_email(o.get("--email"));
    a.name = o.get("--name");
    a.is_admin = o.flags.count("--admin") > 0;
    auto at = a.email.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == a.email.size() ||
        a.email.find_first_of(" \t\r\n") != std::string::npos) {
        err << "dunestomp-site: " << o.get("--email") << " is not an e-mail address\n";
        return 2;
    }
    if (a.name.find_first_not_of(" \t") == std::string::npos) {
        err << "dunestomp-site: the name is empty\n";
        return 2;
    }
    std::string password = read_password(in, err);
    if (password.size() < kMinPasswordChars) {
        err << "dunestomp-site: the password must have at least " << kMinPasswordChars
            << " characters\n";
        return 2;
    }
    try {
        auto storage = open_storage(o.get("--db"));
        a.password_hash = hash_password(password);
        a.game_profile_id = random_hex(8);
        a.created_at = now_seconds();
        auto made = storage->add_club_account(a);
        if (!made) {
            err << "dunestomp-site: there is already an account for " << a.email << "\n";
            return 1;
        }
        out << "club account " << made->id << " for " << made->email << ", game profile "
            << made->game_profile_id << (made->is_admin ? ", admin" : "") << "\n";
        return 0;
    } catch (const std::exception& e) {
        err << "dunestomp-site: " << e.what() << "\n";
        return 1;
    }
}

int serve_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    auto o = parse(args, 1, {"--db", "--cert", "--key", "--update-dir", "--host", "--port"}, {},
                   {"--db", "--cert", "--key", "--update-dir"});
    if (!o.error.empty()) return usage(err, o.error);
    std::string host = o.get("--host", "127.0.0.1");
    std::string port_text = o.get("--port", "8443");
    int port = -1;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 0 || port > 65535)
        return usage(err, "--port must be a number from 0 to 65535");
    std::error_code fs_ec;
    if (!std::filesystem::is_directory(o.get("--update-dir"), fs_ec)) {
        err << "dunestomp-site: " << o.get("--update-dir") << " is not a folder\n";
        return 1;
    }

    // The signals are taken by sigwait below, never by a handler; threads
    // made from here on inherit the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A client that hangs up mid-answer must not end the site.
    ::signal(SIGPIPE, SIG_IGN);

    try {
        auto storage = open_storage(o.get("--db"));
        std::mutex log_mutex;
        ServerOptions so;
        so.cert_file = o.get("--cert");
        so.key_file = o.get("--key");
        so.update_dir = o.get("--update-dir");
        so.log = [&err, &log_mutex](std::string_view line) {
            std::lock_guard lock(log_mutex);
            err << line << "\n" << std::flush;
        };
        SiteServer server(*storage, so);
        if (!server.error().empty()) {
            err << "dunestomp-site: " << server.error() << "\n";
            return 1;
        }
        auto bound = server.bind(host, port);
        if (!bound) {
            err << "dunestomp-site: cannot listen on " << host << " port " << port << "\n";
            return 1;
        }
        out << "listening on " << site_url(host, *bound) << std::endl;

        bool served = true;
        pthread_t main_thread = pthread_self();
        std::thread listener([&] {
            served = server.run();
            // Wakes the sigwait below when the loop ends by itself.
            pthread_kill(main_thread, SIGTERM);
        });
        int sig = 0;
        sigwait(&stop_signals, &sig);
        server.stop();
        listener.join();
        if (!served) {
            err << "dunestomp-site: the server stopped on an error\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        err << "dunestomp-site: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace

int run_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err) {
    if (args.empty()) return usage(err, "");
    const std::string& cmd = args[0];
    if (cmd == "make-certs") return make_certs_command(args, out, err);
    if (cmd == "add-club-account") return add_club_account_command(args, in, out, err);
    if (cmd == "serve") return serve_command(args, out, err);
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        out << kUsage;
        return 0;
    }
    return usage(err, "unknown command " + cmd);
}

}  // namespace ds::site
