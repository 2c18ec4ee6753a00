#include "site/cli.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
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
#include "site/sqlite_storage.h"

namespace ds::site {
namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  dunestomp-site make-certs DIR\n"
    "  dunestomp-site add-club-account --db FILE|postgresql://... --email E --name N [--admin]\n"
    "      (the password is read from standard input)\n"
    "  dunestomp-site serve --db FILE|postgresql://... --cert FILE --key FILE --update-dir DIR\n"
    "                       [--host 127.0.0.1] [--port 8443] [--log FILE]\n"
    "                       [--trusted-proxy ADDRESS[,ADDRESS...]]\n"
    "                       [--scores-per-address N] [--login-failures N]\n"
    "                       [--connections-per-address N]\n"
    "  dunestomp-site scores --db D [--newest] [--limit N] [--offset N]\n"
    "  dunestomp-site delete-score --db D --id N\n"
    "  dunestomp-site tickets --db D [--all] [--limit N] [--offset N]\n"
    "  dunestomp-site ticket-handled --db D --id N\n"
    "  dunestomp-site revoke-club-account --db D --email E\n"
    "  dunestomp-site disable-club-account --db D --email E\n"
    "  dunestomp-site enable-club-account --db D --email E\n"
    "  dunestomp-site backup --db FILE --to FILE\n"
    "  dunestomp-site restore --db FILE --from FILE\n";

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

std::optional<std::int64_t> whole_number(const std::string& text) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        auto comma = list.find(',', start);
        std::string item = list.substr(start, comma - start);
        if (!item.empty()) out.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// The request log: standard error, or a file (owner-only) that SIGHUP
// reopens after a rotation.
class RequestLog {
public:
    RequestLog(std::string file, std::ostream& fallback) : file_(std::move(file)), err_(fallback) {
        error_ = reopen();
    }
    ~RequestLog() {
        if (fd_ >= 0) ::close(fd_);
    }
    const std::string& error() const { return error_; }

    /// Empty when reopened; otherwise why not, the old file kept.
    std::string reopen() {
        if (file_.empty()) return {};
        int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return "cannot open the log " + file_ + ": " + std::strerror(errno);
        std::lock_guard lock(mutex_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
        return {};
    }

    void write(std::string_view line) {
        std::string text(line);
        text += '\n';
        std::lock_guard lock(mutex_);
        if (fd_ < 0) {
            err_ << text << std::flush;
            return;
        }
        // One write per line, so lines from many threads never interleave.
        [[maybe_unused]] auto n = ::write(fd_, text.data(), text.size());
    }

private:
    std::string file_;
    std::ostream& err_;
    std::mutex mutex_;
    int fd_ = -1;
    std::string error_;
};

// One JSON object per line: texts from players reach the operator's
// terminal with every control character escaped (C1 ones too).
std::string json_line(const nlohmann::json& value) {
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", next);
            out += buf;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

nlohmann::json optional_json(const std::optional<std::int64_t>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

int fail(std::ostream& err, const std::string& why) {
    err << "dunestomp-site: " << why << "\n";
    return 1;
}

// The moderation commands: each opens the store, does one thing, says what.
int moderation_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::string& cmd = args[0];
    bool listing = cmd == "scores" || cmd == "tickets";
    bool by_email = cmd.find("club-account") != std::string::npos;
    std::set<std::string> with_value = {"--db"};
    std::set<std::string> required = {"--db"};
    std::set<std::string> bare;
    if (listing) {
        with_value.insert({"--limit", "--offset"});
        bare.insert(cmd == "scores" ? "--newest" : "--all");
    } else if (by_email) {
        with_value.insert("--email");
        required.insert("--email");
    } else {
        with_value.insert("--id");
        required.insert("--id");
    }
    auto o = parse(args, 1, with_value, bare, required);
    if (!o.error.empty()) return usage(err, o.error);
    std::int64_t numbers[3] = {0, 50, 0};  // --id, --limit, --offset
    const char* names[3] = {"--id", "--limit", "--offset"};
    for (int i = 0; i < 3; ++i) {
        if (!o.values.count(names[i])) continue;
        auto n = whole_number(o.get(names[i]));
        if (!n || *n < (i == 2 ? 0 : 1))
            return usage(err, std::string(names[i]) + " must be a whole number" +
                                  (i == 2 ? "" : " above 0"));
        numbers[i] = *n;
    }
    try {
        auto storage = open_storage(o.get("--db"));
        if (cmd == "scores") {
            for (const auto& s :
                 storage->list_scores({o.flags.count("--newest") > 0, numbers[1], numbers[2]}))
                out << json_line({{"id", s.id},
                                  {"name", s.name},
                                  {"score", s.score},
                                  {"club_name", s.club_name},
                                  {"club_user_id", optional_json(s.club_user_id)},
                                  {"created_at", s.created_at}})
                    << "\n";
            return 0;
        }
        if (cmd == "tickets") {
            for (const auto& t :
                 storage->list_tickets({o.flags.count("--all") > 0, numbers[1], numbers[2]}))
                out << json_line({{"id", t.id},
                                  {"name", t.name},
                                  {"email", t.email},
                                  {"subject", t.subject},
                                  {"message", t.message},
                                  {"message_type", t.message_type},
                                  {"created_at", t.created_at},
                                  {"handled_at", optional_json(t.handled_at)}})
                    << "\n";
            return 0;
        }
        if (cmd == "delete-score") {
            if (!storage->delete_score(numbers[0]))
                return fail(err, "there is no score " + std::to_string(numbers[0]));
            out << "deleted score " << numbers[0] << "\n";
            return 0;
        }
        if (cmd == "ticket-handled") {
            if (!storage->mark_ticket_handled(numbers[0], now_seconds()))
                return fail(err, "there is no waiting ticket " + std::to_string(numbers[0]));
            out << "ticket " << numbers[0] << " handled\n";
            return 0;
        }
        std::string email = canonical_email(o.get("--email"));
        auto account = storage->club_account_by_email(email);
        if (!account) return fail(err, "there is no club account for " + email);
        if (cmd == "revoke-club-account") {
            std::int64_t n = storage->revoke_club_credentials(account->id);
            out << "revoked " << n << " token(s) and session(s) of " << email << "\n";
        } else {
            bool disable = cmd == "disable-club-account";
            storage->set_club_account_disabled(account->id, disable);
            out << "club account " << email << (disable ? " disabled" : " enabled") << "\n";
        }
        return 0;
    } catch (const std::exception& e) {
        return fail(err, e.what());
    }
}

int backup_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    bool restore = args[0] == "restore";
    const char* other = restore ? "--from" : "--to";
    auto o = parse(args, 1, {"--db", other}, {}, {"--db", other});
    if (!o.error.empty()) return usage(err, o.error);
    if (is_pg_address(o.get("--db")))
        return fail(err, "back up a PostgreSQL store with pg_dump, and restore it with pg_restore");
    try {
        if (restore) {
            restore_sqlite(o.get(other), o.get("--db"));
            out << "restored " << o.get("--db") << " from " << o.get(other) << "\n";
        } else {
            backup_sqlite(o.get("--db"), o.get(other));
            out << "backed up " << o.get("--db") << " to " << o.get(other) << "\n";
        }
        return 0;
    } catch (const std::exception& e) {
        return fail(err, e.what());
    }
}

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
    auto o = parse(
        args, 1,
        {"--db", "--cert", "--key", "--update-dir", "--host", "--port", "--log", "--trusted-proxy",
         "--scores-per-address", "--login-failures", "--connections-per-address"},
        {}, {"--db", "--cert", "--key", "--update-dir"});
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
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A client that hangs up mid-answer must not end the site.
    ::signal(SIGPIPE, SIG_IGN);

