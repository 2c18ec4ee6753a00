#pragma once
// The reference game site program on loopback, started the way a player's
// machine starts it (tools/start-local-site.sh), for tests of the real road.
#include <filesystem>
#include <string>

#include "shell/deployment.h"

namespace ds::test {

class LocalSite {
public:
    /// Starts the site with its state in `state_dir`; `program_dir` receives
    /// the deployment.json that points a game at it. Fails the test when the
    /// site does not start.
    LocalSite(std::filesystem::path program_dir, std::filesystem::path state_dir);
    ~LocalSite() { stop(); }
    LocalSite(const LocalSite&) = delete;
    LocalSite& operator=(const LocalSite&) = delete;

    /// What the program folder's deployment.json says.
    Deployment deployment() const { return Deployment::load(program_dir_); }
    /// Creates a club account with `password`.
    void add_club_account(const std::string& email, const std::string& name,
                          const std::string& password);
    /// Ends the site (SIGTERM) and waits until it has gone.
    void stop();

private:
    std::filesystem::path program_dir_;
    std::filesystem::path state_dir_;
    int pid_ = 0;
};

}  // namespace ds::test
