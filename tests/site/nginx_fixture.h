#pragma once
// nginx on a loopback port of its own, with the site's deployed
// configuration (site/deploy/nginx) rendered into a temporary prefix: the
// test's port, certificate and site processes in place of the operator's.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "site_fixture.h"

namespace ds::site::test {

struct NginxOptions {
    /// The request and connection limits per address; a benchmark that
    /// measures capacity turns them off.
    bool limits = true;
    /// Configuration put in the server block, before its other locations.
    std::string server_extra;
};

class NginxSite {
public:
    /// Fronts the site processes on `upstream_ports` (127.0.0.1), with the
    /// certificates of make-certs in `certs`. Throws std::runtime_error with
    /// nginx's own message when it does not start.
    NginxSite(const std::vector<int>& upstream_ports, const std::filesystem::path& certs,
              const NginxOptions& options = {});
    ~NginxSite();  ///< stops nginx and waits for it
    NginxSite(const NginxSite&) = delete;
    NginxSite& operator=(const NginxSite&) = delete;

    int port() const { return port_; }
    /// "https://127.0.0.1:PORT/dunestomp".
    std::string url() const;
    const std::filesystem::path& prefix() const { return dir_.path(); }

private:
    bool start();

    TempDir dir_;
    std::unique_ptr<Child> nginx_;
    int port_ = 0;
};

/// A free TCP port on 127.0.0.1 at the moment of the call.
int free_loopback_port();

/// The lines of `text`; a directive (the first word of a line, "server"
/// only as an upstream's "server ADDRESS ...;") is replaced by `lines` where
/// it first appears, and later appearances are dropped.
std::string set_directive(const std::string& text, const std::string& directive,
                          const std::vector<std::string>& lines);

}  // namespace ds::site::test