    try {
        RequestLog log(o.get("--log"), err);
        if (!log.error().empty()) {
            err << "dunestomp-site: " << log.error() << "\n";
            return 1;
        }
        auto storage = open_storage(o.get("--db"));
        ServerOptions so;
        so.cert_file = o.get("--cert");
        so.key_file = o.get("--key");
        so.update_dir = o.get("--update-dir");
        so.log = [&log](std::string_view line) { log.write(line); };
        for (const auto& proxy : split(o.get("--trusted-proxy"))) so.trusted_proxies.insert(proxy);
        struct Limit {
            const char* flag;
            std::int64_t* into;
        };
        std::int64_t per_address = static_cast<std::int64_t>(so.limits.max_per_address);
        for (auto [flag, into] : {Limit{"--scores-per-address", &so.api.scores_per_address},
                                  Limit{"--login-failures", &so.api.login_failures},
                                  Limit{"--connections-per-address", &per_address}}) {
            if (!o.values.count(flag)) continue;
            auto n = whole_number(o.get(flag));
            if (!n || *n < 1)
                return usage(err, std::string(flag) + " must be a whole number above 0");
            *into = *n;
        }
        so.limits.max_per_address = static_cast<std::size_t>(per_address);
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
        // SIGHUP: new certificates for new connections, and the log
        // reopened (after a rotation); the site goes on either way.
        while (sigwait(&stop_signals, &sig) == 0 && sig == SIGHUP) {
            std::string why = server.reload_tls();
            std::string reopened = log.reopen();
            log.write(why.empty() ? "reloaded the certificate and key"
                                  : "kept the old certificate: " + why);
            if (!reopened.empty()) log.write("kept the old log: " + reopened);
        }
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
    for (const char* m : {"scores", "delete-score", "tickets", "ticket-handled",
                          "revoke-club-account", "disable-club-account", "enable-club-account"})
        if (cmd == m) return moderation_command(args, out, err);
    if (cmd == "backup" || cmd == "restore") return backup_command(args, out, err);
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        out << kUsage;
        return 0;
    }
    return usage(err, "unknown command " + cmd);
}

}  // namespace ds::site
