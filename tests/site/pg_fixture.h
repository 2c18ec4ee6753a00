#pragma once
// A PostgreSQL server of the test's own: a new cluster in a temporary folder,
// reached only through a Unix socket in that folder, run as an unprivileged
// user when the tests run as root (the server refuses to run as root).
#include <filesystem>
#include <string>
#include <vector>

namespace ds::site::test {

class PgServer {
public:
    /// Starts the server; throws std::runtime_error with the reason (the
    /// binaries missing, initdb failing) so a test fails, never skips.
    /// Tests run without syncing to disk; a benchmark asks for `durable`
    /// commits, as a deployment has them.
    explicit PgServer(bool durable = false);
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    /// A new, empty database; gives its postgresql:// address.
    std::string new_database();
    /// The address of the database `name`.
    std::string address(const std::string& name) const;
    const std::filesystem::path& folder() const { return dir_; }
    /// Runs one SQL statement in the database `name` (through psql).
    void sql(const std::string& name, const std::string& statement);

private:
    void run_tool(const std::vector<std::string>& argv, const std::string& what) const;

    std::filesystem::path dir_;
    bool started_ = false;
    int databases_ = 0;
};

/// Where Debian 12 puts the PostgreSQL 15 server programs (overridden by
/// DS_PG_BIN).
std::filesystem::path pg_bin_dir();

/// argv prefixed to run as `nobody` when this process is root; as it is
/// otherwise.
std::vector<std::string> as_unprivileged(std::vector<std::string> argv);

/// Makes `path` the unprivileged user's when this process is root.
void give_to_unprivileged(const std::filesystem::path& path);

}  // namespace ds::site::test
