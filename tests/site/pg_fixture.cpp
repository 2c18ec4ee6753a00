#include "pg_fixture.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "site_fixture.h"

extern char** environ;

namespace ds::site::test {
namespace fs = std::filesystem;

namespace {

constexpr const char* kUser = "dunestomp";

// Runs argv to its end with its output in `log`; gives the exit status.
int run_to_end(const std::vector<std::string>& argv, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string tail_of(const fs::path& log) {
    std::string all = read_file(log);
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace

fs::path pg_bin_dir() {
    if (const char* d = std::getenv("DS_PG_BIN"); d && *d) return d;
    return "/usr/lib/postgresql/15/bin";
}

std::vector<std::string> as_unprivileged(std::vector<std::string> argv) {
    if (::geteuid() != 0) return argv;
    std::vector<std::string> out = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                    "--clear-groups", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

void give_to_unprivileged(const fs::path& path) {
    if (::geteuid() != 0) return;
    passwd* pw = ::getpwnam("nobody");
    if (!pw || ::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        throw std::runtime_error("cannot give " + path.string() + " to nobody");
}

PgServer::PgServer(bool durable) {
    for (const char* tool : {"initdb", "pg_ctl", "postgres"})
        if (::access((pg_bin_dir() / tool).c_str(), X_OK) != 0)
            throw std::runtime_error((pg_bin_dir() / tool).string() +
                                     " is missing: install postgresql (tools/install-deps.sh)");
    // Short: the socket's path must fit in 107 bytes.
    std::string tmpl = "/tmp/ds-pg-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    give_to_unprivileged(dir_);
    run_tool({(pg_bin_dir() / "initdb").string(), "-D", (dir_ / "data").string(), "-U", kUser,
              "--auth=trust", "--no-sync", "--encoding=UTF8", "--locale=C.UTF-8"},
             "initdb");
    // No TCP at all: the socket lives in the folder only this test can reach.
    run_tool({(pg_bin_dir() / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-l",
              (dir_ / "server.log").string(), "-w", "-t", "30", "-o",
              "-c listen_addresses= -k " + dir_.string() +
                  (durable ? std::string()
                           : " -c fsync=off -c synchronous_commit=off -c full_page_writes=off") +
                  " -c max_connections=200",
              "start"},
             "pg_ctl start");
    started_ = true;
}

PgServer::~PgServer() {
    if (started_) {
        try {
            run_tool({(pg_bin_dir() / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-m",
                      "immediate", "-w", "-t", "30", "stop"},
                     "pg_ctl stop");
        } catch (const std::exception&) {
        }
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void PgServer::run_tool(const std::vector<std::string>& argv, const std::string& what) const {
    fs::path log = dir_ / "tools.log";
    int rc = run_to_end(as_unprivileged(argv), log);
    if (rc != 0)
        throw std::runtime_error(what + " failed (" + std::to_string(rc) + "):\n" + tail_of(log));
}

std::string PgServer::address(const std::string& name) const {
    return "postgresql:///" + name + "?host=" + dir_.string() + "&user=" + kUser;
}

void PgServer::sql(const std::string& name, const std::string& statement) {
    run_tool({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", dir_.string(), "-U", kUser, "-d",
              name, "-c", statement},
             "psql");
}

std::string PgServer::new_database() {
    std::string name = "site" + std::to_string(++databases_);
    run_tool({(pg_bin_dir() / "createdb").string(), "-h", dir_.string(), "-U", kUser, name},
             "createdb");
    return address(name);
}

}  // namespace ds::site::test
